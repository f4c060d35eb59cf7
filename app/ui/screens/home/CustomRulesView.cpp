/*
 * Builds the page for editing custom routing rules and the page that lists the lines of one rule
 * set. Both are views over a state object they do not own: typed text and taps go to the state,
 * and its changed signal brings the result back. On the rules page sync() refreshes the editor and
 * then rebuilds the list rows from scratch, so rows hold copies of their data and are never
 * updated in place. Row widgets paint their own content and use a real child widget just for the
 * delete button. Colours and texts are read from the current theme and locale, which is why
 * restyling and retranslating both end in a sync there.
 */
#include "ui/screens/home/CustomRulesView.h"
#include "ui/kit/Layouts.h"

#include "base/Async.h"
#include "l10n/Localizations.h"
#include "ui/common/Colors.h"
#include "ui/common/ScreenTasks.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Icons.h"
#include "ui/kit/PaintedText.h"
#include "ui/kit/Surfaces.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/desktop/SettingsRow.h"
#include "ui/state/home/CustomRulesState.h"
#include "ui/theme/AppTheme.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cmath>

namespace {
// Shared by the button handlers of the rules page, which pass a short action name and a closure
// that calls the state.
const ScreenTasks run{QStringLiteral("[CustomRules]")};

bool rtlOf(const QWidget* w) {
    return w->layoutDirection() == Qt::RightToLeft;
}

// Reads the theme at the moment of the call, so code that calls it while painting follows a theme
// change at the next repaint.
QColor secondary() {
    const AppTheme& t = AppTheme::current();
    return withAlpha(t.colors.textA, t.home.rulesSecondary);
}

QFont monoFont(qreal size) {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Pixel sizes are whole numbers, so a fraction is dropped.
    f.setPixelSize(int(size));
    return f;
}

// The comparison is exact and case-sensitive. A type without an icon of its own gets the plain
// one, so an unfamiliar rule still shows.
Icon typeIcon(const QString& type) {
    if (type == QStringLiteral("DOMAIN") || type == QStringLiteral("DOMAIN-SUFFIX"))
        return Icon::domain;
    if (type == QStringLiteral("DOMAIN-KEYWORD"))
        return Icon::key;
    if (type == QStringLiteral("IP-CIDR") || type == QStringLiteral("IP-CIDR6"))
        return Icon::router;
    if (type == QStringLiteral("GEOIP"))
        return Icon::flag;
    return Icon::rulePlain;
}

Icon policyIcon(const QString& policy) {
    // The policy is reduced to its key first, so the comparison does not depend on the form it is
    // stored in. Whatever is neither DIRECT nor REJECT gets the verified icon.
    const QString key = policyKey(policy);
    return key == QStringLiteral("DIRECT")   ? Icon::directions
           : key == QStringLiteral("REJECT") ? Icon::block
                                             : Icon::verified;
}

// Draws `text` elided in `box` on the start side.
void drawStart(QPainter& p, const QRect& box, const QString& text, bool rtl) {
    // Eliding measures with the painter's current font, so callers must set the font before
    // calling.
    drawPaintedText(p, box, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft),
                    p.fontMetrics().elidedText(text, Qt::ElideRight, box.width()));
}

// Start-to-end placement of fixed-width pieces along a row.
struct RowCursor {
    const QWidget* w;
    bool rtl;
    // Distance from the start edge, whichever side that is. Callers add gaps to it directly
    // between two pieces.
    int x;
    // Returns the next piece and moves past it. In a row 200 wide with x at 10, a piece of 16 lies
    // at 10 left to right and at 200 - 10 - 16 = 174 mirrored; x becomes 26 in both cases.
    QRect take(int width, int top, int height) {
        QRect r(rtl ? w->width() - x - width : x, top, width, height);
        x += width;
        return r;
    }
};

// A card header: a bold title on the start side and what the caller adds on the end side.
QHBoxLayout* cardHeader(QVBoxLayout* card, QLabel* title) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing().small);
    // A long title wraps before what stands at the end of the row.
    title->setWordWrap(true);
    // The stretch gives the title the spare width, which pushes whatever the caller adds later to
    // the end of the row.
    row->addWidget(title, 1);
    card->addLayout(row);
    card->addSpacing(spacing().compact);
    return row;
}

// Created without a parent: the layout of the row it is added to gives it one.
IconButton* deleteButton(const QString& name, int size) {
    auto* b = new IconButton(Icon::deleteItem, size);
    b->setObjectName(name);
    // Passed as a function and not as a colour, so the button can ask for the current theme's
    // value.
    b->setIconColor([] {
        const AppTheme& t = AppTheme::current();
        return withAlpha(t.colors.textA, t.home.rulesDeleteIcon);
    });
    return b;
}
} // namespace

