/*
 * Paints a grid of emoji tiles beside a delete key and writes straight into a line edit handed in
 * by the caller. A tile click appends its emoji to that field through the chattext helpers; the
 * delete key takes off one character on a short press and empties the field on a long one. The
 * panel keeps no text of its own, so the field has to outlive it. The pressed and released
 * handlers of the delete key share m_held, which tells the two kinds of press apart.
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

namespace {
// An emoji tile of the panel.
class EmojiTile : public QAbstractButton {
public:
    explicit EmojiTile(const QString& emoji) {
        setText(emoji);
        setCursor(Qt::PointingHandCursor);
        setMinimumSize(26, 26);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        PaintedTexts texts(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (isDown() || underMouse()) {
            p.setPen(Qt::NoPen);
            const QColor over = AppTheme::current().dark ? QColor(Qt::white) : QColor(Qt::black);
            p.setBrush(withAlpha(over, supportStyle().emojiHover));
            p.drawRoundedRect(QRectF(rect()), radii().small, radii().small);
        }
        QFont f = appFont(textSize().headlineSmall, QFont::Normal);
        // The pixel size replaces the size that appFont set, so the glyph follows the theme's
        // emoji size.
        f.setPixelSize(AppTheme::current().fontSizes.emoji);
        p.setFont(f);
        p.setPen(AppTheme::current().colors.textA);
        texts.draw(p, rect(), Qt::AlignCenter, text());
    }
};
} // namespace

ChatEmojiPanel::ChatEmojiPanel(QLineEdit* input, QWidget* parent) : View(parent), m_input(input) {
    setObjectName(QStringLiteral("chat.emojiPanel"));
    // The emoji grid, and beside it at the end a column whose foot holds the delete key: it keeps
    // clear of the last tiles.
    auto* row = new QHBoxLayout(this);
    const Spacing& gap = spacing();
    row->setContentsMargins(gap.regular, gap.regular, gap.regular, gap.regular);
    row->setSpacing(gap.small);
    auto* grid = new QGridLayout;
    grid->setSpacing(gap.hair);
    // The row is already the panel's layout, so adding the grid here lets it hand each new tile to
    // the panel as its parent.
    row->addLayout(grid, 1);
    const QStringList& set = chattext::emojiSet();
    for (int i = 0; i < set.size(); ++i) {
        auto* tile = new EmojiTile(set[i]);
        tile->setObjectName(QStringLiteral("chat.emoji.%1").arg(i));
        connect(tile, &QAbstractButton::clicked, this, [this, emoji = set[i]] {
            // The emoji goes to the end of the text wherever the cursor stood. setText works on a
            // read-only field too, which the chat page relies on while the panel is open.
            m_input->setText(chattext::appendEmoji(m_input->text(), emoji));
            m_input->setCursorPosition(int(m_input->text().size()));
        });
        // Fills the grid row by row: tile kColumns is the first one of the second row.
        grid->addWidget(tile, i / kColumns, i % kColumns);
    }
    m_delete = new IconButton(Icon::backspace, 20, this);
    m_delete->setObjectName(QStringLiteral("chat.emojiDelete"));
    m_delete->setFixedSize(44, 32);
    auto* end = new QVBoxLayout;
    end->addStretch();
    end->addWidget(m_delete);
    row->addLayout(end);
    m_delete->setShape(6, [] { return swatches().slate400; });
    m_delete->setIconColor([] { return QColor(Qt::white); });
    m_hold = new KitTimer(this);
    connect(m_delete, &QAbstractButton::pressed, this, [this] {
        m_held = false;
        // Runs while the key is still down. Setting m_held here makes the release that follows
        // skip its single delete.
        m_hold->start(kHoldMs, [this] {
            m_held = true;
            m_input->clear();
        });
    });
    connect(m_delete, &QAbstractButton::released, this, [this] {
        m_hold->cancel();
        // A release before kHoldMs has cancelled the timer, so m_held is still false and one
        // character goes.
        if (!m_held) {
            m_input->setText(chattext::removeLastCharacter(m_input->text()));
            m_input->setCursorPosition(int(m_input->text().size()));
        }
        m_held = false;
    });
}

QSize ChatEmojiPanel::sizeHint() const {
    return {400, 250};
}

void ChatEmojiPanel::restyle() {
    update();
}

void ChatEmojiPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const AppTheme& theme = AppTheme::current();
    p.fillRect(rect(), theme.support.emojiPanel);
}
