/*
 * Builds the invite page's small widgets and the card behind its dialogs. The two button types
 * draw their own face and leave the click to whoever creates them, while the link card hands
 * copying and sharing to an `InviteState`. Painted pieces read their colours from the theme at
 * each paint, but measured sizes, tooltips and style sheets are set once, so a new language or
 * text size needs new widgets. The new widgets come back without a parent, and the caller has to
 * put them into a layout or give them an owner.
 */
#pragma once

#include "auth/UserProvider.h"
#include "config/AppConfigService.h"
#include "l10n/Localizations.h"
#include "models/AccountRecords.h"
#include "panel/ApiRegistry.h"
#include "panel/InviteApi.h"
#include "panel/sspanel/SSPanelMetronUserApi.h"
#include "shell/AppServices.h"
#include "ui/common/Colors.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Controls.h"
#include "ui/kit/ElidedLabel.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Layouts.h"
#include "ui/kit/Overlay.h"
#include "ui/kit/PaintedText.h"
#include "ui/kit/Palette.h"
#include "ui/kit/Pill.h"
#include "ui/kit/RefreshList.h"
#include "ui/kit/Spinner.h"
#include "ui/kit/Surfaces.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/account/AccountRows.h"
#include "ui/state/account/InviteState.h"
#include "ui/state/account/ProfileState.h"
#include "ui/theme/AppTheme.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QtMath>

// What the invite page's files share: labels, tiles, the link card and the dialogs' card.
namespace inviteparts {
// A label that takes more lines where its text is longer than the room (titles and amounts in the
// longer languages).
inline QLabel* wrapping(QLabel* l) {
    l->setWordWrap(true);
    return l;
}

// A small square with an icon on a tint of the primary colour.
inline TintedIcon* tintIcon(Icon icon, int side = 40) {
    // `palette::primary` is handed over as a function, not as a colour picked now. The icon takes
    // 55% of the side: 22 of the default 40.
    return new TintedIcon(
        icon, palette::primary,
        {.side = side, .iconSize = side * 0.55, .tint = accountStyle().iconTile, .radius = radii().control});
}

// A thin vertical line between two statistics.
class VLine : public QWidget {
public:
    VLine() { setFixedSize(1, 40); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The colour is asked for at paint time, so a repaint after a theme change is enough to
        // update the line.
        p.fillRect(rect(), accountDivider());
    }
};

// A commission action: icon (a spinner while its request runs), label and subtitle; greyed and
// inert without an action. Its height follows its width: a long label or subtitle takes the lines
// it needs (the Arabic and Russian ones take two), and both tiles of a row share the taller one.
class ActionTile : public QAbstractButton {
public:
    // `busy` only swaps the icon for a spinner. The tile doesn't disable itself: the grey look
    // follows `isEnabled()`, which the caller sets.
    ActionTile(const QString& name, Icon icon, const QString& title, const QString& subtitle, bool busy)
        : m_icon(icon), m_title(title), m_subtitle(subtitle), m_busy(busy) {
        setObjectName(name);
        // The face is painted from `m_title`. The button's own text is set as well because Qt
        // takes a button's accessible name from it.
        setText(title);
        setMinimumHeight(kLeast);
        // This call replaces the whole policy, so it belongs before anything that adjusts it.
        // `Minimum` lets a tile grow past its hint, which a tile with less text needs to match a
        // taller neighbour.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
        letHeightFollowWidth(this);
        if (busy) {
            m_spinner = new Spinner(24, 2, this);
            m_spinner->setColorFunction(palette::primary);
        }
        setCursor(Qt::PointingHandCursor);
    }
    QString subtitle() const { return m_subtitle; }
    bool hasHeightForWidth() const override { return true; }
    // Adds up the same offsets that `paintEvent` draws with, so a change to one must be made in
    // both. With a 20 px title and a 32 px subtitle the sum is 50 + 20 + 2 + 32 + 12 = 116, and
    // the least height of 126 wins; a 40 px title gives 136, and the tile grows.
    int heightForWidth(int width) const override {
        const int textWidth = width - 2 * kSide;
        return qMax(kLeast, kTitleTop + titleHeight(textWidth) + kGap + subtitleHeight(textWidth) + kBottom);
    }
    QSize sizeHint() const override { return {160, heightForWidth(160)}; }
    // No least width, so a narrow row can squeeze the tile and have its text wrap instead of being
    // widened by it.
    QSize minimumSizeHint() const override { return {0, kLeast}; }

protected:
    // Qt sends a resize before the first show, so the spinner is in place without a move in the
    // constructor. Its 24 px box from y = 16 and the icon's 28 px box from y = 14 share the centre
    // y = 28, and both end above the title at 50.
    void resizeEvent(QResizeEvent*) override {
        if (m_spinner)
            m_spinner->move((width() - 24) / 2, 16);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool on = isEnabled();
        const QColor accent = on ? palette::primary() : swatches().grey500;
        p.setPen(QPen(withAlpha(accent, accountStyle().accentOutline), 1));
        p.setBrush(withAlpha(accent, accountStyle().accentPanel));
        // The half pixel inset puts the 1 px outline on whole pixels and keeps it from being cut
        // off at the widget's edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radii().button, radii().button);
        if (!m_spinner)
            paintIcon(p, QRectF((width() - 28) / 2.0, 14, 28, 28), m_icon, accent, 26);
        PaintedTexts texts(this);
        const int textWidth = width() - 2 * kSide;
        // Measured again for the current width, because the subtitle starts below however many
        // lines the title takes.
        const int titleLines = titleHeight(textWidth);
        p.setFont(titleFont());
        p.setPen(on ? palette::mainText() : palette::greyText());
        texts.draw(p, QRect(kSide, kTitleTop, textWidth, titleLines), kFlags, m_title);
        p.setFont(subtitleFont());
        p.setPen(palette::greyText());
        const int subtitleTop = kTitleTop + titleLines + kGap;
        // The subtitle may use half of the bottom margin as slack. In a 126 px tile with a 20 px
        // title it starts at 72 and gets 126 - 72 - 6 = 48 px.
        texts.draw(p, QRect(kSide, subtitleTop, textWidth, height() - subtitleTop - kBottom / 2), kFlags,
                   m_subtitle);
    }

private:
    static constexpr int kLeast = 126, kSide = 6, kTitleTop = 50, kGap = 2, kBottom = 12;
    // Shared by measuring and drawing: with different flags the text would wrap differently from
    // the height reserved for it.
    static constexpr int kFlags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
    static QFont titleFont() { return appFont(textSize().bodyMedium, 600); }
    static QFont subtitleFont() { return appFont(textSize().bodySmall, 400); }
    static int linesHeight(const QFont& font, int width, const QString& text) {
        if (text.isEmpty())
            return 0;
        // The 100000 px height is just a bound no label reaches, so the width alone decides the
        // wrapping. Rounding up keeps a fraction of a pixel from cutting the last line.
        return qCeil(QFontMetricsF(font).boundingRect(QRectF(0, 0, width, 100000), kFlags, text).height());
    }
    int titleHeight(int width) const { return linesHeight(titleFont(), width, m_title); }
    int subtitleHeight(int width) const { return linesHeight(subtitleFont(), width, m_subtitle); }

