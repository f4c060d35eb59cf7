#include "ui/kit/Overlay.h"

#include "ui/common/Colors.h"
#include "ui/common/LocaleText.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Pill.h"
#include "ui/kit/Spinner.h"
#include "ui/kit/View.h"
#include "ui/theme/AppTheme.h"

#include <algorithm>

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>

namespace {
constexpr auto modalProperty = "telvoModal";

// The dark rounded box every toast sits in, at the opacity its host sets.
class ToastBox : public QWidget {
public:
    explicit ToastBox(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }
    qreal opacity = 1;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(opacity);
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(Qt::black, 0.90));
        p.drawRoundedRect(rect(), 6, 6);
    }
};

// The icon of a toast as a small painted label.
class IconLabel : public QWidget {
public:
    IconLabel(Icon icon, QWidget* parent) : QWidget(parent), m_icon(icon) { setFixedSize(24, 24); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintIcon(p, rect(), m_icon, Qt::white, 24);
    }

private:
    Icon m_icon;
};

QLabel* toastText(const QString& text, QWidget* parent, bool multiLine) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("toast.text"));
    styleLabel(label, 14, 400, Qt::white);
    label->setWordWrap(multiLine);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Entries fill the layer, sit across its top (banners), at its bottom (the snack bar) or in its centre
// (toasts).
void place(QWidget* entry, const QWidget* layer) {
    if (entry->property("telvoFill").toBool()) {
        entry->setGeometry(layer->rect());
    } else if (entry->property("telvoTop").toBool()) {
        entry->setFixedWidth(layer->width());
        entry->adjustSize();
        entry->move(0, 0);
    } else if (entry->property("telvoBottom").toBool()) {
        entry->setFixedWidth(std::max(0, layer->width() - 32));
        entry->adjustSize();
        entry->move(16, layer->height() - entry->height() - 24);
    } else {
        entry->adjustSize();
        entry->move((layer->width() - entry->width()) / 2, (layer->height() - entry->height()) / 2);
    }
}
} // namespace

OverlayLayer::OverlayLayer(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("overlay"));
    markOverlay(this);
    setAttribute(Qt::WA_NoSystemBackground);
    if (parent) {
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    }
    sync();
}

void OverlayLayer::addEntry(QWidget* entry, bool modal) {
    entry->setParent(this);
    entry->setProperty(modalProperty, modal);
    markOverlay(entry);
    entry->show();
    entry->raise();
    place(entry, this);
    sync();
}

void OverlayLayer::removeEntry(QWidget* entry) {
    if (!entry || entry->parentWidget() != this)
        return;
    entry->hide();
    entry->setProperty("telvoRemoved", true);
    entry->deleteLater();
    sync();
}

QList<QWidget*> OverlayLayer::entries() const {
    QList<QWidget*> live = findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    live.removeIf([](QWidget* w) { return w->property("telvoRemoved").toBool(); });
    return live;
}

void OverlayLayer::sync() {
    // Clicks reach the pages except where an entry takes them: everywhere under a modal entry,
    // else only on entries that are not see-through (the snack bar's action).
    bool modal = false;
    QRegion taking;
    for (QWidget* w : entries()) {
        modal = modal || w->property(modalProperty).toBool();
        if (!w->testAttribute(Qt::WA_TransparentForMouseEvents))
            taking += w->geometry();
    }
    if (modal)
        clearMask();
    else if (!taking.isEmpty())
        setMask(taking);
    setAttribute(Qt::WA_TransparentForMouseEvents, !modal && taking.isEmpty());
    setVisible(!entries().isEmpty());
    raise();
}

bool OverlayLayer::event(QEvent* e) {
    if (e->type() == QEvent::ChildRemoved)
        QMetaObject::invokeMethod(this, &OverlayLayer::sync, Qt::QueuedConnection);
    return QWidget::event(e);
}

bool OverlayLayer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        for (QWidget* w : entries())
            place(w, this);
        sync();
    }
    return QWidget::eventFilter(watched, event);
}

Toast::Toast(OverlayLayer& layer)
    : QObject(&layer), m_layer(layer), m_hideTimer(new KitTimer(this)), m_removeTimer(new KitTimer(this)),
      m_fade(new Tween(this, fadeOutMs)) {
    m_fade->onUpdate = [this](qreal v) {
        if (auto* box = dynamic_cast<ToastBox*>(m_entry.data())) {
            box->opacity = v;
            // Each direct part once: Qt cannot paint an opacity effect inside another.
            for (QWidget* child : box->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
                auto* effect = qobject_cast<QGraphicsOpacityEffect*>(child->graphicsEffect());
                if (!effect)
                    child->setGraphicsEffect(effect = new QGraphicsOpacityEffect(child));
                effect->setOpacity(v);
            }
            box->update();
        }
    };
}

qreal Toast::opacity() const {
    auto* box = dynamic_cast<ToastBox*>(m_entry.data());
    return box ? box->opacity : 0;
}

void Toast::hide() {
    m_hideTimer->cancel();
    m_removeTimer->cancel();
    m_fade->stop();
    if (m_entry)
        m_layer.removeEntry(m_entry);
    m_entry = nullptr;
    m_visible = false;
}

void Toast::showWidget(QWidget* view, int durationMs) {
    hide();
    m_visible = true;
    auto* box = new ToastBox(nullptr);
    box->setObjectName(QStringLiteral("toast"));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    m_entry = box;
    m_layer.addEntry(box, false);
    m_hideTimer->start(durationMs, [this] {
        m_visible = false;
        m_fade->start(1, 0);
        m_removeTimer->start(fadeOutMs, [this] {
            if (m_entry)
                m_layer.removeEntry(m_entry);
            m_entry = nullptr;
        });
    });
}