// A rounded selector box: icon, label, drop-down arrow.
class RuleSelector : public QAbstractButton {
public:
    RuleSelector(const QString& name) {
        setObjectName(name);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(44);
        // Ignoring the text's own width lets the layout's stretch factors alone decide how wide
        // the selector is. Otherwise a long label would push its neighbour aside.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }
    Icon icon = Icon::domain;
    // Optional; when it is empty the icon takes the primary colour.
    std::function<QColor()> iconColor;

protected:
    void paintEvent(QPaintEvent*) override {
        const AppTheme& t = AppTheme::current();
        QPainter p(this);
        PaintedTexts texts(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(t.colors.cardBorder, 1));
        p.setBrush(t.colors.fieldFill);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), t.radii.control, t.radii.control);
        const bool rtl = rtlOf(this);
        RowCursor c{this, rtl, spacing().compact};
        paintIcon(p, c.take(16, 14, 16), icon, iconColor ? iconColor() : t.colors.primary, 16);
        c.x += spacing().snug;
        // The 30 held back covers the 18 wide arrow and a margin of 12 at the end. The lower bound
        // of 0 keeps a very narrow selector from producing a negative width.
        const QRect label = c.take(std::max(0, width() - c.x - 30), 0, height());
        p.setFont(appFont(textSize().footnote, 500));
        p.setPen(t.colors.textA);
        drawStart(p, label, text(), rtl);
        paintIcon(p, c.take(18, 13, 18), Icon::dropDown, secondary(), 18);
    }
};

namespace {
// One option row of the type or policy sheet.
class OptionRow : public QAbstractButton {
public:
    // The colour is used for the icon, text and check mark when the row is selected; otherwise it
    // has no effect. The selection is fixed at construction, since a sheet is built anew each time
    // it opens.
    OptionRow(const QString& name, Icon icon, QColor selectedColor, bool selected)
        : m_icon(icon), m_color(selectedColor), m_selected(selected) {
        setObjectName(name);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(48);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppTheme& t = AppTheme::current();
        QPainter p(this);
        PaintedTexts texts(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool rtl = rtlOf(this);
        RowCursor c{this, rtl, spacing().page};
        const QColor tint = m_selected ? m_color : secondary();
        // A 20 high icon at 14 is centred in the 48 high row, as 14 + 20 + 14 = 48.
        paintIcon(p, c.take(20, 14, 20), m_icon, tint, 20);
        c.x += spacing().roomy;
        // The 50 at the end holds the 20 wide check mark and 30 of margin. It is reserved in
        // unselected rows too, so labels are elided at the same width.
        const QRect label = c.take(std::max(0, width() - c.x - 50), 0, height());
        p.setFont(appFont(textSize().bodyMedium, m_selected ? 700 : 400));
        p.setPen(m_selected ? m_color : t.colors.textA);
        drawStart(p, label, text(), rtl);
        if (m_selected)
            paintIcon(p, c.take(20, 14, 20), Icon::check, m_color, 20);
    }

private:
    Icon m_icon;
    QColor m_color;
    bool m_selected;
};

// The panel under a sheet's options: the surface colour with rounded top corners, so the rows do
// not stand on the dimmed page.
class OptionSheetPanel : public View {
protected:
    void paintEvent(QPaintEvent*) override {
        const AppTheme& t = AppTheme::current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The bottom corners fall below the panel's clip.
        const qreal radius = t.radii.panel;
        path.addRoundedRect(QRectF(rect()).adjusted(0, 0, 0, radius), radius, radius);
        p.setClipRect(rect());
        p.fillPath(path, t.colors.surface);
    }
};

// A bottom sheet of options; a tap chooses and closes it.
View* optionSheet(const QString& name, const QString& title, QList<OptionRow*> rows) {
    // The rows arrive without a parent and become the sheet's children as they are added to its
    // column, so they are deleted with it.
    auto* sheet = new OptionSheetPanel;
    sheet->setObjectName(name);
    auto* column = new QVBoxLayout(sheet);
    const Spacing& sp = spacing();
    column->setContentsMargins(0, sp.roomy, 0, sp.small);
    column->setSpacing(0);
    auto* heading = new QLabel(title);
    styleLabel(heading, textSize().callout, 700, AppTheme::current().colors.textA);
    heading->setAlignment(Qt::AlignCenter);
    column->addWidget(heading);
    column->addSpacing(sp.roomy);
    column->addWidget(new RowDivider);
    for (auto* row : rows)
        column->addWidget(row);
    return sheet;
}

// A local rule: type icon and badge, value, policy chip, delete.
class CustomRuleRow : public QWidget {
public:
    // The line is parsed once here and painted from the parsed parts. A changed rule therefore
    // needs a new row, which rebuildLists() provides.
    CustomRuleRow(int index, const QString& line) : m_rule(parseRuleLine(line)) {
        setObjectName(QStringLiteral("customRules.local.%1").arg(index));
        setFixedHeight(40);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        // The layout holds nothing but the stretch and the delete button; the rest of the row is
        // painted. The layout mirrors itself, as RowCursor does for the painted part.
        row->addStretch(1);
        m_delete = deleteButton(objectName() + QStringLiteral(".delete"), 18);
        row->addWidget(m_delete);
    }
    // Public so that rebuildLists() can connect the click; the row itself does not know the state.
    IconButton* m_delete;

protected:
    void paintEvent(QPaintEvent*) override {
        const AppTheme& t = AppTheme::current();
        QPainter p(this);
        PaintedTexts texts(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool rtl = rtlOf(this);
        RowCursor c{this, rtl, 0};
        paintIcon(p, c.take(15, 12, 15), typeIcon(m_rule.type), t.colors.primary, 15);
        c.x += spacing().snug;
        const QString badge = ruleTypeLabel(m_rule.type);
        p.setFont(appFont(textSize().tiny, 500));
        // The badge is its text plus 5 on each side. The font has to be set before this
        // measurement.
        const QRect b = c.take(p.fontMetrics().horizontalAdvance(badge) + 10, 11, 18);
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(t.colors.textA, t.home.rulesBadge));
        p.drawRoundedRect(b, t.radii.chip, t.radii.chip);
        p.setPen(secondary());
        texts.draw(p, b, Qt::AlignCenter, badge);
        c.x += spacing().small;
        const QString chip = policyLabel(m_rule.policy);
        const QColor color = policyColor(m_rule.policy);
        const QFont chipFont = appFont(textSize().labelSmall, 500);
        // Measured ahead of the value, because the chip is shown whole and the value gets what is
        // left.
        const int chipWidth = QFontMetrics(chipFont).horizontalAdvance(chip) + 14;
        const int end = m_delete->sizeHint().width() + 6;
        // With a row 300 wide, 100 already used, a chip of 54 and a delete button of 24, the value
        // gets 300 - 100 - 54 - 30 - 8 = 108. A longer value is elided instead of running under
        // the chip.
        const QRect value = c.take(std::max(0, width() - c.x - chipWidth - end - 8), 0, height());
        p.setFont(appFont(textSize().bodyMedium, 400));
        p.setPen(t.colors.textA);
        drawStart(p, value, m_rule.value, rtl);
        c.x += spacing().small;
        const QRect chipBox = c.take(chipWidth, 10, 20);
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(color, t.home.rulesPolicyChip));
        p.drawRoundedRect(chipBox, t.radii.badge, t.radii.badge);
        p.setFont(chipFont);
        p.setPen(color);
        texts.draw(p, chipBox, Qt::AlignCenter, chip);
    }

private:
    RuleLineView m_rule;
};

// A DNS exception: badge, domain, arrow, target, delete.
class DnsRow : public QWidget {
public:
    // Serves both kinds of exception: the badge tells them apart, and the target is whatever is
    // paired with the domain.
    DnsRow(const QString& name, const QString& badge, const QString& domain, const QString& target)
        : m_badge(badge), m_domain(domain), m_target(target) {
        setObjectName(name);
        setFixedHeight(34);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, spacing().tight, 0);
        // As in the rule row, the stretch keeps the delete button at the end while the rest is
        // painted.
        row->addStretch(1);
        m_delete = deleteButton(name + QStringLiteral(".delete"), 14);
        row->addWidget(m_delete);
    }
    IconButton* m_delete;

protected:
    void paintEvent(QPaintEvent*) override {
        const AppTheme& t = AppTheme::current();
        QPainter p(this);
        PaintedTexts texts(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(t.colors.textA, t.home.rulesRow));
        p.drawRoundedRect(QRectF(rect()), t.radii.small, t.radii.small);
        const bool rtl = rtlOf(this);
        RowCursor c{this, rtl, spacing().small};
        p.setFont(appFont(textSize().tiny, 700));
        const QRect b = c.take(p.fontMetrics().horizontalAdvance(m_badge) + 10, 8, 18);
        p.setBrush(withAlpha(t.colors.primary, t.home.rulesTargetBadge));
        p.drawRoundedRect(b, t.radii.chip, t.radii.chip);
        p.setPen(t.colors.primary);
        texts.draw(p, b, Qt::AlignCenter, m_badge);
        c.x += spacing().small;
        // The 30 is the 22 wide piece for the arrow plus 8 of slack. What remains is split three
        // to two: 200 gives the domain 120 and the target 80. Integer division can lose a pixel
        // but cannot exceed the space.
        const int rest = std::max(0, width() - c.x - m_delete->sizeHint().width() - 30);
        p.setFont(monoFont(12));
        p.setPen(t.colors.textA);
        drawStart(p, c.take(rest * 3 / 5, 0, height()), m_domain, rtl);
        // The arrow leads from the domain to the target, so paintIcon() is also told the reading
        // direction.
        paintIcon(p, c.take(22, 10, 14), Icon::arrowEnd, secondary(), 14, rtl);
        drawStart(p, c.take(rest * 2 / 5, 0, height()), m_target, rtl);
    }

private:
    QString m_badge, m_domain, m_target;
};

