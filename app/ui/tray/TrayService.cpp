#include "ui/tray/TrayService.h"

#include "base/AppLog.h"
#include "base/AppPaths.h"
#include "base/Async.h"
#include "core/ProxyService.h"
#include "l10n/Localizations.h"
#include "platform/LaunchAtStartupService.h"
#include "ui/tray/TrayPlatform.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTimer>

namespace {
const QString kProductName = QStringLiteral("Telvo");

// An empty port does nothing.
void fillDefaults(TrayPorts& ports) {
    const auto nothing = []() -> QCoro::Task<> { co_return; };
    if (!ports.disableSystemProxy)
        ports.disableSystemProxy = nothing;
    if (!ports.stopCore)
        ports.stopCore = nothing;
    if (!ports.exitProcess)
        ports.exitProcess = [](int) {};
    if (!ports.showWindow)
        ports.showWindow = [] {};
    if (!ports.reloadConfiguration)
        ports.reloadConfiguration = nothing;
    if (!ports.resetToRoot)
        ports.resetToRoot = [] { return false; };
    if (!ports.getProxies)
        ports.getProxies = []() -> QCoro::Task<Json> { co_return Json::object(); };
}

// A plain round mark when the packaged icon is missing, so the tray is never blank.
QString drawnColorIcon() {
    const QString path = QDir::temp().filePath(QStringLiteral("tray_icon.png"));
    if (QFileInfo::exists(path))
        return path;
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0x4A, 0xDE, 0x80));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(4, 4, 56, 56);
    painter.end();
    image.save(path);
    return path;
}
} // namespace

TrayService::TrayService(TrayPlatform* platform, ProxyService& proxy, Clock& clock, TrayPorts ports,
                         QObject* parent)
    : QObject(parent), m_platform(platform), m_proxy(proxy), m_clock(clock), m_ports(std::move(ports)) {
    fillDefaults(m_ports);
    if (m_platform)
        m_platform->setParent(this);
}

TrayService::~TrayService() = default;

QString TrayService::colorIconPath() {
    const QString packaged = AppPaths::assetPath(QStringLiteral("assets/images/icon/app_icon.png"));
    return QFileInfo::exists(packaged) ? packaged : drawnColorIcon();
}

void TrayService::startDetachedStep(const QString& errorPrefix, std::function<QCoro::Task<>()> step) {
    QPointer<TrayService> self(this);
    startDetached(errorPrefix, [self, step = std::move(step)]() -> QCoro::Task<> {
        if (self)
            co_await step();
    });
}

QCoro::Task<> TrayService::init() {
    if (m_initialized)
        co_return;
    m_initialized = true;
    appLog(QStringLiteral("[TrayService] 🚀 托盘服务初始化开始, 平台: ") +
#ifdef Q_OS_MACOS
           QStringLiteral("macos"));
#else
           QStringLiteral("linux"));
#endif
    if (!m_platform || !m_platform->isAvailable()) {
        // The window alone still drives the app; quitting then goes through the system.
        appLog(QStringLiteral("[TrayService] 系统托盘不可用，仅通过窗口使用"));
        co_return;
    }
    co_await updateTrayIcon();
    co_await rebuildMenu();
    connect(m_platform, &TrayPlatform::iconPressed, this, [this] { showWindow(); });
    connect(m_platform, &TrayPlatform::iconRightPressed, this, [this] { m_platform->popUpContextMenu(); });
    connect(m_platform, &TrayPlatform::menuItemClicked, this, &TrayService::handleMenuClick);
    connect(&m_proxy, &ProxyService::changed, this, &TrayService::onProxyStateChanged);
    if (m_ports.launchAtStartup)
        connect(m_ports.launchAtStartup, &LaunchAtStartupService::changed, this, [this] {
            startDetachedStep(QStringLiteral("[TrayManager] setContextMenu error: "),
                              [this] { return rebuildMenu(); });
        });
    co_await loadNodes();
    appLog(QStringLiteral("[TrayService] ✅ 托盘服务初始化完成"));
}

