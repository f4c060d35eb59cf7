/*
 * Paints the rows of the node list as rounded tiles: a foldable package info row, an automatic
 * choice row, and node rows with flag, title, badge line and latency. paint reads the state on
 * each call and works from the trailing edge inwards, because the check mark and latency slot
 * decide how much width is left for the title. Elided texts, measured widths, name parts and
 * pixmaps are cached under keys built from what shapes them, so a repaint mostly copies finished
 * work. Two tweens drive repaints: one unfolds the info row, which also changes its sizeHint, the
 * other fades in changed latency labels. Texts that had to be cut are gathered per row and noted
 * on the list widget.
 */
#include "ui/screens/home/NodeRowDelegate.h"

#include "l10n/Localizations.h"
#include "ui/common/Colors.h"
#include "ui/common/CountryFlags.h"
#include "ui/common/NodeLabels.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Palette.h"
#include "ui/kit/Spinner.h"
#include "ui/kit/TextFit.h"
#include "ui/kit/View.h"
#include "ui/screens/home/CountryFlagIcon.h"
#include "ui/state/HomeScreenProvider.h"
#include "ui/state/home/NodeSelectionState.h"
#include "ui/theme/AppTheme.h"

#include <QPainter>
#include <QTextLayout>

namespace nodetile {
QColor fill() {
    const AppTheme& t = AppTheme::current();
    return t.dark ? withAlpha(Qt::white, t.home.darkCardFill) : QColor(Qt::white);
}
QColor border() {
    const AppTheme& t = AppTheme::current();
    return t.dark ? withAlpha(Qt::white, t.home.darkRaisedFill) : withAlpha(Qt::black, t.home.lightTileEdge);
}
// Measures with the painter's current font, so the caller sets font and pen first. Returns false
// when the text was shortened, which callers use to record a cut.
bool drawElided(QPainter& p, const QRectF& box, const QString& text, Qt::Alignment align) {
    const QString shown = QFontMetricsF(p.font()).elidedText(text, Qt::ElideRight, box.width());
    p.drawText(box, align | Qt::AlignVCenter, shown);
    return shown == text;
}
} // namespace nodetile

namespace {
using nodetile::drawElided;
// A negative delay stands for a failed test and reads as the timeout message; 0 is still a real
// result and reads "0ms".
QString latencyText(const S& s, int ms) {
    return ms < 0 ? s.timeout() : QStringLiteral("%1ms").arg(ms);
}

// Whether `text` shows whole in `box` on at most two lines, measured as it is laid out: a line that
// mixes scripts is as tall as the tallest face on it (the Arabic fallback stands half as tall again
// as the Latin face), so two of the font's own line spacings would refuse lines that fit the tile.
bool fitsTwoLines(const QString& text, const QFont& font, const QRectF& box, QPaintDevice* device) {
    // Laid out for the painter's device, so the heights measured here match what drawText produces
    // at that device's resolution.
    QTextLayout layout(text, font, device);
    QTextOption wrap;
    wrap.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(wrap);
    layout.beginLayout();
    int lines = 0;
    qreal height = 0, widest = 0;
    // createLine gives an invalid line once the text is used up. The width has to be set before
    // the height and natural width are read, since it decides where the line breaks.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(box.width());
        ++lines;
        height += line.height();
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    // The width test matters for a single long word: word wrap does not break inside it, so it can
    // stick out of the box even with only one or two lines.
    return lines <= 2 && height <= box.height() && widest <= box.width();
}
// A title that steps down to the small body size, then takes a second line, before it is elided (the
// automatic choice names its node after the label, and some languages' label leaves the name
// little room). A second line starts at `lastPart` (the node's name) where that fits, so the name is
// not split across the lines. Returns whether it was shown whole.
bool drawTitle(QPainter& p, const QRectF& box, const QString& text, Qt::Alignment align,
               const QString& lastPart = {}) {
    // The size set here stays on the painter after the return, so a caller that draws more text
    // has to set its own font again.
    QFont font = p.font();
    if (font.pointSizeF() > textSize().bodySmall) {
        // The lambda answers whether the whole title fits on one line at a given size; the search
        // stays between the current size and the small body size.
        const qreal fitted = fittedTextSize(font.pointSizeF(), textSize().bodySmall, [&](qreal size) {
            QFont at = font;
            at.setPointSizeF(size);
            return QFontMetricsF(at).horizontalAdvance(text) <= box.width();
        });
        if (fitted != font.pointSizeF()) {
            font.setPointSizeF(fitted);
            p.setFont(font);
        }
    }
    if (QFontMetricsF(font).horizontalAdvance(text) > box.width()) {
        const int flags = int(align) | Qt::AlignVCenter | Qt::TextWordWrap;
        // With the title "Auto: Tokyo 1" and the last part "Tokyo 1", at is 6 and the space at 5
        // becomes a line separator, so the name starts the second line. Replacing the space keeps
        // the length unchanged. The test at > 0 covers both a part that is not found (-1) and one
        // that starts the title, where there is no character before it.
        const qsizetype at = lastPart.isEmpty() ? -1 : text.lastIndexOf(lastPart);
        if (at > 0 && text.at(at - 1) == u' ') {
            QString broken = text;
            broken[at - 1] = QChar::LineSeparator;
            if (fitsTwoLines(broken, font, box, p.device())) {
                p.drawText(box, flags, broken);
                return true;
            }
        }
        // The forced break did not fit or does not apply, so the text may wrap at any word
        // boundary, even inside the name.
        if (fitsTwoLines(text, font, box, p.device())) {
            p.drawText(box, flags, text);
            return true;
        }
    }
    // Reached when the title fits on one line, or when even two lines are too small; only in the
    // latter case does the text end in an ellipsis.
    return drawElided(p, box, text, align);
}
} // namespace