// A remote set: link icon, host, count, chevron, delete; the row opens the viewer.
class RemoteRow : public QAbstractButton {
public:
    // The row shows just the host part of the address, so the caller has to keep the full URL for
    // its actions.
    RemoteRow(int index, const QString& url, int count) : m_host(urlHostOrText(url)), m_count(count) {
        setObjectName(QStringLiteral("customRules.remote.%1").arg(index));
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(44);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, spacing().snug, 0);
        row->addStretch(1);
        // A child button takes its own mouse presses, so a tap on delete does not also click the
        // row and open the viewer.
        m_delete = deleteButton(objectName() + QStringLiteral(".delete"), 16);
        row->addWidget(m_delete);
    }
    IconButton* m_delete;

protected:
    void paintEvent(QPaintEvent*) override {
        const AppTheme& t = AppTheme::current();
        QPainter p(this);
        PaintedTexts texts(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // isDown() gives the row its pressed look, with no extra state to keep.
        p.setBrush(withAlpha(t.colors.textA, isDown() ? t.home.rulesRowPressed : t.home.rulesRow));
        p.drawRoundedRect(QRectF(rect()), t.radii.control, t.radii.control);
        const bool rtl = rtlOf(this);
        RowCursor c{this, rtl, spacing().regular};
        paintIcon(p, c.take(16, 14, 16), Icon::link, t.colors.primary, 16);
        c.x += spacing().small;
        const QString count = textsFor(this).rulesCount(m_count);
        const QFont small = appFont(textSize().bodySmall, 400);
        // The count is measured first and shown whole. The host is given the remainder after the
        // count, 26 for the chevron, the delete button and 8 more, and is elided when it does not
        // fit.
        const int countWidth = QFontMetrics(small).horizontalAdvance(count);
        const QRect host = c.take(
            std::max(0, width() - c.x - countWidth - 26 - m_delete->sizeHint().width() - 8), 0, height());
        p.setFont(appFont(textSize().footnote, 500));
        p.setPen(t.colors.textA);
        drawStart(p, host, m_host, rtl);
        c.x += spacing().snug;
        p.setFont(small);
        p.setPen(secondary());
        texts.draw(p, c.take(countWidth, 0, height()), Qt::AlignCenter, count);
        paintIcon(p, c.take(20, 12, 20), Icon::chevronEnd, secondary(), 18, rtl);
    }

private:
    QString m_host;
    int m_count;
};

