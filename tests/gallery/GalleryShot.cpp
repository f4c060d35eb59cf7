/*
 * Takes one page through six pairs of locale and theme, and fails the test on a layout fault or a
 * blank picture. For each pair galleryShoot calls galleryShotFaults, which sets the global locale
 * and theme, lets the caller fill a new navigator, settles layout and animations, renders the
 * window, collects the faults and removes the page. Locale and theme come first so that the page
 * is built in them. Known faults are filtered out, unless a log file is named: then all faults are
 * written there and none of them stops the test.
 */
#include "gallery/GalleryShot.h"

#include "gallery/KnownFaults.h"
#include "gallery/LayoutCheck.h"
#include "l10n/Localizations.h"
#include "ui/kit/Animation.h"
#include "ui/nav/Navigator.h"
#include "ui/theme/AppTheme.h"
#include "ui/theme/OrvaneTheme.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTest>

namespace {
struct Variant {
    // Suffix of the shot's name: register-empty with dark becomes register-empty-dark, which is
    // used both to look up known faults and as the file name.
    const char* name;
    bool dark;
    const char* locale;
    // Pictured: checked for a blank render and written out; the others are only walked for faults
    // (Russian and Vietnamese have the longest texts, Persian is the other right-to-left locale).
    bool pictured;
};

// Each row costs one more build of every shot, so a build function has to work when it is called
// repeatedly on the same fixture. The pictured rows cover both themes and one right-to-left
// locale.
const Variant variants[] = {{"dark", true, "zh_CN", true}, {"light", false, "en", true},
                            {"ar", true, "ar", true},      {"ru", false, "ru", false},
                            {"vi", false, "vi", false},    {"fa", true, "fa", false}};

// The Chinese the gallery's accounts and fake panels send (node, group, plan, method and tag
// names, panel messages): data that every locale shows as it comes.
const char* const kChineseData[] = {"不支持的提现方式",
                                    "不自动重置",
                                    "两次密码输入不符",
                                    "两次输入不符合",
                                    "个字符",
                                    "今日已签到",
                                    "今晚维护",
                                    "优惠",
                                    "优惠券不能为空",
                                    "优惠券已过期",
                                    "优惠券无效",
                                    "优惠码无效",
                                    "余额不足",
                                    "余额支付",
                                    "佣金不足",
                                    "修改成功",
                                    "充值金额有误",
                                    "兑换成功",
                                    "划转金额必须为整数",
                                    "剩余流量",
                                    "参数有误",
                                    "只可以取消待支付订单",
                                    "周期格式有误",
                                    "喵喵喵",
                                    "套餐不存在",
                                    "套餐到期",
                                    "客服回复",
                                    "客服小助手",
                                    "密码太短",
                                    "密码必须大于",
                                    "密码请大于",
                                    "密码错误",
                                    "工单",
                                    "工单不存在",
                                    "工单主题不能为空",
                                    "工单已关闭",
                                    "工单级别格式不正确",
                                    "已支付",
                                    "年付",
                                    "弹窗",
                                    "当前余额不足",
                                    "当前余额不足以提现",
                                    "微信支付",
                                    "总价为",
                                    "您似乎已经签到过了",
                                    "您好",
                                    "您有未付款或开通中的订单",
                                    "您的邮箱验证码不正确",
                                    "扫码支付",
                                    "推广佣金余额不足",
                                    "提交成功",
                                    "提现方式不能为空",
                                    "提现申请",
                                    "操作成功",
                                    "支付宝",
                                    "支付宝当面付",
                                    "支付方式不可用",
                                    "新功能",
                                    "无效",
                                    "无法回复",
                                    "旧密码有误",
                                    "旧密码错误",
                                    "明天再来吧",
                                    "春季八五折",
                                    "春季八折",
                                    "更新",
                                    "月付",
                                    "未填写邮箱",
                                    "未支付",
                                    "未登录或登陆已过期",
                                    "本工单由系统自动创建",
                                    "查看工单",
                                    "正在进入登录界面",
                                    "此工单已关闭",
                                    "每月",
                                    "注册成功",
                                    "流量",
                                    "消息不能为空",
                                    "用户不存在",
                                    "用户已存在",
                                    "登录成功",
                                    "礼品卡不能为空",
                                    "礼品卡无效",
                                    "签到成功",
                                    "签到类型有误",
                                    "维护通知",
                                    "自动选择",
                                    "节点选择",
                                    "获得了",
                                    "订单不存在",
                                    "订单不存在或已支付",
                                    "订单状态错误",
                                    "该订阅不存在",
                                    "该订阅周期无法进行购买",
                                    "该订阅无法使用此优惠码",
                                    "该账户已被停止使用",
                                    "该邮箱不存在系统中",
                                    "请查收邮件",
                                    "请求中有不当词语",
                                    "请求格式有误",
                                    "请稍后再试或将其取消",
                                    "请选择其他周期",
                                    "购买成功",
                                    "输入的流量格式有误",
                                    "邮箱不能为空",
                                    "邮箱不规范",
                                    "邮箱已在系统中存在",
                                    "邮箱已经被注册了",
                                    "邮箱或密码错误",
                                    "邮箱或者密码错误",
                                    "邮箱格式不正确",
                                    "邮箱验证码有误",
                                    "重要",
                                    "非法请求",
                                    "非法输入",
                                    "香港",
                                    "验证码发送成功",
                                    "验证码错误",
                                    "高级版立减",
                                    "专线",
                                    "日本"};

} // namespace