std::optional<QString> TrayService::grayIcon() {
    if (m_grayIconPath && QFileInfo::exists(*m_grayIconPath))
        return m_grayIconPath;
    try {
        QImage image(colorIconPath());
        if (image.isNull())
            throw std::runtime_error("the colour icon cannot be read");
        image = image.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const int g = qGray(line[x]);
                line[x] = qRgba(g, g, g, qAlpha(line[x]));
            }
        }
        const QString path = QDir::temp().filePath(QStringLiteral("tray_icon_gray.png"));
        if (!image.save(path, "PNG"))
            throw std::runtime_error("the grey icon cannot be written");
        m_grayIconPath = path;
        appLog(QStringLiteral("[TrayService] 灰度图标生成完成: ") + path);
        return m_grayIconPath;
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[TrayService] 生成灰度图标失败: ") + errorText(e));
    }
    return std::nullopt;
}

QCoro::Task<> TrayService::updateTrayIcon() {
    const bool running = m_proxy.isRunning();
    appLog(QStringLiteral("[TrayService] 更新托盘图标: ") +
           (running ? QStringLiteral("彩色") : QStringLiteral("灰度")));
    QString path = colorIconPath();
    if (!running)
        path = grayIcon().value_or(path);
    if (m_platform) {
        m_platform->setIcon(path);
        m_platform->setToolTip(kProductName);
    }
    co_return;
}

void TrayService::onProxyStateChanged() {
    ProxyService* proxy = &m_proxy;
    const bool running = proxy->isRunning();
    if (m_lastRunning != running) {
        m_lastRunning = running;
        startDetachedStep(QStringLiteral("[TrayManager] setIcon error: "),
                          [this] { return updateTrayIcon(); });
    }
    if (m_nodeNames.isEmpty() && (running || proxy->currentSubscription())) {
        startDetachedStep(QStringLiteral("[TrayService] 加载节点失败: "), [this] { return loadNodes(); });
        return;
    }
    m_rebuildTimer = m_clock.startTimer(kRebuildDebounceMs, [this] {
        m_rebuildTimer.reset();
        startDetachedStep(QStringLiteral("[TrayManager] setContextMenu error: "),
                          [this] { return rebuildMenu(); });
    });
}

QCoro::Task<> TrayService::loadNodes() {
    try {
        ProxyService* proxy = &m_proxy;
        if (proxy->isRunning()) {
            const Json proxies = co_await m_ports.getProxies();
            if (proxies.is_object() && !proxies.empty()) {
                const std::optional<QString> group = proxy->findMainGroupName(proxies);
                const std::string key = group ? group->toStdString() : std::string();
                if (group && proxies.contains(key) && proxies[key].is_object()) {
                    QStringList names;
                    const Json& entry = proxies[key];
                    if (entry.contains("all") && entry["all"].is_array())
                        for (const Json& member : entry["all"])
                            names << (member.is_string() ? QString::fromStdString(member.get<std::string>())
                                                         : QString::fromStdString(member.dump()));
                    m_nodeNames = names;
                    appLog(QStringLiteral("[TrayService] 从内核获取 %1 个节点").arg(names.size()));
                    co_await rebuildMenu();
                    co_return;
                }
            }
        }
        const std::optional<Subscription> subscription = proxy->currentSubscription();
        if (subscription && !subscription->nodes.isEmpty()) {
            QStringList names;
            for (const ProxyNode& node : subscription->nodes)
                if (!isPlaceholderNode(node))
                    names << node.name;
            m_nodeNames = names;
            appLog(QStringLiteral("[TrayService] 从订阅获取 %1 个节点").arg(names.size()));
            co_await rebuildMenu();
            co_return;
        }
        appLog(QStringLiteral("[TrayService] 暂无可用节点"));
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[TrayService] 加载节点失败: ") + errorText(e));
    }
}