// The add button of the editor: the primary colour fading to 80 % with a white plus.
class GradientAddButton : public IconButton {
public:
    GradientAddButton() : IconButton(Icon::add, 24) {
        setObjectName(QStringLiteral("customRules.add"));
        setFixedSize(44, 44);
        // The white is fixed, since the plus stands on the primary colour in both themes.
        setIconColor([] { return QColor(Qt::white); });
    }

protected:
    void paintEvent(QPaintEvent* e) override {
        const AppTheme& t = AppTheme::current();
        const QColor primary = t.colors.primary;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient g(0, 0, width(), 0);
        // The gradient's coordinates are physical, so its ends are swapped by hand for
        // right-to-left layouts: the full colour stays at the start side.
        g.setColorAt(rtlOf(this) ? 1 : 0, primary);
        g.setColorAt(rtlOf(this) ? 0 : 1, withAlpha(primary, t.home.rulesAddEnd));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawRoundedRect(QRectF(rect()), t.radii.tile, t.radii.tile);
        // The background painter must finish before the base class opens its own on the same
        // widget, because a widget accepts one active painter at a time.
        p.end();
        IconButton::paintEvent(e);
    }
};

// The exception mode chip: "IP" or "DNS" and a swap icon.
class ModeChip : public QAbstractButton {
public:
    ModeChip() {
        setObjectName(QStringLiteral("customRules.exceptionMode"));
        setCursor(Qt::PointingHandCursor);
        // The width is the start margin, the room for the text, 18 for the icon and 12 at the end.
        // It is worked out once, from the font in force at construction.
        setFixedSize(spacing().compact + textRoom() + 18 + 12, 44);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppTheme& t = AppTheme::current();
        QPainter p(this);
        PaintedTexts texts(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(t.colors.cardBorder, 1));
        p.setBrush(withAlpha(t.colors.primary, t.home.rulesModeChip));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), t.radii.control, t.radii.control);
        const bool rtl = rtlOf(this);
        RowCursor c{this, rtl, spacing().compact};
        p.setFont(labelFont());
        p.setPen(t.colors.primary);
        texts.draw(p, c.take(textRoom(), 0, height()), Qt::AlignCenter, text());
        paintIcon(p, c.take(18, 13, 18), Icon::swap, t.colors.primary, 16);
    }

private:
    static QFont labelFont() { return appFont(textSize().bodySmall, 700); }
    // Room for the wider of the two modes, so the chip keeps its width when the mode switches.
    static int textRoom() {
        const QFont font = labelFont();
        // At least 32, or the wider of the two labels rounded up. Rounding down could leave a
        // label a fraction too narrow: 33.2 needs 34.
        return int(std::ceil(std::max({qreal(32), paintedTextWidth(font, QStringLiteral("IP")),
                                       paintedTextWidth(font, QStringLiteral("DNS"))})));
    }
};

// Adds an empty card to the page and hands back two things: the card, which callers show or hide
// as a whole, and its content layout, which they fill.
QWidget* cardOn(QVBoxLayout* column, QVBoxLayout** content) {
    const int pad = spacing().wide;
    auto* card = new ThemedCard(nullptr, {pad, pad, pad, pad}, {0, 0, 0, 0});
    column->addWidget(card);
    *content = card->contentLayout();
    (*content)->setSpacing(0);
    return card;
}
} // namespace