// A failed check returns from this function, so the first failing variant ends the shot and the
// later ones are not built. The calling test method goes on with its next statement.
void galleryShoot(AppServices& services, const QString& name, const std::function<void(Navigator&)>& build) {
    // A static initialiser, so the texts are registered once per process, at the first shot and
    // before any faults are collected.
    static const bool dataKnown = [] {
        QStringList data;
        for (const char* text : kChineseData)
            data << QString::fromUtf8(text);
        addGalleryDataTexts(data);
        return true;
    }();
    Q_UNUSED(dataKnown);
    // When this is set, all six variants are checked for a blank render and saved, not just the
    // pictured ones. When it is empty, nothing is saved and only the pictured ones are checked.
    const QByteArray dir = qgetenv("TELVO_GALLERY_DIR");
    for (const Variant& v : variants) {
        const QString shotName = name + QLatin1Char('-') + QLatin1String(v.name);
        QImage shot;
        QStringList faults = galleryShotFaults(services, v.locale, v.dark, build, &shot);
        // TELVO_GALLERY_FAULTS names a file that collects every shot's faults, known ones included,
        // instead of stopping at the first: one run lists them all.
        const QByteArray log = qgetenv("TELVO_GALLERY_FAULTS");
        // The lookup gets the name with its variant, so a fault can be known for one variant and
        // still fail another.
        if (log.isEmpty())
            faults.removeIf([&](const QString& fault) { return isKnownLayoutFault(shotName, fault); });
        if (!log.isEmpty() && !faults.isEmpty()) {
            QFile out(QString::fromLocal8Bit(log));
            // Append mode lets all shots of a run share the file. It also keeps the entries of
            // earlier runs, so remove the file first to get a fresh list.
            if (out.open(QIODevice::Append | QIODevice::Text))
                out.write((shotName + QStringLiteral(":\n  ") + faults.join(QStringLiteral("\n  ")) + u'\n')
                              .toUtf8());
        } else
            QVERIFY2(faults.isEmpty(),
                     qPrintable(shotName + QStringLiteral(":\n  ") + faults.join(QStringLiteral("\n  "))));
        if (v.pictured || !dir.isEmpty()) {
            QSet<QRgb> colours;
            // Every seventh pixel in each direction is enough to tell a page from a plain fill: a
            // 400 by 700 image gives 58 × 100 = 5800 samples.
            for (int y = 0; y < shot.height(); y += 7)
                for (int x = 0; x < shot.width(); x += 7)
                    colours.insert(shot.pixel(x, y));
            // At least nine different colours are needed, so a window with just a background and a
            // few flat areas counts as blank.
            QVERIFY2(colours.size() > 8, qPrintable(shotName + " is blank"));
            if (!dir.isEmpty()) {
                // Creates missing parent folders too, and does no harm when the folder is already
                // there.
                QDir().mkpath(QString::fromLocal8Bit(dir));
                QVERIFY(shot.save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + shotName +
                                  QStringLiteral(".png")));
            }
        }
    }
}

namespace {
// The app's window: 400 points wide, 700 high (Telvo's main window has a fixed size).
constexpr QSize kWindow(400, 700);
// Name of a dynamic property on the navigator. It carries the height from showWholePage to
// galleryShotFaults, since a build function returns nothing.
const char* const kWholePageHeight = "telvoGalleryHeight";
} // namespace

// To be called from a build function, because galleryShotFaults reads the height right after the
// build. With 1200 the page is laid out, rendered and checked at 400 by 1200. The resize is needed
// as well: the property alone only changes the size passed to the check.
void showWholePage(Navigator& nav, int height) {
    nav.setProperty(kWholePageHeight, height);
    nav.resize(kWindow.width(), height);
}

// Builds, renders and checks the page once. The locale and theme it sets are global and stay set
// after it returns.
QStringList galleryShotFaults(AppServices& services, const char* locale, bool dark,
                              const std::function<void(Navigator&)>& build, QImage* shot) {
    setCurrentAppLocale(AppLocale::fromTag(QString::fromLatin1(locale)));
    AppTheme::install(AppTheme::build(OrvaneTheme::current(), dark));
    // A new navigator for each call, so no routes, pages or whole-page height are left over from
    // the previous variant.
    Navigator nav(services);
    nav.setLayoutDirection(currentMessages().layoutDirection());
    nav.resize(kWindow);
    build(nav);
    // The window keeps the app's size, or the taller one a shot asked for to show a whole page.
    const int height = nav.property(kWholePageHeight).toInt();
    // A property that was not set reads as 0, which falls back to 700. The size is worked out from
    // these values and not from nav.size(), which a page with a large minimum size can push up.
    const QSize fixed(kWindow.width(), height > 0 ? height : kWindow.height());
    nav.show();
    // Ends the animations that the build and the showing started, so that the layout passes below
    // work with final positions.
    AnimationClock::shared().jumpToEnd();
    // Twice: a layout pass may post another (a view that places parts on its children's sizes).
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // Again, because the layout passes may have started animations of their own.
    AnimationClock::shared().jumpToEnd();
    // A view rebuilt by the last pass lays out its new children on the next one.
    QCoreApplication::processEvents();
    // Rendered first: painted widgets note a text they had to cut as they paint.
    const QImage picture = nav.grab().toImage();
    // The picture is taken even when the caller passes null and wants only the faults, because
    // painting is part of the check.
    if (shot)
        *shot = picture;
    // The last argument is true for zh_CN alone among the gallery's variants.
    const QStringList faults = layoutFaults(&nav, fixed, QByteArray(locale).startsWith("zh"));
    // Takes the page off the navigator while nav and the caller's objects still exist.
    nav.replaceAll(QString());
    // Objects passed to deleteLater wait for an event loop that does not run here, so their
    // deletion is sent by hand. Null means all receivers. Without it the old page could live on
    // into the next variant, after the navigator it refers to is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return faults;
}