// A toast's text wraps onto at most three lines of `width`; the rest is cut with an ellipsis.
static void fitToastText(QLabel* label, const QString& text, int width) {
    const QFont font = label->font();
    // A wrapped label picks a narrow width of its own: a text that fits on one line stays on it
    // unwrapped, a longer one takes the whole width.
    const bool oneLine = QFontMetrics(font).horizontalAdvance(text) < width;
    label->setMaximumWidth(width);
    if (!oneLine)
        label->setMinimumWidth(width);
    label->setWordWrap(!oneLine);
    label->setText(oneLine ? text : elidedToLines(text, font, width, 3));
}

// A toast keeps this far from the window's sides.
constexpr int kToastMargin = 16;

// The room a toast gives its text on `layer`: as wide as the text needs, up to the window's width
// less the toast's margins and padding (a narrower cap cut the longer messages to a few words).
static int toastTextWidth(const OverlayLayer& layer) {
    // The window's own width: a layer not shown yet still has its first size.
    const QWidget* window = layer.parentWidget() ? layer.parentWidget() : &layer;
    return std::max(120, window->width() - 2 * kToastMargin - 48);
}

void Toast::show(const QString& text, int durationMs) {
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(24, 16, 24, 16);
    QLabel* label = toastText(text, content, true);
    fitToastText(label, text, toastTextWidth(m_layer));
    layout->addWidget(label);
    showWidget(content, durationMs);
}

// `path` within `width`: whole when it fits, else its folders lose their middle and the file's name
// stays whole, unless even the name alone is too long.
static QString elidedPath(const QString& path, const QFontMetrics& fm, int width) {
    if (fm.horizontalAdvance(path) <= width)
        return path;
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString name = path.mid(slash);
    const int room = width - fm.horizontalAdvance(name);
    if (slash <= 0 || room < fm.horizontalAdvance(QStringLiteral("~/…")))
        return fm.elidedText(path, Qt::ElideMiddle, width);
    return fm.elidedText(path.left(slash), Qt::ElideMiddle, room) + name;
}

void Toast::showWithPath(const QString& text, const QString& path, int durationMs) {
    QString shown = elidedPath(path, QFontMetrics(appFont(14, 400)), toastTextWidth(m_layer));
    // One left-to-right run that breaks only before it (a line may end after a slash, a hyphen or
    // the dots), whose folders keep their order right to left.
    QString joined;
    for (const QChar c : shown)
        joined += joined.isEmpty() ? QString(c) : QString(QChar(0x2060)) + c;
    show(QString(text).replace(path, keepLeftToRight(joined)), durationMs);
}

// The icon and its spacing take 32 px of the text's room.
static QWidget* iconToast(Icon icon, const QString& text, int width) {
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(24, 14, 24, 14);
    row->setSpacing(8);
    row->addWidget(new IconLabel(icon, content));
    QLabel* label = toastText(text, content, true);
    fitToastText(label, text, width - 32);
    row->addWidget(label);
    return content;
}

void Toast::showSuccess(const QString& text) {
    showWidget(iconToast(Icon::checkCircle, text, toastTextWidth(m_layer)), defaultMs);
}

void Toast::showError(const QString& text) {
    showWidget(iconToast(Icon::errorCircle, text, toastTextWidth(m_layer)), defaultMs);
}

void Toast::showLoading(const QString& text) {
    auto* content = new QWidget;
    content->setMinimumWidth(110);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    auto* spinner = new Spinner(26, 2.5, content);
    spinner->setColorFunction([] { return QColor(Qt::white); });
    layout->addWidget(spinner, 0, Qt::AlignHCenter);
    layout->addWidget(toastText(text, content, false));
    showWidget(content, loadingMs);
}

void Toast::showToast(ToastKind kind, const QString& text) {
    switch (kind) {
    case ToastKind::plain:
        show(text);
        break;
    case ToastKind::success:
        showSuccess(text);
        break;
    case ToastKind::error:
        showError(text);
        break;
    case ToastKind::loading:
        showLoading(text);
        break;
    }
}

SnackBar::SnackBar(OverlayLayer& layer) : QObject(&layer), m_layer(layer), m_timer(new KitTimer(this)) {}

void SnackBar::show(const QString& text, const QString& actionText, std::function<void()> action) {
    m_timer->cancel();
    if (m_entry)
        m_layer.removeEntry(m_entry);
    auto* bar = new ToastBox(nullptr);
    bar->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    bar->setObjectName(QStringLiteral("snackbar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 12, 8, 12);
    QLabel* label = toastText(text, bar, true);
    label->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    row->addWidget(label, 1);
    if (!actionText.isEmpty()) {
        auto* button = new QPushButton(actionText, bar);
        button->setObjectName(QStringLiteral("snackbar.action"));
        button->setFlat(true);
        button->setFont(appFont(14, 600));
        QPalette p = button->palette();
        p.setColor(QPalette::ButtonText, AppTheme::current().colors.primary);
        button->setPalette(p);
        connect(button, &QPushButton::clicked, this, [this, action] {
            if (action)
                action();
            m_timer->cancel();
            m_layer.removeEntry(m_entry);
        });
        row->addWidget(button);
    }
    m_entry = bar;
    bar->setProperty("telvoBottom", true);
    m_layer.addEntry(bar, false);
    m_timer->start(durationMs, [this] {
        if (m_entry)
            m_layer.removeEntry(m_entry);
    });
}