// The state is held by reference and must outlive the view. The widgets start without parents and
// are adopted as they are put into the layouts below.
CustomRulesView::CustomRulesView(CustomRulesState& state, QWidget* parent)
    : View(parent), m_state(state), m_header(new PageHeader(QStringLiteral("customRules"))),
      m_type(new RuleSelector(QStringLiteral("customRules.type"))),
      m_policy(new RuleSelector(QStringLiteral("customRules.policy"))),
      m_value(new TextField(QStringLiteral("customRules.value"))), m_add(new GradientAddButton),
      m_exceptionRow(new QWidget), m_modeChip(new ModeChip),
      m_exception(new TextField(QStringLiteral("customRules.exception"))),
      m_remoteTitle(plainLabel(nullptr, QStringLiteral("customRules.remoteTitle"), false)),
      m_refresh(new RefreshIconButton), m_url(new TextField(QStringLiteral("customRules.url"))),
      m_addUrl(new PrimaryButton(QString(), 44)) {
    setObjectName(QStringLiteral("customRules"));
    QVBoxLayout* page = pageWithHeader(this, m_header);
    const Spacing& sp = spacing();
    const auto [scroll, body, column] = seeThroughScrollPage(
        {sp.wide, sp.small, sp.wide, AppTheme::current().home.rulesPageFoot}, sp.regular);
    page->addWidget(scroll, 1);

    // The editor.
    QVBoxLayout* editor = nullptr;
    cardOn(column, &editor);
    auto* selectors = new QHBoxLayout;
    selectors->setSpacing(sp.compact);
    // The stretch factors share the width three to two, so of 250 the type gets 150 and the policy
    // 100.
    selectors->addWidget(m_type, 3);
    selectors->addWidget(m_policy, 2);
    editor->addLayout(selectors);
    editor->addSpacing(sp.compact);
    auto* valueRow = new QHBoxLayout;
    valueRow->setSpacing(sp.small);
    valueRow->addWidget(m_value, 1);
    valueRow->addWidget(m_add, 0, Qt::AlignTop);
    editor->addLayout(valueRow);
    auto* exceptionLayout = new QHBoxLayout(m_exceptionRow);
    exceptionLayout->setContentsMargins(0, sp.small, 0, 0);
    exceptionLayout->setSpacing(sp.small);
    exceptionLayout->addWidget(m_modeChip, 0, Qt::AlignTop);
    exceptionLayout->addWidget(m_exception, 1);
    editor->addWidget(m_exceptionRow);

    // The local rules and the DNS exceptions: built again on every change.
    m_localCard = cardOn(column, &m_localRows);
    m_dnsCard = cardOn(column, &m_dnsRows);

    // The remote rule sets.
    QVBoxLayout* remote = nullptr;
    cardOn(column, &remote);
    m_refresh->setObjectName(QStringLiteral("customRules.refresh"));
    QHBoxLayout* remoteHeader = cardHeader(remote, m_remoteTitle);
    remoteHeader->addWidget(m_refresh);
    m_remoteRows = new QVBoxLayout;
    m_remoteRows->setSpacing(sp.small);
    remote->addLayout(m_remoteRows);
    auto* urlRow = new QHBoxLayout;
    urlRow->setSpacing(sp.compact);
    urlRow->addWidget(m_url, 1);
    m_addUrl->setObjectName(QStringLiteral("customRules.addUrl"));
    m_addUrl->setRadius(radii().control);
    m_addUrl->setFixedWidth(84);
    urlRow->addWidget(m_addUrl, 0, Qt::AlignTop);
    remote->addLayout(urlRow);
    column->addStretch(1);

    // The closures below that run tasks hold this pointer and not the view, so a task does not
    // depend on the page still being open.
    CustomRulesState* s = &m_state;
    connect(m_type, &QAbstractButton::clicked, this, &CustomRulesView::pickRuleType);
    connect(m_policy, &QAbstractButton::clicked, this, &CustomRulesView::pickPolicy);
    connect(m_value, &TextField::textChanged, this, [s](const QString& t) { s->setValueText(t); });
    connect(m_exception, &TextField::textChanged, this, [s](const QString& t) { s->setExceptionText(t); });
    connect(m_url, &TextField::textChanged, this, [s](const QString& t) { s->setRemoteUrlText(t); });
    // One handler for the add button and for submitting either entry field, so all three take the
    // same path.
    auto add = [s] { run("add", [s] { return s->onAddEntry(); }); };
    connect(m_add, &QAbstractButton::clicked, this, add);
    connect(m_value, &TextField::submitted, this, add);
    connect(m_exception, &TextField::submitted, this, add);
    connect(m_modeChip, &QAbstractButton::clicked, this, [s] { s->toggleExceptionMode(); });
    connect(m_refresh, &QAbstractButton::clicked, this, [this, s] {
        // A refresh in progress ignores further taps. The loading flag is set in sync() from the
        // state, not here.
        if (!m_refresh->loading())
            run("refresh", [s] { return s->onRefreshRemote(); });
    });
    connect(m_addUrl, &QAbstractButton::clicked, this,
            [s] { run("addUrl", [s] { return s->onAddRemoteUrl(); }); });
    connect(&m_state, &CustomRulesState::changed, this, &CustomRulesView::sync);
    // The state asks for the fields to be emptied through this signal, because sync() leaves typed
    // text alone. The value field is cleared just when the state's own value is empty; the
    // exception field is cleared either way.
    connect(&m_state, &CustomRulesState::entryFieldsCleared, this, [this] {
        if (m_state.valueText().isEmpty())
            m_value->setText(QString());
        m_exception->setText(QString());
    });
    connect(&m_state, &CustomRulesState::remoteUrlFieldCleared, this, [this] { m_url->setText(QString()); });
    // Both calls lead into sync(), so the page shows the state's content before any change is
    // signalled.
    retranslate();
    restyle();
}

