/*
 * Holds the profile page's smaller widgets, which paint themselves and place their contents by
 * hand, mirrored for right-to-left layouts where the order matters. Most colours and texts are
 * read while painting, but some are fixed at construction and change only with a new widget. The
 * plain buttons leave their clicks to whoever creates them, whereas the subscription tile and the
 * strip of links start detached work themselves. That work holds plain pointers to the state
 * objects, which must outlive it; the widgets need not.
 */
#pragma once

#include "auth/AuthService.h"
#include "auth/UserProvider.h"
#include "base/AppIdentity.h"
#include "base/AppLog.h"
#include "base/AppPaths.h"
#include "base/Async.h"
#include "base/FormatBytes.h"
#include "config/AppConfigService.h"
#include "core/ProxyService.h"
#include "l10n/Localizations.h"
#include "panel/ppanel/PpanelSubscriptionState.h"
#include "session/SubscriptionEventBus.h"
#include "session/TokenService.h"
#include "storage/PreferenceStore.h"
#include "subscription/SubscriptionService.h"
#include "ui/common/Colors.h"
#include "ui/common/LocaleText.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Dialog.h"
#include "ui/kit/ElidedLabel.h"
#include "ui/kit/Overlay.h"
#include "ui/kit/PaintedText.h"
#include "ui/kit/Palette.h"
#include "ui/kit/Pill.h"
#include "ui/kit/RefreshList.h"
#include "ui/kit/SheetSurface.h"
#include "ui/kit/Spinner.h"
#include "ui/kit/Surfaces.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/account/AccountRows.h"
#include "ui/screens/account/MoreOptionsViews.h"
#include "ui/state/account/PpanelSwitcherState.h"
#include "ui/state/account/ProfileState.h"
#include "ui/state/account/ProfileText.h"
#include "ui/state/desktop/LaunchAtStartupTileState.h"
#include "ui/theme/AppTheme.h"
#include "ui/theme/ThemeProvider.h"

#include <QDateTime>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

#include "ui/screens/account/ProfileParts.h"

