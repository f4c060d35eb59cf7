/*
 * Shows a new support message as a card that slides down over the main screen, and opens the chat
 * when it is tapped. The host listens to the service, builds the text with chatBannerText and puts
 * one banner at a time into the navigator's overlay. In the banner one tween value, m_progress,
 * drives both the slide and the fade, in and out. Timeout, upward flick and tap all end in
 * slideOut, which runs its callback after the card has left; that callback has the host remove the
 * banner.
 */
#include "ui/screens/support/CustomerServiceViews.h"

#include "auth/UserProvider.h"
#include "base/AppLog.h"
#include "base/Async.h"
#include "l10n/Localizations.h"
#include "ui/common/Colors.h"
#include "ui/common/ExternalUrl.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Icons.h"
#include "ui/kit/ImageViewer.h"
#include "ui/kit/Overlay.h"
#include "ui/kit/PaintedText.h"
#include "ui/kit/Shadow.h"
#include "ui/kit/Spinner.h"
#include "ui/kit/Surfaces.h"
#include "ui/nav/Navigator.h"
#include "ui/theme/AppTheme.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

// Joins the trimmed text, an image part and a file part with blanks, in that order. A message
// "Hello" with two images and one PDF gives "Hello", the count text for 2 images and the single
// file tag.
QString chatBannerText(const ChatwootMessage& message) {
    const S& s = currentMessages();
    QStringList parts;
    int images = 0, files = 0;
    for (const ChatwootAttachment& a : message.attachments) {
        // Any type other than exactly "image" counts as a file, so audio and video do too.
        if (a.fileType == QLatin1String("image"))
            ++images;
        else
            ++files;
    }
    const QString content = message.content.value_or(QString()).trimmed();
    if (!content.isEmpty())
        parts << content;
    if (images == 1)
        parts << s.imageTag();
    else if (images > 1)
        parts << s.imagesCount(images);
    if (files == 1)
        parts << s.fileTag();
    else if (files > 1)
        parts << s.filesCount(files);
    // Reached only with neither text nor attachments, so the banner is never blank.
    if (parts.isEmpty())
        return s.attachmentTag();
    return parts.join(QLatin1Char(' '));
}

ChatNotificationBanner::ChatNotificationBanner(QString title, QString message, std::function<void()> onTap,
                                               std::function<void()> onDismiss, QWidget* parent)
    : View(parent), m_title(std::move(title)), m_message(std::move(message)), m_onTap(std::move(onTap)),
      m_onDismiss(std::move(onDismiss)) {
    setObjectName(QStringLiteral("chatBanner"));
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::PointingHandCursor);
    retranslate();
    m_tween = new Tween(this, kAnimationMs);
    m_tween->onUpdate = [this](qreal v) {
        m_progress = v;
        update();
    };
    m_timer = new KitTimer(this);
    m_tween->start(0, 1);
    // The time shown counts from the start of the slide-in, not from its end.
    m_timer->start(kShownMs, [this] { dismiss(); });
}

// The height depends on the current width, because the message wraps to it; the 24 points below
// the card leave room for its shadow.
QSize ChatNotificationBanner::sizeHint() const {
    return {width(), cardRect().bottom() + 24};
}

void ChatNotificationBanner::retranslate() {
    m_action = currentMessages().view();
    update();
}

// The first way out wins: once m_leaving is set, a tap during a timeout's slide changes nothing,
// and just one of the two callbacks runs. The slide starts at the current m_progress, so a card
// caught at 0.4 on its way in turns back from there without a jump.
void ChatNotificationBanner::slideOut(std::function<void()> then) {
    if (m_leaving)
        return;
    m_leaving = true;
    m_timer->cancel();
    QPointer<ChatNotificationBanner> self(this);
    m_tween->onFinished = [self, then] {
        if (self && then)
            then();
    };
    m_tween->start(m_progress, 0);
}

void ChatNotificationBanner::dismiss() {
    slideOut(m_onDismiss);
}

void ChatNotificationBanner::tap() {
    slideOut(m_onTap);
}

// Upward speed is negative, so a value below the threshold is a fast enough flick up. A slower or
// downward drag leaves the card in place, with its timer still running.
void ChatNotificationBanner::dragEnded(qreal velocity) {
    if (velocity < kFlickVelocity)
        dismiss();
}

// The one source of the card's place for painting, hit testing and sizeHint. At a width of 400 the
// text gets 400 - 188 = 212 points, and never less than 40; the height grows with the wrapped
// lines from a minimum of 64.
QRect ChatNotificationBanner::cardRect() const {
    const int top = kTopInset + 8;
    const QFontMetrics body(appFont(textSize().footnote, QFont::Normal));
    const int textWidth = width() - 32 - 32 - 24 - 12 - 8 - 80;
    const int lines = int(messageLines(std::max(40, textWidth)).size());
    const int height = 12 + QFontMetrics(appFont(textSize().bodyMedium, QFont::Bold)).height() + 2 +
                       lines * body.height() + 12;
    return QRect(16, top, width() - 32, std::max(height, 64));
}