    Icon m_icon;
    QString m_title, m_subtitle;
    bool m_busy;
    Spinner* m_spinner = nullptr;
};

// The generate pill of the codes header.
class GeneratePill : public QAbstractButton {
public:
    GeneratePill(const QString& text, bool busy) : m_busy(busy) {
        setObjectName(QStringLiteral("invite.generate"));
        setText(text);
        // Must use the font that `paintEvent` sets. The 48 px hold the icon and the margins: a 60
        // px label gives a 108 px pill, whose text box is 62 px wide, from 34 to 96. The width is
        // fixed here, so a later `setText` would not widen the pill.
        const int w = QFontMetrics(appFont(textSize().footnote, 600)).horizontalAdvance(text) + 48;
        setFixedSize(w, 34);
        if (busy) {
            m_spinner = new Spinner(14, 2, this);
            m_spinner->setColorFunction(palette::primary);
        }
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        if (m_spinner)
            m_spinner->move(layoutDirection() == Qt::RightToLeft ? width() - 28 : 14, 10);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        PaintedTexts texts(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(palette::primary(), accountStyle().iconTile));
        p.drawRoundedRect(QRectF(rect()), accountStyle().addButtonRadius, accountStyle().addButtonRadius);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        if (!m_spinner)
            paintIcon(p, QRectF(rtl ? width() - 32 : 10, 7, 20, 20), Icon::add, palette::primary(), 18);
        p.setFont(appFont(textSize().footnote, 600));
        p.setPen(palette::primary());
        // The text box swaps its side margins for right to left: 34 px on the icon's side and 12
        // px on the other.
        texts.draw(p, QRect(rtl ? 12 : 34, 0, width() - 46, height()), Qt::AlignVCenter | Qt::AlignLeading,
                   text());
    }

private:
    bool m_busy;
    Spinner* m_spinner = nullptr;
};

// A rounded panel on a faint tint of the primary colour.
class TintPanel : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(palette::primary(), accountStyle().linkPanel));
        p.drawRoundedRect(QRectF(rect()), radii().tile, radii().tile);
    }
};