// Carries the state into the widgets. It sets hints, errors and visibility but not the text of the
// input fields, so it can run on each keystroke without disturbing the caret.
void CustomRulesView::sync() {
    const S& s = textsFor(this);
    m_type->setText(ruleTypeLabel(m_state.selectedType()));
    m_type->icon = typeIcon(m_state.selectedType());
    // An empty function selects the default primary colour in RuleSelector's painting.
    m_type->iconColor = {};
    m_type->update();
    const QString policy = m_state.selectedPolicy();
    m_policy->setText(policyLabel(policy));
    m_policy->icon = policyIcon(policy);
    // The policy is captured by value, so the colour is looked up when the selector paints and
    // still belongs to the policy shown.
    m_policy->iconColor = [policy] { return policyColor(policy); };
    m_policy->update();
    m_value->setPlaceholder(m_state.valueHint());
    m_value->setError(m_state.valueError());
    // The exception fields apply to direct domain rules and are hidden for the rest. The hidden
    // field keeps its text.
    m_exceptionRow->setVisible(m_state.isDirectDomainRule());
    const bool ip = m_state.exceptionMode() == CustomRulesState::ExceptionMode::ip;
    m_modeChip->setText(ip ? QStringLiteral("IP") : QStringLiteral("DNS"));
    m_exception->setPlaceholder(ip ? s.exceptionHintIp() : s.exceptionHintDns());
    m_exception->setError(m_state.exceptionError());
    m_url->setError(m_state.remoteUrlError());
    m_addUrl->setLoading(m_state.isAddingRemote());
    m_addUrl->setText(s.add());
    // Must follow setText(), as the width depends on the label. 84 is the minimum: a label needing
    // 70 keeps 84, one needing 110 widens the button to 110.
    m_addUrl->setFixedWidth(std::max(84, m_addUrl->labelWidth()));
    m_refresh->setLoading(m_state.isRefreshing());
    // With no remote URL there is nothing to refresh, so the button goes away.
    m_refresh->setVisible(!m_state.remoteUrls().isEmpty());
    rebuildLists();
}

// Throws away the rows of all three lists and builds them again. The handlers capture an index,
// domain or URL by value, so they do not refer to the row or to the local lists made here.
void CustomRulesView::rebuildLists() {
    const S& s = textsFor(this);
    CustomRulesState* st = &m_state;
    const auto bold = [](QLabel* l) {
        styleLabel(l, textSize().callout, 700, AppTheme::current().colors.textA);
    };
    const auto small = [](QLabel* l, QColor c) { styleLabel(l, textSize().footnote, 400, c); };

    // The title row lives in this layout too, so it is cleared and made again along with the
    // rules.
    clearLayout(m_localRows);
    const QStringList local = m_state.localRules();
    // An empty list hides the whole card and not just its rows, so no bare frame remains.
    m_localCard->setVisible(!local.isEmpty());
    if (!local.isEmpty()) {
        auto* title = plainLabel(nullptr, QStringLiteral("customRules.localTitle"), false);
        title->setText(s.localRules());
        bold(title);
        QHBoxLayout* header = cardHeader(m_localRows, title);
        auto* count = new QLabel(s.rulesCount(local.size()));
        small(count, secondary());
        // The count gives way too when the row is short ("3 правила" beside a long title).
        count->setWordWrap(true);
        header->addWidget(count);
        auto* clear = new QPushButton(s.clearAll());
        clear->setObjectName(QStringLiteral("customRules.clearAll"));
        clear->setFlat(true);
        clear->setCursor(Qt::PointingHandCursor);
        clear->setFont(appFont(textSize().footnote, 500));
        QPalette pal = clear->palette();
        pal.setColor(QPalette::ButtonText, swatches().danger);
        clear->setPalette(pal);
        connect(clear, &QAbstractButton::clicked, this,
                [st] { run("clear", [st] { return st->onClearLocalRules(); }); });
        header->addWidget(clear);
        for (int i = 0; i < local.size(); ++i) {
            if (i > 0)
                m_localRows->addWidget(new RowDivider);
            auto* row = new CustomRuleRow(i, local.at(i));
            // Rules are removed by position. Rows are renumbered on each rebuild: once rule 1 of
            // three is gone, the rule that was at 2 gets a row with index 1.
            connect(row->m_delete, &QAbstractButton::clicked, this,
                    [st, i] { run("removeLocal", [st, i] { return st->onRemoveLocalRule(i); }); });
            m_localRows->addWidget(row);
        }
    }

    clearLayout(m_dnsRows);
    const auto hosts = m_state.hosts();
    const auto policies = m_state.policies();
    m_dnsCard->setVisible(!hosts.isEmpty() || !policies.isEmpty());
    if (m_dnsCard->isVisibleTo(this) || !hosts.isEmpty() || !policies.isEmpty()) {
        auto* title = plainLabel(nullptr, QStringLiteral("customRules.dnsTitle"), false);
        title->setText(s.dnsExceptions());
        bold(title);
        QHBoxLayout* header = cardHeader(m_dnsRows, title);
        // One number for both kinds: two fixed addresses and three DNS policies show as 5 entries.
        auto* count = new QLabel(s.entriesCount(int(hosts.size() + policies.size())));
        small(count, secondary());
        header->addWidget(count);
        m_dnsRows->setSpacing(spacing().snug);
        for (int i = 0; i < hosts.size(); ++i) {
            const QString domain = hosts.at(i).first;
            auto* row = new DnsRow(QStringLiteral("customRules.host.%1").arg(i), QStringLiteral("IP"), domain,
                                   hosts.at(i).second);
            // Removed by domain and not by position, as the two kinds are numbered separately from
            // 0 within the same card.
            connect(row->m_delete, &QAbstractButton::clicked, this,
                    [st, domain] { run("removeHost", [st, domain] { return st->onRemoveHost(domain); }); });
            m_dnsRows->addWidget(row);
        }
        for (int i = 0; i < policies.size(); ++i) {
            const QString domain = policies.at(i).first;
            auto* row = new DnsRow(QStringLiteral("customRules.dnsPolicy.%1").arg(i), QStringLiteral("DNS"),
                                   domain, policies.at(i).second);
            connect(row->m_delete, &QAbstractButton::clicked, this, [st, domain] {
                run("removePolicy", [st, domain] { return st->onRemovePolicy(domain); });
            });
            m_dnsRows->addWidget(row);
        }
    }

    clearLayout(m_remoteRows);
    const QStringList urls = m_state.remoteUrls();
    for (int i = 0; i < urls.size(); ++i) {
        const QString url = urls.at(i);
        // A set with no cached content counts as 0 lines, so its row can still be shown and
        // deleted.
        auto* row = new RemoteRow(i, url, int(m_state.cachedRulesFor(url).value_or(QStringList()).size()));
        // Opening and deleting both use the full URL; the row itself kept just the host.
        connect(row, &QAbstractButton::clicked, this,
                [st, url] { run("openViewer", [st, url] { return st->openRuleSetViewer(url); }); });
        connect(row->m_delete, &QAbstractButton::clicked, this,
                [st, url] { run("removeRemote", [st, url] { return st->onRemoveRemoteUrl(url); }); });
        m_remoteRows->addWidget(row);
    }
    if (!urls.isEmpty())
        m_remoteRows->addSpacing(spacing().hair);
}