// Wraps to at most two lines: the first breaks at a word, the second takes all the rest and is
// elided. An empty message gives no lines.
QStringList ChatNotificationBanner::messageLines(int width) const {
    const QFontMetrics fm(appFont(textSize().footnote, QFont::Normal));
    QStringList lines;
    QString rest = m_message.simplified();
    while (!rest.isEmpty() && lines.size() < 2) {
        if (lines.size() == 1) {
            lines << fm.elidedText(rest, Qt::ElideRight, width);
            break;
        }
        int fit = int(rest.size());
        // Stopping at one character makes each round consume something, so the loop ends even when
        // the width is smaller than a glyph.
        while (fit > 1 && fm.horizontalAdvance(rest.left(fit)) > width)
            --fit;
        // Break at a blank when there is one.
        if (fit < rest.size()) {
            // In "Hello wonderful world" with 12 characters fitting, the last blank of "Hello
            // wonder" is at 5, so the line is "Hello" and "wonderful world" goes on. A word longer
            // than the line has no blank and is cut where it stops fitting.
            const qsizetype blank = rest.left(fit).lastIndexOf(QLatin1Char(' '));
            if (blank > 0)
                fit = int(blank);
        }
        lines << rest.left(fit);
        rest = rest.mid(fit).trimmed();
    }
    return lines;
}

QString ChatNotificationBanner::elidedMessage() const {
    const int textWidth = width() - 32 - 32 - 24 - 12 - 8 - 80;
    return messageLines(std::max(40, textWidth)).join(QLatin1Char('\n'));
}

void ChatNotificationBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    PaintedTexts texts(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect card = cardRect();
    // Slides from one card height above its place, fading in.
    const qreal t = std::clamp(m_progress, 0.0, 1.0);
    const qreal slide = cubicCurve(0.215, 0.61, 0.355, 1.0).valueForProgress(t);
    const qreal fade = cubicCurve(0.0, 0.0, 0.58, 1.0).valueForProgress(t);
    p.setOpacity(fade);
    // At 0 the card is shifted up by its bottom edge plus 12, fully out of view; at 1 the shift is
    // zero.
    p.translate(0, -(1.0 - slide) * (card.bottom() + 12));
    const qreal radius = radii().tile;
    paintShadow(p, QRectF(card), radius, withAlpha(Qt::black, supportStyle().bannerShadow), 10, 0,
                QPointF(0, 4));
    QPainterPath path;
    path.addRoundedRect(QRectF(card), radius, radius);
    p.fillPath(path, AppTheme::current().configured(&ThemeConfig::success));

    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const QRect inner = card.adjusted(spacing().wide, spacing().regular, -spacing().wide, -spacing().regular);
    QFont actionFont = appFont(textSize().footnote, QFont::Medium);
    const QFontMetrics afm(actionFont);
    // The pill is measured from the translated label, and the text gets what is left between pill
    // and icon. Right to left, pill and icon swap ends.
    const int pillW = afm.horizontalAdvance(m_action) + 24;
    const int pillH = afm.height() + 12;
    QRect icon(rtl ? inner.right() - 24 : inner.left(), inner.center().y() - 12, 24, 24);
    QRect pill(rtl ? inner.left() : inner.right() - pillW, inner.center().y() - pillH / 2, pillW, pillH);
    const int textLeft = rtl ? pill.right() + 8 : icon.right() + 12;
    const int textRight = rtl ? icon.left() - 12 : pill.left() - 8;
    QRect text(textLeft, inner.top(), textRight - textLeft, inner.height());
    paintIcon(p, QRectF(icon), Icon::supportAgent, Qt::white, 24);
    p.setPen(Qt::white);
    const QFont titleFont = appFont(textSize().bodyMedium, QFont::Bold);
    p.setFont(titleFont);
    const QFontMetrics tfm(titleFont);
    const Qt::Alignment align = (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop;
    texts.draw(p, QRect(text.left(), text.top(), text.width(), tfm.height()), align,
               tfm.elidedText(m_title, Qt::ElideRight, text.width()));
    p.setFont(appFont(textSize().footnote, QFont::Normal));
    const QFontMetrics bfm(p.font());
    int y = text.top() + tfm.height() + 2;
    for (const QString& line : messageLines(text.width())) {
        texts.draw(p, QRect(text.left(), y, text.width(), bfm.height()), align, line);
        y += bfm.height();
    }
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(Qt::white, supportStyle().bannerAction));
    p.drawRoundedRect(QRectF(pill), radii().small, radii().small);
    p.setPen(Qt::white);
    p.setFont(actionFont);
    texts.draw(p, pill, Qt::AlignCenter, m_action);
}