// paint draws the latency label through drawText with this same size and weight. The two must stay
// equal, or the slot is measured for a different face than the one drawn.
QFont NodeRowDelegate::latencyFont() {
    return appFont(textSize().bodySmall, 500);
}

QRectF NodeRowDelegate::latencySlot(const QRectF& tile, qreal trailing, const QString& label, bool rtl) {
    // As wide as its label (never narrower than the spinner's slot), up to a third of the tile;
    // a longer label is elided rather than cut.
    return latencySlot(tile, trailing, QFontMetricsF(latencyFont()).horizontalAdvance(label), rtl);
}

// Takes an advance that is already measured, so paint can pass a cached one. trailing is the space
// already used at the tile's end.
QRectF NodeRowDelegate::latencySlot(const QRectF& tile, qreal trailing, qreal labelAdvance, bool rtl) {
    // Rounded up so that a fractional advance does not leave the box slightly too narrow and elide
    // a label that should fit.
    const qreal text = std::ceil(labelAdvance);
    const qreal width =
        std::clamp(text, qreal(kLatencySlot), std::max(qreal(kLatencySlot), tile.width() / 3));
    // For a tile 360 wide, trailing 14 and width 60, x is 286 and the slot spans 286 to 346 from
    // the left. Right to left it spans 14 to 74, the mirror image.
    const qreal x = tile.width() - trailing - width;
    return rtl ? QRectF(tile.right() - x - width, tile.top(), width, tile.height())
               : QRectF(tile.left() + x, tile.top(), width, tile.height());
}

NodeRowDelegate::NodeRowDelegate(NodeSelectionState& state, QObject* parent)
    : QStyledItemDelegate(parent), m_state(state), m_infoOpen(state.ports().expandPackageInfo()),
      m_infoAnim(new Tween(this, 180, easeOutCubic())), m_fade(new Tween(this, 250)) {
    // Puts the tween at its end value straight away, so a row that starts open is drawn open
    // without unfolding first.
    m_infoAnim->setValue(m_infoOpen ? 1 : 0);
    // The list repaints while a label fades in, and once more at the end, when every label that
    // changed is drawn whole.
    const auto repaint = [this] {
        // The parent has to be the item view for the fade to be seen; with another parent the cast
        // gives null and nothing is repainted.
        if (auto* list = qobject_cast<QAbstractItemView*>(this->parent()))
            list->viewport()->update();
    };
    m_fade->onUpdate = [repaint](qreal) { repaint(); };
    m_fade->onFinished = [this, repaint] {
        // Without its time stamp a label counts as fully opaque in labelOpacity, so the closing
        // repaint draws it whole.
        m_labelChangedAt.clear();
        repaint();
    };
}