void CustomRulesView::retranslate() {
    const S& s = textsFor(this);
    m_header->setTitle(s.customRoutingRules());
    m_remoteTitle->setText(s.remoteRulesUrl());
    m_url->setPlaceholder(QStringLiteral("https://example.com/rules.yaml"));
    // The selectors, hints, counts and list titles take their texts during a sync, so a change of
    // language needs one.
    sync();
}

void CustomRulesView::restyle() {
    m_header->restyle();
    styleLabel(m_remoteTitle, textSize().callout, 700, AppTheme::current().colors.textA);
    for (TextField* f : {m_value, m_exception, m_url})
        f->restyle();
    // Labels in the lists receive their colours when they are built, so the new theme reaches them
    // through the rebuild that sync() ends with.
    sync();
    update();
}

// Opens the sheet of match types. It does nothing when the view has no navigator, for example
// before it is placed in one.
void CustomRulesView::pickRuleType() {
    Navigator* nav = Navigator::of(this);
    if (!nav)
        return;
    QList<OptionRow*> rows;
    QPointer<Navigator> guard(nav);
    CustomRulesState* st = &m_state;
    for (const auto& option : ruleTypeOptions()) {
        auto* row =
            new OptionRow(QStringLiteral("customRules.typeSheet.") + option.value, typeIcon(option.value),
                          AppTheme::current().colors.primary, option.value == m_state.selectedType());
        row->setText(ruleTypeLabel(option.value));
        const QString value = option.value;
        // The row is the connection's context, so the handler goes away with the sheet. The choice
        // is stored before the sheet is popped, and the navigator is checked because the sheet may
        // outlast it.
        connect(row, &QAbstractButton::clicked, row, [guard, st, value] {
            st->selectType(value);
            if (guard)
                guard->pop();
        });
        rows.append(row);
    }
    // The task's result is not awaited: the choice reaches the state through the row handlers, and
    // dismissing the sheet without a tap changes nothing.
    QCoro::Task<QVariant> shown = nav->presentSheet(
        optionSheet(QStringLiteral("customRules.typeSheet"), textsFor(this).matchType(), rows),
        QStringLiteral("customRules.typeSheet"));
    Q_UNUSED(shown);
}

// Works like pickRuleType(), except that each option brings its own colour.
void CustomRulesView::pickPolicy() {
    Navigator* nav = Navigator::of(this);
    if (!nav)
        return;
    QList<OptionRow*> rows;
    QPointer<Navigator> guard(nav);
    CustomRulesState* st = &m_state;
    for (const auto& option : policyOptions()) {
        // The selected policy is reduced to its key before the comparison, because the options are
        // listed by key.
        auto* row =
            new OptionRow(QStringLiteral("customRules.policySheet.") + option.value, policyIcon(option.value),
                          option.color, option.value == policyKey(m_state.selectedPolicy()));
        row->setText(policyLabel(option.value));
        const QString value = option.value;
        connect(row, &QAbstractButton::clicked, row, [guard, st, value] {
            st->selectPolicy(value);
            if (guard)
                guard->pop();
        });
        rows.append(row);
    }
    QCoro::Task<QVariant> shown = nav->presentSheet(
        optionSheet(QStringLiteral("customRules.policySheet"), textsFor(this).policy(), rows),
        QStringLiteral("customRules.policySheet"));
    Q_UNUSED(shown);
}

// ---- rule-set viewer