QCoro::Task<TrayMenuInput> TrayService::readState() {
    ProxyService* proxy = &m_proxy;
    TrayMenuInput input;
    input.running = proxy->isRunning();
    input.selectedNode = proxy->selectedNode();
    input.selectedMode = proxy->selectedMode();
    input.tunEnabled = proxy->isTunEnabled();
    input.testing = proxy->isTestingDelays();
    input.nodeNames = m_nodeNames;
    input.displayedDelays = proxy->displayedDelays();
    input.trayDelays = m_trayDelays;
    if (m_ports.launchAtStartup)
        input.launchAtStartup = co_await m_ports.launchAtStartup->isEnabled();
    if (!m_nodeNames.isEmpty()) {
        try {
            const Json proxies = co_await m_ports.getProxies();
            if (proxies.is_object())
                for (const auto& [name, entry] : proxies.items())
                    if (QString::fromStdString(name).contains(kAutoSelectNode) && entry.is_object() &&
                        entry.contains("now") && entry["now"].is_string()) {
                        input.autoMember = QString::fromStdString(entry["now"].get<std::string>());
                        break;
                    }
        } catch (const std::exception& e) {
            appLog(QStringLiteral("[TrayService] 获取自动选择节点失败: ") + errorText(e));
        }
    }
    co_return TrayMenuInput(input);
}

QCoro::Task<> TrayService::rebuildMenu() {
    try {
        const TrayMenuInput input = co_await readState();
        m_menu = buildTrayMenu(input, currentMessages());
        if (m_platform)
            m_platform->setContextMenu(m_menu);
        emit menuSent();
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[TrayManager] setContextMenu error: ") + errorText(e));
    }
}

void TrayService::handleMenuClick(int id) {
    const TrayMenuItem* found = findTrayItem(m_menu, id);
    if (!found)
        return;
    const TrayMenuItem item = *found;
    const QString prefix = QStringLiteral("[TrayManager] _methodCallHandler error: ");
    switch (item.action) {
    case TrayAction::none:
        break;
    case TrayAction::showWindow:
        showWindow();
        break;
    case TrayAction::runLatencyTest:
        startDetachedStep(prefix, [this] { return runLatencyTest(); });
        break;
    case TrayAction::selectNode:
        startDetachedStep(prefix, [this, name = item.argument] { return selectNode(name); });
        break;
    case TrayAction::toggleConnection:
        startDetachedStep(prefix, [this, running = item.checked] { return toggleConnection(running); });
        break;
    case TrayAction::selectMode:
        startDetachedStep(prefix, [this, mode = item.argument] { return selectMode(mode); });
        break;
    case TrayAction::toggleTun:
        startDetachedStep(prefix, [this] { return toggleTun(); });
        break;
    case TrayAction::toggleLaunchAtStartup:
        startDetachedStep(prefix, [this, shown = item.checked] { return toggleLaunchAtStartup(shown); });
        break;
    case TrayAction::reloadConfiguration:
        startDetachedStep(prefix, [this] { return reloadConfiguration(); });
        break;
    case TrayAction::quit:
        quit();
        break;
    }
    // The desktop ticks a checkbox on its own; the kept menu says what holds until the next build.
    if (item.type == TrayItemType::checkbox && m_platform)
        m_platform->setContextMenu(m_menu);
}

void TrayService::showWindow() {
    try {
        m_ports.showWindow();
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[TrayManager] showWindow error: ") + errorText(e));
    }
}

QCoro::Task<> TrayService::runLatencyTest() {
    ProxyService* proxy = &m_proxy;
    if (proxy->isTestingDelays() || m_nodeNames.isEmpty())
        co_return;
    appLog(QStringLiteral("[TrayService] 触发延迟测试，委托给 ProxyService"));
    const std::optional<Subscription> subscription = proxy->currentSubscription();
    if (!subscription || subscription->nodes.isEmpty()) {
        appLog(QStringLiteral("[TrayService] 无可用订阅节点"));
        co_return;
    }
    co_await proxy->testDelays(subscription->nodes);
    m_trayDelays = proxy->displayedDelays();
    co_await rebuildMenu();
    appLog(QStringLiteral("[TrayService] 延迟测试完成，已同步 %1 个节点延迟").arg(m_trayDelays.size()));
}