void NodeRowDelegate::setInfoOpen(bool open, QListView* view) {
    m_infoOpen = open;
    // The callback stays on the tween after this call, so it holds a guarded pointer that turns
    // null if the view is destroyed.
    QPointer<QListView> v(view);
    m_infoAnim->onUpdate = [this, v](qreal) {
        if (v) {
            // sizeHint depends on the animation's progress, so the view must be told at each step
            // to lay out again; a repaint alone would leave the rows below in place. Row 0 is the
            // one announced.
            emit sizeHintChanged(v->model()->index(0, 0));
            v->viewport()->update();
        }
    };
    m_infoAnim->retarget(open ? 1 : 0);
}

qreal NodeRowDelegate::infoProgress() const {
    return m_infoAnim->value();
}

// Not a plain query: it remembers the label last shown for the node and starts the fade when it
// differs. A node seen for the first time is drawn at full opacity, so a freshly opened list does
// not fade in.
qreal NodeRowDelegate::labelOpacity(const QString& node, const QString& label) const {
    const qint64 now = AnimationClock::shared().now();
    auto it = m_shownLabel.find(node);
    if (it == m_shownLabel.end()) {
        m_shownLabel.insert(node, label);
        return 1;
    }
    if (*it != label) {
        *it = label;
        m_labelChangedAt.insert(node, now);
        // Runs on until the latest change has faded in.
        m_fade->start(0, 1);
    }
    const auto at = m_labelChangedAt.constFind(node);
    if (at == m_labelChangedAt.constEnd())
        return 1;
    // A label changed at 1000 ms and painted at 1100 ms gets 100 / 250 = 0.4. The 250 matches the
    // length of m_fade, which keeps the repaints coming for that long.
    return std::clamp(qreal(now - *at) / 250.0, 0.0, 1.0);
}

namespace {
// Past this many entries a pixmap cache starts again (the rows' texts drop their oldest instead).
constexpr int kRowCacheLimit = NodeRowDelegate::kCachedRows;
// Called before an insert, so the cache does not grow past the limit. It empties the whole cache,
// so no reference into it may be held across this call.
template <typename T> void bound(QHash<QString, T>& cache) {
    if (cache.size() >= kRowCacheLimit)
        cache.clear();
}
} // namespace

// The cache owns the result. The reference holds only until the entry is evicted, so use it before
// looking up another name.
const NodeRowDelegate::NameParts& NodeRowDelegate::nameParts(const QString& name) const {
    if (const NameParts* known = m_names.object(name))
        return *known;
    // Rows whose names resolve to the same flag share one drawn pixmap.
    QString flag;
    // An icon path wins over an emoji. When neither is found the flag stays empty, and paint then
    // leaves the flag box blank.
    if (const auto path = CountryFlagResolver::iconPath(name))
        flag = *path;
    else if (const auto emoji = CountryFlagResolver::flagEmoji(name))
        flag = *emoji;
    auto* parts = new NameParts{flag, CountryFlagResolver::stripFlag(name)};
    m_names.insert(name, parts);
    return *parts;
}

// Draws one line, centred vertically in the box, with the pen the caller has set. Returns false
// when the text was elided; an empty text counts as shown whole.
bool NodeRowDelegate::drawText(QPainter& p, const QRectF& box, const QString& text, int size, int weight,
                               Qt::Alignment align) const {
    if (text.isEmpty())
        return true;
    const QFont font = appFont(size, weight);
    // Width is part of the key because it decides where the text is elided. The text comes last,
    // after purely numeric fields, so a slash inside a name cannot make two keys alike.
    const QString key = QStringLiteral("%1/%2/%3/").arg(size).arg(weight).arg(int(box.width())) + text;
    const QStaticText* laid = m_texts.object(key);
    if (!laid) {
        auto* made = new QStaticText(QFontMetricsF(font).elidedText(text, Qt::ElideRight, box.width()));
        // Names come from data, so characters that look like markup must be shown as they are; the
        // default would detect and interpret rich text.
        made->setTextFormat(Qt::PlainText);
        made->setPerformanceHint(QStaticText::AggressiveCaching);
        // Lays the text out in this font now, so that size() below measures the right face.
        // Drawing with another font would force a new layout.
        made->prepare(QTransform(), font);
        m_texts.insert(key, made);
        laid = made;
    }
    const QSizeF size2 = laid->size();
    qreal x = box.left();
    if (align & Qt::AlignRight)
        x = box.right() - size2.width();
    else if (align & Qt::AlignHCenter)
        x = box.center().x() - size2.width() / 2;
    p.setFont(font);
    p.drawStaticText(QPointF(x, box.center().y() - size2.height() / 2), *laid);
    return laid->text() == text;
}