namespace {
// Each line in monospace, wrapped, 1.5 line height, 3 points above and below.
class RuleLineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Measuring and painting share this font. If they used different ones, lines would wrap at
    // other places than the row height allows for.
    static QFont font() { return monoFont(12); }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QFontMetrics fm(font());
        // A view may ask before it has a width; 300 is assumed then, and anything below 40 is
        // raised to 40.
        const int width = std::max(40, option.rect.width() > 0 ? option.rect.width() : 300);
        const QRect bounds =
            fm.boundingRect(QRect(0, 0, width, 100000), Qt::TextWrapAnywhere, index.data().toString());
        // The wrapped height divided by the line spacing gives the number of lines. With both
        // metrics at 16, a height of 48 means 3 lines, and the row becomes 3 × 16 × 1.5 + 6 = 78.
        // An empty line still counts as one.
        const int lines = std::max(1, bounds.height() / std::max(1, fm.lineSpacing()));
        return {width, int(lines * fm.height() * 1.5) + 6};
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        p->save();
        p->setFont(font());
        p->setPen(AppTheme::current().colors.textA);
        const bool rtl = option.direction == Qt::RightToLeft;
        QTextOption text;
        text.setWrapMode(QTextOption::WrapAnywhere);
        text.setAlignment(rtl ? Qt::AlignRight : Qt::AlignLeft);
        // Rule lines keep their left-to-right order even when aligned to the right; otherwise
        // commas and slashes could change places in a right-to-left locale.
        text.setTextDirection(Qt::LeftToRight);
        const QFontMetrics fm(font());
        // A quarter of the font height centres a single line in its row. At height 16 the row is
        // 30 and the text starts at 3 + 4 = 7, which leaves 7 below it.
        const int lead = int(fm.height() * 0.25);
        p->drawText(QRectF(option.rect.adjusted(0, 3 + lead, 0, -3)), index.data().toString(), text);
        p->restore();
    }
};
} // namespace

// The state serves as the list's model as well as the source of title and count. It is not owned
// here and must outlive the view.
RuleSetViewerView::RuleSetViewerView(RuleSetViewerState& state, QWidget* parent)
    : View(parent), m_state(state), m_header(new PageHeader(QStringLiteral("ruleSet"))),
      m_copy(new IconButton(Icon::copy, 16)), m_search(new TextField(QStringLiteral("ruleSet.search"))),
      m_count(new QLabel), m_list(new QListView) {
    setObjectName(QStringLiteral("ruleSet"));
    QVBoxLayout* page = pageWithHeader(this, m_header);
    m_copy->setObjectName(QStringLiteral("ruleSet.copy"));
    m_copy->setFixedSize(36, 36);
    // The background is given as a function, so it can follow the theme without being set again in
    // restyle().
    m_copy->setShape(radii().control, [] {
        const AppTheme& t = AppTheme::current();
        return withAlpha(t.colors.textA, t.home.rulesBadge);
    });
    m_header->addAction(m_copy);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(spacing().wide, spacing().tight, spacing().wide, 0);
    column->setSpacing(spacing().tight);
    column->addWidget(m_search);
    m_count->setObjectName(QStringLiteral("ruleSet.count"));
    column->addWidget(m_count);
    m_list->setObjectName(QStringLiteral("ruleSet.list"));
    // The list shows the model's rows directly, so filtering belongs to the state and no row
    // widgets are built here.
    m_list->setModel(&m_state);
    // setItemDelegate() does not take ownership, so the list is made the delegate's parent to have
    // it deleted.
    m_list->setItemDelegate(new RuleLineDelegate(m_list));
    // Only the lines in view are laid out and painted; large sets stay smooth.
    m_list->setLayoutMode(QListView::Batched);
    m_list->setBatchSize(200);
    // Wrapped lines differ in height. With uniform sizes the view would apply one row's height to
    // the others and cut long rules off.
    m_list->setUniformItemSizes(false);
    m_list->setWordWrap(true);
    // Lays the items out again when the list is resized, since a new width changes where lines
    // wrap.
    m_list->setResizeMode(QListView::Adjust);
    thinScrollBars(m_list);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setFocusPolicy(Qt::NoFocus);
    QPalette pal = m_list->palette();
    // Together with the viewport's auto fill turned off below, this lets the page's background
    // show through the list.
    pal.setColor(QPalette::Base, Qt::transparent);
    m_list->setPalette(pal);
    m_list->viewport()->setAutoFillBackground(false);
    column->addWidget(m_list, 1);
    page->addLayout(column, 1);
    RuleSetViewerState* s = &m_state;
    // Typing goes to the state; its changed signal then updates the count line below, so this
    // handler touches no widget itself.
    connect(m_search, &TextField::textChanged, this, [s](const QString& t) { s->setQuery(t); });
    connect(m_copy, &QAbstractButton::clicked, this, [s] { s->copyAll(); });
    connect(&m_state, &RuleSetViewerState::changed, this, [this] { m_count->setText(m_state.countLine()); });
    retranslate();
    restyle();
}

void RuleSetViewerView::retranslate() {
    m_header->setTitle(m_state.title());
    m_search->setPlaceholder(textsFor(this).searchRules());
    m_count->setText(m_state.countLine());
}

void RuleSetViewerView::restyle() {
    m_header->restyle();
    m_search->restyle();
    styleLabel(m_count, textSize().bodySmall, 400, secondary());
    // The delegate reads the theme's colour while painting, so repainting the viewport is enough
    // and no layout has to be redone.
    m_list->viewport()->update();
    update();
}