bool ChatNotificationBanner::event(QEvent* e) {
    // Only the card takes the pointer; the rest of the window stays usable.
    if (e->type() == QEvent::MouseButtonPress) {
        auto* me = static_cast<QMouseEvent*>(e);
        // An ignored press goes on to the parent widget. Without this the banner would swallow
        // clicks beside the card.
        if (!cardRect().contains(me->position().toPoint())) {
            e->ignore();
            return false;
        }
    }
    return View::event(e);
}

void ChatNotificationBanner::mousePressEvent(QMouseEvent* e) {
    m_pressed = true;
    m_dragging = false;
    m_pressAt = e->position();
    m_lastPos = e->position();
    m_lastMs = AnimationClock::shared().now();
    m_velocity = 0;
}

void ChatNotificationBanner::mouseMoveEvent(QMouseEvent* e) {
    if (!m_pressed)
        return;
    const qint64 now = AnimationClock::shared().now();
    // Two moves within the same millisecond would otherwise divide by zero.
    const qint64 dt = std::max<qint64>(1, now - m_lastMs);
    // Points per second from the last two moves alone: 12 points up in 8 ms gives -1500.
    m_velocity = (e->position().y() - m_lastPos.y()) * 1000.0 / qreal(dt);
    m_lastPos = e->position();
    m_lastMs = now;
    // Up to 6 points of vertical travel still count as a tap. Once set, the flag stays until the
    // next press, even if the pointer comes back.
    if (std::abs(e->position().y() - m_pressAt.y()) > 6)
        m_dragging = true;
}

void ChatNotificationBanner::mouseReleaseEvent(QMouseEvent*) {
    if (!m_pressed)
        return;
    m_pressed = false;
    if (m_dragging)
        dragEnded(m_velocity);
    else
        tap();
}

// ---- the banner over the main screen ----

namespace {
// Ties the banner to the main screen: as a child of that widget the host dies with it. The banner
// itself lives in the overlay, so the destructor has to remove it.
class ChatBannerHost : public QObject {
public:
    ChatBannerHost(QWidget* mainScreen, CustomerService& service)
        : QObject(mainScreen), m_screen(mainScreen), m_service(&service) {
        connect(&service, &CustomerService::lastMessageChanged, this,
                [this](const ChatwootMessage& message) { show(message); });
    }
    ~ChatBannerHost() override { remove(); }

private:
    void remove() {
        if (!m_banner)
            return;
        if (auto* layer = qobject_cast<OverlayLayer*>(m_banner->parentWidget()))
            layer->removeEntry(m_banner);
        else
            m_banner->deleteLater();
        m_banner = nullptr;
    }
    void show(const ChatwootMessage& message) {
        // No banner while the chat page is open, since the message can be read there.
        if (!m_service || m_service->chatPageOpen() || !m_screen)
            return;
        Navigator* nav = Navigator::of(m_screen);
        if (!nav)
            return;
        const S& s = currentMessages();
        const QString title = message.senderName.trimmed().isEmpty() ? s.agent() : message.senderName;
        // A newer message replaces the banner on display instead of stacking on it.
        remove();
        QPointer<ChatBannerHost> self(this);
        QPointer<Navigator> navigator(nav);
        auto* banner = new ChatNotificationBanner(
            title, chatBannerText(message),
            [self, navigator] {
                // The callbacks run after the slide-out, when host or navigator may be gone, so
                // both are held by guarded pointers.
                if (self)
                    self->remove();
                if (navigator)
                    startDetached(QStringLiteral("[MainScreen] 打开客服失败: "),
                                  [navigator]() -> QCoro::Task<> {
                                      if (navigator)
                                          co_await navigator->push(kCustomerServiceRouteId);
                                  });
            },
            [self] {
                if (self)
                    self->remove();
            });
        banner->setProperty("telvoTop", true);
        // The overlay is the parent, not the main screen, so the direction that paintEvent mirrors
        // by is passed on by hand.
        banner->setLayoutDirection(m_screen->layoutDirection());
        m_banner = banner;
        nav->overlay().addEntry(banner, false);
    }

    QPointer<QWidget> m_screen;
    QPointer<CustomerService> m_service;
    QPointer<ChatNotificationBanner> m_banner;
};
} // namespace

void attachChatBanner(QWidget* mainScreen, CustomerService* service) {
    // Nothing keeps the pointer, because the main screen owns the host as its QObject parent.
    if (service)
        new ChatBannerHost(mainScreen, *service);
}