// Clears both the record and the note on the list, so cuts are collected afresh by the rows
// painted next.
void NodeRowDelegate::forgetCuts(QWidget* list) {
    m_cut.clear();
    noteCutText(list, QString());
}

// Keeps one entry per row and rewrites the list's note only when that row's entry changes. An
// uncut row that was never recorded compares empty with empty and returns at once, which is the
// usual case on a repaint.
void NodeRowDelegate::noteCut(const QStyleOptionViewItem& option, const QString& row,
                              const QStringList& cut) const {
    const QString was = m_cut.value(row);
    const QString now = cut.join(QStringLiteral(" | "));
    if (was == now)
        return;
    if (now.isEmpty())
        m_cut.remove(row);
    else
        m_cut.insert(row, now);
    if (auto* widget = const_cast<QWidget*>(option.widget)) {
        // The hash has no fixed order, so the entries are sorted to give the same note for the
        // same set of cuts.
        QStringList all = m_cut.values();
        all.sort();
        noteCutText(widget, all.join(QStringLiteral(" | ")));
    }
}

// The width of the whole text before any eliding. It does not depend on a box, so unlike the key
// in drawText this one has no width.
qreal NodeRowDelegate::textAdvance(const QString& text, int size, int weight) const {
    if (text.isEmpty())
        return 0;
    const QString key = QStringLiteral("%1/%2/").arg(size).arg(weight) + text;
    if (const qreal* known = m_advances.object(key))
        return *known;
    const qreal advance = QFontMetricsF(appFont(size, weight)).horizontalAdvance(text);
    m_advances.insert(key, new qreal(advance));
    return advance;
}

namespace {
// The pixmap kept under `key` (with the painter's device ratio in it), drawn by `draw` into a
// transparent one of `size` the first time.
const QPixmap& cachedPixmap(QHash<QString, QPixmap>& cache, QPainter& p, const QString& key,
                            const QSizeF& size, const std::function<void(QPainter&)>& draw) {
    const qreal ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    // The ratio belongs in the key because a list moved to a screen with another scale needs
    // sharper or smaller pixmaps.
    const QString fullKey = key + QStringLiteral("/%1").arg(ratio);
    auto it = cache.constFind(fullKey);
    if (it == cache.constEnd()) {
        bound(cache);
        // A 24 by 24 box at ratio 2 gets 48 by 48 device pixels. With the ratio set on the pixmap,
        // draw still works in 24 by 24 coordinates.
        QPixmap pixmap((size * ratio).toSize());
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter into(&pixmap);
        draw(into);
        // Painting must end before the pixmap is copied into the cache, as a pixmap should not be
        // shared while a painter is active on it.
        into.end();
        it = cache.insert(fullKey, pixmap);
    }
    // Refers to the entry inside the hash, so it is valid only until the next insert or clear; the
    // callers draw it immediately.
    return *it;
}
} // namespace

void NodeRowDelegate::drawFlag(QPainter& p, const QRectF& box, const QString& flag,
                               const QString& name) const {
    // The key uses the resolved flag instead of the name, so nodes of one country share a pixmap.
    // Only the width is included, which is enough for square boxes like the 24 by 24 one in paint.
    const QString key = flag + QStringLiteral("/%1/%2").arg(box.width()).arg(AppTheme::current().dark);
    p.drawPixmap(box.topLeft(), cachedPixmap(m_flags, p, key, box.size(), [&](QPainter& fp) {
                     CountryFlagIcon::paintFlag(fp, QRectF(QPointF(0, 0), box.size()), name);
                 }));
}

void NodeRowDelegate::drawTile(QPainter& p, const QRectF& tile, const QColor& border,
                               const QColor& fill) const {
    // The colours are written with their alpha, since tiles can differ in opacity alone. Nearly
    // all rows share a size and colours, so few pixmaps are needed.
    const QString key = QStringLiteral("%1/%2/%3/%4")
                            .arg(tile.width())
                            .arg(tile.height())
                            .arg(border.name(QColor::HexArgb))
                            .arg(fill.name(QColor::HexArgb));
    p.drawPixmap(tile.topLeft(), cachedPixmap(m_tiles, p, key, tile.size(), [&](QPainter& tp) {
                     tp.setRenderHint(QPainter::Antialiasing);
                     tp.setPen(QPen(border, 1));
                     tp.setBrush(fill);
                     // The half-point inset keeps the one-point border inside the pixmap; centred
                     // on the edge itself, its outer half would be cut off.
                     tp.drawRoundedRect(QRectF(QPointF(0, 0), tile.size()).adjusted(0.5, 0.5, -0.5, -0.5),
                                        radii().tile, radii().tile);
                 }));
}