// A one-line name that ends in an ellipsis, its whole text in the tooltip.
inline ElidedLabel* elidedLine(const QString& name, const QString& text, qreal size, int weight,
                               std::function<QColor()> color) {
    auto* l = new ElidedLabel(text);
    l->setObjectName(name);
    l->setToolTip(text);
    l->setFont(appFont(size, weight));
    l->setColorFunction(std::move(color));
    // `Ignored` keeps a long text from widening the page through its size hint; the label takes
    // the room it is given and elides the rest. The least width of 20 stops it from vanishing.
    l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    l->setMinimumWidth(20);
    // Measured from the label's font, so it has to follow `setFont`.
    l->setFixedHeight(QFontMetrics(l->font()).height() + 2);
    return l;
}

// A small chip beside a code.
inline QLabel* chip(const QString& text, const QString& name) {
    auto* l = styledLabel(text, textSize().bodySmall, 600, palette::primary(), name);
    l->setContentsMargins(spacing().compact, spacing().tight, spacing().compact, spacing().tight);
    const QColor c = withAlpha(palette::primary(), accountStyle().iconTile);
    // The first `arg` fills %1 and %2 together and the second fills %3, though %3 stands earlier
    // in the text. The colours go in as plain text, so this sheet does not follow a theme change.
    l->setStyleSheet(QStringLiteral("background: %1; border-radius: %3px; color: %2;")
                         .arg(cssColor(c), palette::primary().name())
                         .arg(radii().control));
    l->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return l;
}

// One invite link: name, position, the link in one line, copy and share.
inline QWidget* linkCard(const InviteLinkEntry& entry, int index, int count, InviteState& state,
                         const QString& name) {
    auto* card = new TintPanel;
    card->setObjectName(name);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(spacing().regular, spacing().compact, spacing().regular, spacing().compact);
    column->setSpacing(spacing().snug);
    auto* top = new QHBoxLayout;
    auto* icon = new IconButton(Icon::link, 16);
    icon->setIconColor(palette::primary);
    // Serves as a picture only; disabled, it takes no clicks.
    icon->setEnabled(false);
    top->addWidget(icon);
    top->addWidget(elidedLine(name + QStringLiteral(".name"), entry.name, textSize().footnote, 600,
                              [] { return palette::mainText(); }),
                   1);
    // A single link needs no position. The index counts from 0, so index 0 of 3 shows as 1/3.
    if (count >= 2)
        top->addWidget(styledLabel(QStringLiteral("%1/%2").arg(index + 1).arg(count), textSize().bodySmall,
                                   500, palette::greyText(), name + QStringLiteral(".position")));
    column->addLayout(top);
    auto* linkRow = new QHBoxLayout;
    linkRow->addWidget(elidedLine(name + QStringLiteral(".link"), entry.link, textSize().bodySmall, 400,
                                  [] { return palette::greyText(); }),
                       1);
    auto* copy = new IconButton(Icon::copy, 18);
    copy->setObjectName(name + QStringLiteral(".copy"));
    copy->setIconColor(palette::primary);
    copy->setToolTip(currentMessages().copyLink());
    auto* share = new IconButton(Icon::share, 18);
    share->setObjectName(name + QStringLiteral(".share"));
    share->setIconColor(palette::primary);
    share->setToolTip(currentMessages().share());
    // The handlers keep a bare pointer to the state, which must outlive the card, and their own
    // copy of the link, so `entry` may go once the card is built. Each button is its connection's
    // context, so the handler is dropped with it.
    InviteState* st = &state;
    const QString text = entry.link;
    QObject::connect(copy, &QAbstractButton::clicked, copy, [st, text] { st->copyText(text); });
    QObject::connect(share, &QAbstractButton::clicked, share, [st, text] { st->shareLink(text); });
    linkRow->addWidget(copy);
    linkRow->addWidget(share);
    column->addLayout(linkRow);
    return card;
}

class SystemClipboard : public ClipboardPort {
public:
    // Replaces what the clipboard held. It needs a running `QGuiApplication` and belongs on the
    // GUI thread.
    void setText(const QString& text) override { QGuiApplication::clipboard()->setText(text); }
};

inline void styleDialogButton(QPushButton* button) {
    button->setFlat(true);
    button->setFont(appFont(textSize().callout, 500));
    button->setMinimumHeight(40);
}

// For use inside the `paintEvent` of `w`, before its other painting, since the card covers what
// lies beneath. The painter ends on return, so the caller can then open its own; one already
// active on `w` would keep this one from starting.
inline void paintDialogCard(QWidget* w) {
    QPainter p(w);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(AppTheme::current().dark ? swatches().nightPanel : QColor(Qt::white));
    p.drawRoundedRect(QRectF(w->rect()), radii().panel, radii().panel);
}
} // namespace inviteparts