QCoro::Task<> TrayService::selectNode(QString name) {
    co_await m_proxy.selectNode(name);
    co_await rebuildMenu();
}

QCoro::Task<> TrayService::toggleConnection(bool builtWhileRunning) {
    ProxyService* proxy = &m_proxy;
    if (builtWhileRunning) {
        co_await proxy->disconnect();
    } else {
        const std::optional<Subscription> subscription = proxy->currentSubscription();
        appLog(QStringLiteral("[TrayService] 尝试开启代理，订阅: %1 个节点")
                   .arg(subscription ? subscription->nodes.size() : 0));
        if (!subscription) {
            appLog(QStringLiteral("[TrayService] 无可用订阅，请先在应用内连接"));
            co_return;
        }
        co_await proxy->connect(*subscription);
    }
    co_await rebuildMenu();
}

QCoro::Task<> TrayService::selectMode(QString mode) {
    co_await m_proxy.setSelectedMode(mode);
    co_await rebuildMenu();
}

QCoro::Task<> TrayService::toggleTun() {
    try {
        co_await m_proxy.setTunMode(!m_proxy.isTunEnabled());
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[TrayService] TUN 设置失败: ") + errorText(e));
    }
    co_await rebuildMenu();
}

QCoro::Task<> TrayService::toggleLaunchAtStartup(bool shownValue) {
    appLog(QStringLiteral("[TrayService] 点击了开机自启"));
    try {
        if (m_ports.launchAtStartup)
            co_await m_ports.launchAtStartup->setEnabled(!shownValue);
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[TrayService] 切换开机自启失败: ") + errorText(e));
    }
}

QCoro::Task<> TrayService::reloadConfiguration() {
    appLog(QStringLiteral("[TrayService] 点击了重载配置"));
    appLog(QStringLiteral("[TrayService] 开始重载配置..."));
    try {
        co_await m_ports.reloadConfiguration();
        appLog(QStringLiteral("[TrayService] ✅ 服务重新初始化完成，准备跳转..."));
        m_ports.showWindow();
        if (m_ports.resetToRoot && m_ports.resetToRoot())
            appLog(QStringLiteral("[TrayService] ✅ 已跳转到根路由"));
        else
            appLog(QStringLiteral("[TrayService] ⚠️ Navigator 不可用"));
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[TrayService] 重载配置失败: ") + errorText(e));
    }
    appLog(QStringLiteral("[TrayService] 重载配置完成"));
}

void TrayService::quit() {
    QTimer::singleShot(0, this, [this] {
        startDetachedStep(QStringLiteral("[TrayService] 退出清理出错: "),
                          [this] { return runQuitSequence(); });
    });
}

void TrayService::exitOnce(int status) {
    if (m_exiting)
        return;
    m_exiting = true;
    m_ports.exitProcess(status);
}

QCoro::Task<> TrayService::runQuitSequence() {
    m_watchdog = m_clock.startTimer(kQuitWatchdogMs, [this] {
        appLog(QStringLiteral("[TrayService] 保底强制退出"));
        exitOnce(0);
    });
    try {
        try {
            co_await m_ports.disableSystemProxy();
            appLog(QStringLiteral("[TrayService] 系统代理已禁用"));
        } catch (const std::exception& e) {
            // The core is stopped all the same.
            appLog(QStringLiteral("[TrayService] ") + errorText(e));
        }
        co_await m_ports.stopCore();
        appLog(QStringLiteral("[TrayService] 内核已关闭"));
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[TrayService] 退出清理出错: ") + errorText(e));
    }
    if (m_exiting)
        co_return;
    appLog(QStringLiteral("[TrayService] 退出应用"));
    m_watchdog.reset();
    exitOnce(0);
}