// One turn per second, taken from the shared clock so that all spinners turn in step: 1250 ms
// gives 0.25.
qreal NodeRowDelegate::spinnerPhase() const {
    return qreal(AnimationClock::shared().now() % 1000) / 1000.0;
}

// Also true during a batch test in which each visible row already has its result, so it can hold
// while no spinner is drawn.
bool NodeRowDelegate::anySpinner() const {
    return m_state.isBatchTesting() || !m_state.testingNodes().isEmpty();
}

QSize NodeRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = m_state.model();
    const int w = option.rect.width();
    if (model->kindAt(index.row()) == NodeListModel::RowKind::packageInfo) {
        // The unfolded part is scaled by the tween's progress, so the rows below slide along with
        // it; at 0 only the header's height remains.
        const qreal body = (model->infoEntries().size() * kInfoRowHeight + 9) * infoProgress();
        return {w, kInfoHeaderHeight + int(body) + 8};
    }
    return {w, kTileHeight + 8};
}

// Each return path has to restore the painter, because the view uses the same one for the next
// row.
void NodeRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    QPainter& p = *painter;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const S& s = currentMessages();
    const bool rtl = option.direction == Qt::RightToLeft;
    const NodeListModel* model = m_state.model();
    const QRectF tile =
        QRectF(option.rect).adjusted(spacing().wide, spacing().tight, -spacing().wide, -spacing().tight);
    const QColor primary = palette::primary();
    const QHash<QString, int> delays = m_state.displayedDelays();
    const auto kind = model->kindAt(index.row());
    // Left-to-right boxes are mirrored inside the tile for right to left.
    const auto place = [&](qreal x, qreal y, qreal w, qreal h) {
        // Only x is mirrored, and it counts from the tile's leading edge; y is absolute. With x 14
        // and w 24, the box ends 14 before the right edge when right to left.
        return rtl ? QRectF(tile.right() - x - w, y, w, h) : QRectF(tile.left() + x, y, w, h);
    };
    // The latency label is in the latency font (12, medium), laid out and measured once per text.
    const auto latencyLabel = [&](const QString& node) {
        const auto it = delays.constFind(node);
        // Without a result the empty label measures 0, and latencySlot falls back to its minimum
        // width, which leaves room for the spinner.
        return it == delays.constEnd() ? QString() : latencyText(s, *it);
    };
    // What this row had to cut of its texts (the title and the latency label are meant to be read
    // whole), noted on the list for the layout checks.
    QStringList cut;
    const auto latency = [&](const QString& node, const QRectF& box) {
        const auto it = delays.constFind(node);
        if (it == delays.constEnd())
            return;
        const QString label = latencyText(s, *it);
        p.setOpacity(labelOpacity(node, label));
        p.setPen(nodelist::latencyColor(*it));
        if (!drawText(p, box, label, textSize().bodySmall, 500, rtl ? Qt::AlignLeft : Qt::AlignRight))
            cut << label;
        // Opacity is painter state, so it is reset here or everything drawn later in the row would
        // fade too.
        p.setOpacity(1);
    };

    if (kind == NodeListModel::RowKind::packageInfo) {
        p.setPen(QPen(nodetile::border(), 1));
        p.setBrush(nodetile::fill());
        p.drawRoundedRect(tile.adjusted(0.5, 0.5, -0.5, -0.5), radii().tile, radii().tile);
        paintIcon(p, place(14, tile.top() + 15, 22, 22), Icon::packageInfo, primary, 20);
        p.setFont(appFont(textSize().bodyMedium, 600));
        p.setPen(palette::mainText());
        if (!drawElided(p, place(46, tile.top(), tile.width() - 90, kInfoHeaderHeight - 8),
                        s.subscriptionInfoShort(), rtl ? Qt::AlignRight : Qt::AlignLeft))
            cut << s.subscriptionInfoShort();
        // The control character in front keeps this row's key apart from the node rows, which are
        // keyed by node name.
        noteCut(option, QStringLiteral("\001info"), cut);
        const QRectF arrow = place(tile.width() - 36, tile.top() + 15, 22, 22);
        p.save();
        // Moves the origin to the arrow's centre and back, so it turns in place: half-way open is
        // 90 degrees, fully open 180.
        p.translate(arrow.center());
        p.rotate(180 * infoProgress());
        p.translate(-arrow.center());
        paintIcon(p, arrow, Icon::expandMore, palette::greyText(0.54), 20);
        p.restore();
        if (infoProgress() > 0) {
            // The entries are drawn at their final places and the clip hides those beyond the
            // growing tile, so the list is uncovered instead of moving. The restore at the end of
            // this branch lifts the clip.
            p.setClipRect(tile.adjusted(0, kInfoHeaderHeight - 8, 0, 0));
            const qreal top = tile.top() + kInfoHeaderHeight - 4;
            p.setPen(QPen(nodetile::border(), 1));
            p.drawLine(QPointF(tile.left() + 14, top), QPointF(tile.right() - 14, top));
            p.setFont(appFont(textSize().bodySmall, 400));
            for (int i = 0; i < model->infoEntries().size(); ++i) {
                const qreal y = top + 5 + i * kInfoRowHeight;
                p.setPen(Qt::NoPen);
                p.setBrush(primary);
                p.drawEllipse(place(18, y + kInfoRowHeight / 2.0 - 2, 4, 4));
                p.setPen(palette::greyText(0.54));
                // The result is ignored on purpose of the record: long entries may be elided here
                // without being noted as cuts.
                drawElided(p, place(32, y, tile.width() - 46, kInfoRowHeight),
                           CountryFlagResolver::stripFlag(model->infoEntries()[i].name),
                           rtl ? Qt::AlignRight : Qt::AlignLeft);
            }
        }
        p.restore();
        return;
    }

    const bool isAuto = kind == NodeListModel::RowKind::autoSelect;
    const ProxyNode* node = isAuto ? nullptr : model->nodeAt(index.row());
    const QString name = isAuto ? NodeSelectionState::kAutoSelect : (node ? node->name : QString());
    const bool selected = m_state.selectedNode() == name;
    const HomeStyle& hs = AppTheme::current().home;
    drawTile(p, tile, selected ? withAlpha(primary, hs.chosenEdge) : nodetile::border(),
             selected ? withAlpha(primary, AppTheme::current().dark ? hs.darkChosenTile : hs.lightChosenTile)
                      : nodetile::fill());

    // Trailing: the check mark, then the latency slot before it.
    qreal trailing = 14;
    if (selected) {
        paintIcon(p, place(tile.width() - 34, tile.center().y() - 10, 20, 20), Icon::check, primary, 20);
        // The check mark is 20 wide and ends 14 from the edge; 26 adds a gap of 6 before the
        // latency slot.
        trailing += 26;
    }
    const std::optional<QString> autoNode = isAuto ? m_state.autoSelectedNode() : std::nullopt;
    const QRectF slot = latencySlot(
        tile, trailing,
        textAdvance(latencyLabel(isAuto ? autoNode.value_or(QString()) : name), textSize().bodySmall, 500),
        rtl);
    // The slot is reserved even when it stays blank. Selected, with a slot of 60, trailing becomes
    // 14 + 26 + 60 + 4 = 104, which leaves a 360 wide tile 360 - 48 - 104 = 208 for the title.
    trailing += slot.width() + 4;

    if (isAuto) {
        paintIcon(p, place(14, tile.center().y() - 12, 24, 24), Icon::autoAwesome, primary, 22);
        const QString title = autoNode ? s.autoSelectResult(*autoNode) : s.autoSelectFetching();
        p.setFont(appFont(textSize().bodyMedium, selected ? 700 : 500));
        p.setPen(selected ? primary : palette::mainText());
        if (!drawTitle(p, place(48, tile.top(), tile.width() - 48 - trailing, tile.height()), title,
                       rtl ? Qt::AlignRight : Qt::AlignLeft, autoNode.value_or(QString())))
            cut << title;
        // Shows the delay of the node picked automatically. The fade is tracked by node name, so
        // this row and that node's own row share it.
        if (autoNode)
            latency(*autoNode, slot);
        noteCut(option, QStringLiteral("\001auto"), cut);
        p.restore();
        return;
    }
    // A row without a node keeps its bare tile and gets no contents.
    if (!node) {
        p.restore();
        return;
    }

    const QRectF flagBox = place(14, tile.center().y() - 12, 24, 24);
    // The flag the home card shows: the country's icon from the name, else its emoji, else the box
    // stays empty.
    const NameParts& parts = nameParts(node->name);
    if (!parts.flag.isEmpty())
        drawFlag(p, flagBox, parts.flag, node->name);

    QString badge =
        m_state.ports().showNodeType() && !node->type.isEmpty() ? protocolBadge(node->type) : QString();
    const bool showRate = m_state.ports().showNodeRate() && node->rate.has_value();
    const bool subtitle = !badge.isEmpty() || showRate;
    const qreal textLeft = 48, textWidth = tile.width() - textLeft - trailing;
    // With a second line the name takes 11 to 33 from the tile's top and the badge line follows
    // from 33 to 49; otherwise the name is centred in the full height.
    const qreal nameTop = subtitle ? tile.top() + 11 : tile.top();
    const qreal nameHeight = subtitle ? 22 : tile.height();
    p.setPen(selected ? primary : palette::mainText());
    if (!drawText(p, place(textLeft, nameTop, textWidth, nameHeight), parts.title, 14, selected ? 700 : 500,
                  rtl ? Qt::AlignRight : Qt::AlignLeft))
        cut << parts.title;
    if (subtitle) {
        // The badge and rate line (10, medium), from the same caches as the title.
        QString head = badge;
        if (showRate && !badge.isEmpty())
            head += QStringLiteral(" · ");
        const QString rate = showRate ? nodelist::rateText(*node->rate) : QString();
        const qreal headWidth = textAdvance(head, textSize().tiny, 500),
                    rateWidth = textAdvance(rate, textSize().tiny, 500);
        const QRectF line = place(textLeft, tile.top() + 33, textWidth, 16);
        p.setPen(palette::greyText(0.54));
        if (rtl) {
            // Right to left the pieces run from the right edge: badge, separator, then the rate.
            qreal right = line.right();
            const auto piece = [&](const QString& text, const QColor& colour) {
                // Each piece gets at most what is left of the line. Once nothing is left, later
                // pieces are dropped; a piece that fits only partly is elided by drawText.
                const qreal w = std::min(textAdvance(text, textSize().tiny, 500), right - line.left());
                if (w <= 0)
                    return;
                p.setPen(colour);
                drawText(p, QRectF(right - w, line.top(), w, line.height()), text, textSize().tiny, 500,
                         Qt::AlignLeft);
                right -= w;
            };
            piece(badge, palette::greyText(0.54));
            if (showRate && !badge.isEmpty())
                piece(QStringLiteral(" · "), palette::greyText(0.54));
            if (showRate)
                piece(rate, nodelist::rateColor(*node->rate, palette::greyText(0.54)));
        } else {
            drawText(p, line, head, textSize().tiny, 500, Qt::AlignLeft);
            // The rate is left out when it does not fit whole beside the badge, so a shortened
            // number cannot be misread.
            if (headWidth + rateWidth <= textWidth) {
                // The fallback 1 avoids reading an absent rate; the text is then empty and
                // drawText draws nothing.
                p.setPen(nodelist::rateColor(showRate ? *node->rate : 1, palette::greyText(0.54)));
                drawText(p, line.adjusted(headWidth, 0, 0, 0), rate, textSize().tiny, 500, Qt::AlignLeft);
            }
        }
    }

    const bool single = m_state.testingNodes().contains(node->name);
    const bool hasDelay = delays.contains(node->name);
    // The spinner sits at the slot's outer end, where the label's edge will be once the result
    // arrives.
    const QRectF spin(rtl ? slot.left() : slot.right() - 16, slot.center().y() - 8, 16, 16);
    // A node tested on its own shows the spinner even over an older result. In a batch test, only
    // nodes without a result spin, so finished ones show their delay while the rest go on.
    if (single)
        paintSpinnerArc(p, spin, 2, swatches().orange, spinnerPhase());
    else if (m_state.isBatchTesting() && !hasDelay)
        paintSpinnerArc(p, spin, 2, palette::greyText(0.54), spinnerPhase());
    else if (hasDelay)
        latency(node->name, slot);
    noteCut(option, node->name, cut);
    p.restore();
}