namespace profileparts {
// The PPanel current-subscription tile: name, position, and the switch pill.
class SwitchTile : public QWidget {
public:
    // The switching state is read once, here, for both the enabled flag and the opacity, so a
    // later change shows when the tile is built anew.
    explicit SwitchTile(PpanelSwitcherState& switcher) : m_switcher(switcher) {
        setObjectName(QStringLiteral("profile.ppanelTile"));
        setFixedHeight(52);
        const S& s = currentMessages();
        m_button =
            new Pill(QStringLiteral("profile.ppanelSwitch"), s.switchSubscription(), Icon::swap, primary);
        m_button->setOutlined(true);
        m_button->setParent(this);
        m_button->setEnabled(!switcher.isSwitching());
        // Dimmed while a switch runs, faded in and out over 150 ms.
        auto* fade = new Tween(this, 150, easeOutCubic());
        fade->onUpdate = [this](qreal v) { m_button->setPaintOpacity(v); };
        const qreal target = switcher.isSwitching() ? 0.5 : 1.0;
        // A tile built as a switch begins fades from 1.0 to 0.5, one rebuilt during the switch
        // goes from 0.5 to 0.5 and shows no change, and the one after it fades back from 0.5 to
        // 1.0.
        fade->start(s_lastOpacity, target);
        s_lastOpacity = target;
        QObject::connect(m_button, &QAbstractButton::clicked, this, [this] {
            // The task gets the state's pointer and not the tile's, because the page may rebuild
            // the tile while the switch is still running.
            PpanelSwitcherState* sw = &m_switcher;
            startDetached(QStringLiteral("[PpanelSubscriptionSwitcher] 切换失败: "),
                          [sw] { return sw->onSwitch(); });
        });
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const QSize b = m_button->size();
        // Keeps 12 from the trailing edge: in a tile 360 wide an 80 wide pill goes to x 268, or to
        // 12 when mirrored.
        m_button->move(rtl ? 12 : width() - 12 - b.width(), (height() - b.height()) / 2);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        PaintedTexts texts(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool dark = AppTheme::current().dark;
        p.setPen(QPen(dark ? withAlpha(Qt::white, accountStyle().dividerDark)
                           : withAlpha(Qt::black, accountStyle().dividerLight),
                      1));
        p.setBrush(dark ? withAlpha(Qt::white, accountStyle().cardFillDark) : QColor(Qt::white));
        // The 1 wide pen is centred on the outline, so the half-pixel inset keeps the whole stroke
        // inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radii().tile, radii().tile);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const QRect icon(rtl ? width() - 12 - 20 : 12, (height() - 20) / 2, 20, 20);
        paintIcon(p, icon, Icon::subscription, primary(), 20);
        const S& s = currentMessages();
        const QString lead = s.currentSubscription() + QStringLiteral(": ");
        const QString name = m_switcher.currentName();
        // The index counts from zero, so index 1 of 3 shows as 2/3.
        const QString position =
            QStringLiteral("%1/%2").arg(m_switcher.currentIndex() + 1).arg(m_switcher.count());
        const QFont dim = appFont(textSize().footnote, 400), bold = appFont(textSize().footnote, 700),
                    small = appFont(textSize().labelSmall, 400);
        // The texts begin after the 12 margin, the 20 icon and a gap of 8, measured from the right
        // when mirrored.
        int x = rtl ? width() - 40 : 40;
        // The 24 covers the pill's 12 margin and 12 of air before it. A 360 wide tile with an 80
        // wide pill leaves 216 for the three texts together.
        const int limit = width() - 40 - m_button->width() - 24;
        int used = 0;
        // Draws one piece and moves the shared cursor on, so the order of the calls is both the
        // reading order and the claim on the room: with a limit of 216, a lead of 120 leaves 96,
        // and a longer name is cut to that. The max keeps the room from going negative once the
        // gap has been added.
        const auto draw = [&](const QString& text, const QFont& font, const QColor& color) {
            const QFontMetrics fm(font);
            const QString shown = fm.elidedText(text, Qt::ElideRight, std::max(0, limit - used));
            const int w = fm.horizontalAdvance(shown);
            p.setFont(font);
            p.setPen(color);
            // When mirrored, x is the right edge of the next piece and the box extends leftwards
            // from it.
            const QRect box(rtl ? x - w : x, 0, w, height());
            texts.draw(p, box, Qt::AlignVCenter | Qt::AlignLeft, shown);
            x += rtl ? -w : w;
            used += w;
        };
        draw(lead, dim, palette::greyText());
        draw(name, bold, palette::mainText());
        // Two blanks' width before the position, on either side of a mirrored row.
        const int gap = QFontMetrics(small).horizontalAdvance(QStringLiteral("  "));
        x += rtl ? -gap : gap;
        used += gap;
        draw(position, small, palette::greyText());
    }

private:
    // The tile is rebuilt with the page; the fade starts where the previous one ended.
    static inline qreal s_lastOpacity = 1.0;
    // Held by reference, so the state must outlive the tile.
    PpanelSwitcherState& m_switcher;
    Pill* m_button;
};

// The card that offers a new traffic period once the traffic is used up.
class RenewalCard : public QAbstractButton {
public:
    RenewalCard() {
        setObjectName(QStringLiteral("profile.renewalCard"));
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(72);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        PaintedTexts texts(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(withAlpha(swatches().amber, accountStyle().accentOutline), 1));
        p.setBrush(withAlpha(swatches().amber, accountStyle().iconTile));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radii().button, radii().button);
        const S& s = currentMessages();
        const QFont title = appFont(textSize().callout, 600), desc = appFont(textSize().bodySmall, 400);
        const int titleW = QFontMetrics(title).horizontalAdvance(s.trafficRenewal());
        const int descW = QFontMetrics(desc).horizontalAdvance(s.trafficRenewalHint());
        // Icon, title and hint with gaps of 8, centred as one group. A title of 60 and a hint of
        // 100 make 196, which in a card 360 wide starts at x 82, or at the right edge 278 when
        // mirrored.
        const int total = 20 + 8 + titleW + 8 + descW;
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        int x = rtl ? (width() + total) / 2 : (width() - total) / 2;
        // Hands out the next box and steps past it, so it must be called once per piece in reading
        // order. With the widths above the icon starts at 82, the title at 110 and the hint at
        // 178, ending at 278.
        const auto advance = [&](int w) {
            QRect box(rtl ? x - w : x, 0, w, height());
            x += rtl ? -(w + 8) : w + 8;
            return box;
        };
        paintIcon(p, advance(20), Icon::renew, delaySlow(), 20);
        p.setFont(title);
        p.setPen(delaySlow());
        texts.draw(p, advance(titleW), Qt::AlignCenter, s.trafficRenewal());
        p.setFont(desc);
        p.setPen(withAlpha(swatches().amber, accountStyle().renewalHint));
        texts.draw(p, advance(descW), Qt::AlignCenter, s.trafficRenewalHint());
    }
};

// The log-out link: icon and text in red.
class LogoutRow : public QAbstractButton {
public:
    LogoutRow() {
        setObjectName(QStringLiteral("profile.logout"));
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(36);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        PaintedTexts texts(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QString text = currentMessages().logout();
        const QFont font = appFont(textSize().bodyMedium, 500);
        // The icon of 16, a gap of 6 and the text. A text of 50 gives 72, which in a row 200 wide
        // starts at 64 with the text at 86; mirrored, the text starts at 64 and the icon at 120.
        const int w = 16 + 6 + QFontMetrics(font).horizontalAdvance(text);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const int start = (width() - w) / 2;
        const QRect icon(rtl ? start + w - 16 : start, (height() - 16) / 2, 16, 16);
        paintIcon(p, icon, Icon::logout, withAlpha(swatches().danger, accountStyle().logoutIcon), 16, rtl);
        p.setFont(font);
        p.setPen(withAlpha(swatches().danger, accountStyle().logoutText));
        texts.draw(p, QRect(rtl ? start : start + 22, 0, w - 22, height()), Qt::AlignCenter, text);
    }
};

// One quick link: its icon on a rounded square and its name under it.
class QuickLinkTile : public QAbstractButton {
public:
    // The link is copied, so the caller's list may go away. The index only makes the object name
    // distinct.
    QuickLinkTile(const QuickLink& link, int index) : m_link(link) {
        setObjectName(QStringLiteral("profile.quickLink.%1").arg(index));
        setCursor(Qt::PointingHandCursor);
        // Set before the icon is placed, because the position below is worked out from width().
        setFixedSize(56, 64);
        // The icon's variant and colour keep this value for the tile's life, while the square and
        // the name read the theme at each paint.
        const bool dark = AppTheme::current().dark;
        m_icon = new SvgIcon(
            28, Icon::link, [dark] { return dark ? swatches().grey400 : swatches().grey500; }, this);
        // Centres the 28 icon in the 44 square that paintEvent() draws: x is (56 - 28) / 2 = 14
        // and y is (44 - 28) / 2 = 8. Change the sizes together.
        m_icon->move((width() - 28) / 2, 8);
        // Sources are tried in order: the link's own markup, then a brand asset, then the default
        // picture. The flag holds the result of the load and not just the presence of a source, so
        // markup that fails to load still falls through to the next one.
        bool shown = false;
        if (const auto svg = quickLinkInlineSvg(link, dark))
            shown = m_icon->loadMarkup(*svg);
        if (!shown)
            if (const auto brand = quickLinkBrandName(link, dark))
                if (const auto path = brandIconAsset(*brand))
                    shown = m_icon->loadAsset(*path);
        if (!shown)
            m_icon->loadAsset(defaultLinkAsset(dark));
    }
    const QuickLink& link() const { return m_link; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        PaintedTexts texts(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool dark = AppTheme::current().dark;
        p.setPen(Qt::NoPen);
        p.setBrush(dark ? withAlpha(Qt::white, accountStyle().controlFillDark)
                        : withAlpha(swatches().grey500, accountStyle().quickLinkTileLight));
        p.drawRoundedRect(QRectF((width() - 44) / 2.0, 0, 44, 44), radii().tile, radii().tile);
        const QFont font = appFont(textSize().tiny, 400);
        p.setFont(font);
        p.setPen(dark ? withAlpha(Qt::white, accountStyle().quickLinkText) : swatches().grey700);
        // A name wider than the 56 wide tile ends in an ellipsis. Its box runs from 48 to 62,
        // below the square that ends at 44.
        texts.draw(p, QRect(0, 48, width(), 14), Qt::AlignCenter,
                   QFontMetrics(font).elidedText(m_link.name, Qt::ElideRight, width()));
    }

private:
    QuickLink m_link;
    SvgIcon* m_icon;
};

// The horizontal strip of quick links; it scrolls by wheel and by dragging.
class QuickLinksStrip : public QScrollArea {
public:
    QuickLinksStrip(ProfileState& state, const QList<QuickLink>& links) {
        setObjectName(QStringLiteral("profile.quickLinks"));
        markSidewaysScroller(this);
        setFixedHeight(70);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Lets the content fill the viewport when the links are few; the fixed-size tiles keep it
        // from shrinking below their total width, which is what gives the bar a range to scroll.
        setWidgetResizable(true);
        viewport()->setAutoFillBackground(false);
        auto* content = new QWidget;
        content->setAutoFillBackground(false);
        auto* row = new QHBoxLayout(content);
        row->setContentsMargins(spacing().wide, accountStyle().quickLinksPadV, spacing().wide,
                                accountStyle().quickLinksPadV);
        row->setSpacing(spacing().wide);
        ProfileState* st = &state;
        for (int i = 0; i < links.size(); ++i) {
            auto* tile = new QuickLinkTile(links[i], i);
            // Copied for the click handler and again for the task, so neither the caller's list
            // nor the tile has to exist while the link is being opened.
            QuickLink link = links[i];
            QObject::connect(tile, &QAbstractButton::clicked, tile, [st, link] {
                run(QStringLiteral("QuickLink"), [st, link] { return st->openQuickLink(link); });
            });
            row->addWidget(tile);
        }
        // Takes up the spare width, so a few tiles stay together at the leading edge.
        row->addStretch();
        setWidget(content);
        // setWidget turns the fill on; the strip lies on the page's own background.
        content->setAutoFillBackground(false);
        viewport()->setAutoFillBackground(false);
        viewport()->installEventFilter(this);
    }

protected:
    void wheelEvent(QWheelEvent* e) override {
        QScrollBar* bar = horizontalScrollBar();
        const QPoint d = e->angleDelta();
        // The axis with the larger movement counts, at half its size, so an ordinary vertical
        // wheel works too: a notch down of -120 moves the strip 60 onwards. The bar holds the
        // value within its range.
        bar->setValue(bar->value() - (std::abs(d.x()) > std::abs(d.y()) ? d.x() : d.y()) / 2);
        // Accepted even at either end of the strip, so the wheel does not pass on to a scrolling
        // parent.
        e->accept();
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == viewport()) {
            if (event->type() == QEvent::MouseButtonPress) {
                m_dragFrom = static_cast<QMouseEvent*>(event)->position().toPoint().x();
                m_startValue = horizontalScrollBar()->value();
            } else if (event->type() == QEvent::MouseMove && m_dragFrom >= 0) {
                const int dx = static_cast<QMouseEvent*>(event)->position().toPoint().x() - m_dragFrom;
                // Worked out from the press and not from the previous move, so rounding or
                // clamping cannot add up. Pressed at 140 with the bar at 50, a pointer now at 100
                // gives 50 + 40 = 90, and the content follows it.
                horizontalScrollBar()->setValue(m_startValue - dx);
            } else if (event->type() == QEvent::MouseButtonRelease) {
                m_dragFrom = -1;
            }
        }
        // The drag only observes; the events still go through the base class's usual handling.
        return QScrollArea::eventFilter(watched, event);
    }

private:
    // Where the press landed, in viewport coordinates; -1 means no drag, and moves are then
    // ignored.
    int m_dragFrom = -1;
    int m_startValue = 0;
};

// The customer-service button: the headset picture tinted with the brand colour, and its unread dot.
class CustomerServiceButton : public QAbstractButton {
public:
    CustomerServiceButton() {
        setObjectName(QStringLiteral("profile.customerService"));
        setCursor(Qt::PointingHandCursor);
        setFixedSize(40, 40);
        QFile file(AppPaths::assetPath(QStringLiteral("images/icon/svg/customer_service.svg")));
        // If the file cannot be opened, the renderer stays invalid and paintEvent() draws the
        // built-in icon instead.
        if (file.open(QIODevice::ReadOnly))
            m_svg.load(file.readAll());
    }
    // The number itself is not shown: a count above zero gives the dot, zero or less hides it.
    void setUnread(int count) {
        m_unread = count;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor colour = customerServiceColor();
        const QRect icon(8, 8, 24, 24);
        if (m_svg.isValid()) {
            const qreal dpr = devicePixelRatioF();
            // Sized in device pixels to stay sharp, 36x36 at a ratio of 1.5, while the ratio set
            // next lets the drawing go on in units of 24.
            QImage tinted(icon.size() * dpr, QImage::Format_ARGB32_Premultiplied);
            tinted.setDevicePixelRatio(dpr);
            tinted.fill(Qt::transparent);
            QPainter t(&tinted);
            t.setRenderHint(QPainter::Antialiasing);
            m_svg.render(&t, QRectF(0, 0, 24, 24));
            // SourceIn keeps the alpha already in the image and replaces its colour, so the fill
            // tints the picture's shape alone. This relies on the transparent fill above; on an
            // opaque image it would colour the whole square.
            t.setCompositionMode(QPainter::CompositionMode_SourceIn);
            t.fillRect(QRectF(0, 0, 24, 24), colour);
            // The painter must let go of the image before it is drawn onto the widget.
            t.end();
            p.drawImage(icon, tinted);
        } else {
            paintIcon(p, icon, Icon::supportAgent, colour, 24);
        }
        if (m_unread <= 0)
            return;
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        // QRect::right() is the last pixel inside, 8 + 24 - 1 = 31, so the dot spans 29 to 39
        // across and 4 to 14 down, within the 40x40 button.
        p.drawEllipse(QRectF(icon.right() - 6 + 4, icon.top() - 4, 10, 10));
    }

private:
    QSvgRenderer m_svg;
    int m_unread = 0;
};
} // namespace profileparts
