#include "ui/screens/home/NodeSelectionView.h"
#include "ui/kit/PaintedText.h"
#include "ui/kit/Palette.h"
#include "ui/kit/TextFit.h"

#include "base/Async.h"
#include "core/ProxyService.h"
#include "l10n/Localizations.h"
#include "ui/common/Colors.h"
#include "ui/common/CountryFlags.h"
#include "ui/common/NodeLabels.h"
#include "ui/common/ScreenTasks.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Overlay.h"
#include "ui/kit/Spinner.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/home/ConnectionSettingsCard.h"
#include "ui/screens/home/CountryFlagIcon.h"
#include "ui/state/HomeScreenProvider.h"
#include "ui/state/home/NodeSelectionState.h"
#include "ui/theme/AppTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>

#include <functional>

namespace {
const ScreenTasks run{QStringLiteral("[NodeSelection]")};
QColor tileFill() {
    const AppTheme& t = AppTheme::current();
    return t.dark ? withAlpha(Qt::white, t.home.darkCardFill) : QColor(Qt::white);
}
QColor tileBorder() {
    const AppTheme& t = AppTheme::current();
    return t.dark ? withAlpha(Qt::white, t.home.darkRaisedFill) : withAlpha(Qt::black, t.home.lightTileEdge);
}
// The page's background: the theme's base with a hint of the primary colour.
QColor pageFill() {
    const AppTheme& t = AppTheme::current();
    const QColor base =
        t.dark ? t.configured(&ThemeConfig::darkBackground) : t.configured(&ThemeConfig::lightBackground);
    const QColor primary = palette::primary();
    QColor fill;
    fill.setRgbF(base.redF() * 0.97 + primary.redF() * 0.03, base.greenF() * 0.97 + primary.greenF() * 0.03,
                 base.blueF() * 0.97 + primary.blueF() * 0.03);
    return fill;
}

QString latencyText(const S& s, int ms) {
    return ms < 0 ? s.timeout() : QStringLiteral("%1ms").arg(ms);
}

// Returns whether the text was shown whole.
bool drawElided(QPainter& p, const QRectF& box, const QString& text, Qt::Alignment align) {
    const QString shown = QFontMetricsF(p.font()).elidedText(text, Qt::ElideRight, box.width());
    p.drawText(box, align | Qt::AlignVCenter, shown);
    return shown == text;
}
// Whether `text` shows whole in `box` on at most two lines, measured as it is laid out: a line that
// mixes scripts is as tall as the tallest face on it (the Arabic fallback stands half as tall again
// as the Latin face), so two of the font's own line spacings would refuse lines that fit the tile.
bool fitsTwoLines(const QString& text, const QFont& font, const QRectF& box, QPaintDevice* device) {
    QTextLayout layout(text, font, device);
    QTextOption wrap;
    wrap.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(wrap);
    layout.beginLayout();
    int lines = 0;
    qreal height = 0, widest = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(box.width());
        ++lines;
        height += line.height();
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    return lines <= 2 && height <= box.height() && widest <= box.width();
}
// A title that steps down to the small body size, then takes a second line, before it is elided (the
// automatic choice names its node after the label, and some languages' label leaves the name
// little room). A second line starts at `lastPart` (the node's name) where that fits, so the name is
// not split across the lines. Returns whether it was shown whole.
bool drawTitle(QPainter& p, const QRectF& box, const QString& text, Qt::Alignment align,
               const QString& lastPart = {}) {
    QFont font = p.font();
    if (font.pointSizeF() > textSize().bodySmall) {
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
        const qsizetype at = lastPart.isEmpty() ? -1 : text.lastIndexOf(lastPart);
        if (at > 0 && text.at(at - 1) == u' ') {
            QString broken = text;
            broken[at - 1] = QChar::LineSeparator;
            if (fitsTwoLines(broken, font, box, p.device())) {
                p.drawText(box, flags, broken);
                return true;
            }
        }
        if (fitsTwoLines(text, font, box, p.device())) {
            p.drawText(box, flags, text);
            return true;
        }
    }
    return drawElided(p, box, text, align);
}
} // namespace

QFont NodeRowDelegate::latencyFont() {
    return appFont(textSize().bodySmall, 500);
}

QRectF NodeRowDelegate::latencySlot(const QRectF& tile, qreal trailing, const QString& label, bool rtl) {
    // As wide as its label (never narrower than the spinner's slot), up to a third of the tile;
    // a longer label is elided rather than cut.
    return latencySlot(tile, trailing, QFontMetricsF(latencyFont()).horizontalAdvance(label), rtl);
}

QRectF NodeRowDelegate::latencySlot(const QRectF& tile, qreal trailing, qreal labelAdvance, bool rtl) {
    const qreal text = std::ceil(labelAdvance);
    const qreal width =
        std::clamp(text, qreal(kLatencySlot), std::max(qreal(kLatencySlot), tile.width() / 3));
    const qreal x = tile.width() - trailing - width;
    return rtl ? QRectF(tile.right() - x - width, tile.top(), width, tile.height())
               : QRectF(tile.left() + x, tile.top(), width, tile.height());
}

NodeRowDelegate::NodeRowDelegate(NodeSelectionState& state, QObject* parent)
    : QStyledItemDelegate(parent), m_state(state), m_infoOpen(state.ports().expandPackageInfo()),
      m_infoAnim(new Tween(this, 180, easeOutCubic())), m_fade(new Tween(this, 250)) {
    m_infoAnim->setValue(m_infoOpen ? 1 : 0);
    // The list repaints while a label fades in, and once more at the end, when every label that
    // changed is drawn whole.
    const auto repaint = [this] {
        if (auto* list = qobject_cast<QAbstractItemView*>(this->parent()))
            list->viewport()->update();
    };
    m_fade->onUpdate = [repaint](qreal) { repaint(); };
    m_fade->onFinished = [this, repaint] {
        m_labelChangedAt.clear();
        repaint();
    };
}

void NodeRowDelegate::setInfoOpen(bool open, QListView* view) {
    m_infoOpen = open;
    QPointer<QListView> v(view);
    m_infoAnim->onUpdate = [this, v](qreal) {
        if (v) {
            emit sizeHintChanged(v->model()->index(0, 0));
            v->viewport()->update();
        }
    };
    m_infoAnim->retarget(open ? 1 : 0);
}

qreal NodeRowDelegate::infoProgress() const {
    return m_infoAnim->value();
}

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
    return std::clamp(qreal(now - *at) / 250.0, 0.0, 1.0);
}

namespace {
// Past this many entries a pixmap cache starts again (the rows' texts drop their oldest instead).
constexpr int kRowCacheLimit = NodeRowDelegate::kCachedRows;
template <typename T> void bound(QHash<QString, T>& cache) {
    if (cache.size() >= kRowCacheLimit)
        cache.clear();
}
} // namespace

const NodeRowDelegate::NameParts& NodeRowDelegate::nameParts(const QString& name) const {
    if (const NameParts* known = m_names.object(name))
        return *known;
    // Rows whose names resolve to the same flag share one drawn pixmap.
    QString flag;
    if (const auto path = CountryFlagResolver::iconPath(name))
        flag = *path;
    else if (const auto emoji = CountryFlagResolver::flagEmoji(name))
        flag = *emoji;
    auto* parts = new NameParts{flag, CountryFlagResolver::stripFlag(name)};
    m_names.insert(name, parts);
    return *parts;
}

bool NodeRowDelegate::drawText(QPainter& p, const QRectF& box, const QString& text, int size, int weight,
                               Qt::Alignment align) const {
    if (text.isEmpty())
        return true;
    const QFont font = appFont(size, weight);
    const QString key = QStringLiteral("%1/%2/%3/").arg(size).arg(weight).arg(int(box.width())) + text;
    const QStaticText* laid = m_texts.object(key);
    if (!laid) {
        auto* made = new QStaticText(QFontMetricsF(font).elidedText(text, Qt::ElideRight, box.width()));
        made->setTextFormat(Qt::PlainText);
        made->setPerformanceHint(QStaticText::AggressiveCaching);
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

void NodeRowDelegate::forgetCuts(QWidget* list) {
    m_cut.clear();
    noteCutText(list, QString());
}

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
        QStringList all = m_cut.values();
        all.sort();
        noteCutText(widget, all.join(QStringLiteral(" | ")));
    }
}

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
    const QString fullKey = key + QStringLiteral("/%1").arg(ratio);
    auto it = cache.constFind(fullKey);
    if (it == cache.constEnd()) {
        bound(cache);
        QPixmap pixmap((size * ratio).toSize());
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter into(&pixmap);
        draw(into);
        into.end();
        it = cache.insert(fullKey, pixmap);
    }
    return *it;
}
} // namespace

void NodeRowDelegate::drawFlag(QPainter& p, const QRectF& box, const QString& flag,
                               const QString& name) const {
    const QString key = flag + QStringLiteral("/%1/%2").arg(box.width()).arg(AppTheme::current().dark);
    p.drawPixmap(box.topLeft(), cachedPixmap(m_flags, p, key, box.size(), [&](QPainter& fp) {
                     CountryFlagIcon::paintFlag(fp, QRectF(QPointF(0, 0), box.size()), name);
                 }));
}

void NodeRowDelegate::drawTile(QPainter& p, const QRectF& tile, const QColor& border,
                               const QColor& fill) const {
    const QString key = QStringLiteral("%1/%2/%3/%4")
                            .arg(tile.width())
                            .arg(tile.height())
                            .arg(border.name(QColor::HexArgb))
                            .arg(fill.name(QColor::HexArgb));
    p.drawPixmap(tile.topLeft(), cachedPixmap(m_tiles, p, key, tile.size(), [&](QPainter& tp) {
                     tp.setRenderHint(QPainter::Antialiasing);
                     tp.setPen(QPen(border, 1));
                     tp.setBrush(fill);
                     tp.drawRoundedRect(QRectF(QPointF(0, 0), tile.size()).adjusted(0.5, 0.5, -0.5, -0.5),
                                        radii().tile, radii().tile);
                 }));
}

qreal NodeRowDelegate::spinnerPhase() const {
    return qreal(AnimationClock::shared().now() % 1000) / 1000.0;
}

bool NodeRowDelegate::anySpinner() const {
    return m_state.isBatchTesting() || !m_state.testingNodes().isEmpty();
}

QSize NodeRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = m_state.model();
    const int w = option.rect.width();
    if (model->kindAt(index.row()) == NodeListModel::RowKind::packageInfo) {
        const qreal body = (model->infoEntries().size() * kInfoRowHeight + 9) * infoProgress();
        return {w, kInfoHeaderHeight + int(body) + 8};
    }
    return {w, kTileHeight + 8};
}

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
        return rtl ? QRectF(tile.right() - x - w, y, w, h) : QRectF(tile.left() + x, y, w, h);
    };
    // The latency label is in the latency font (12, medium), laid out and measured once per text.
    const auto latencyLabel = [&](const QString& node) {
        const auto it = delays.constFind(node);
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
        p.setOpacity(1);
    };

    if (kind == NodeListModel::RowKind::packageInfo) {
        p.setPen(QPen(tileBorder(), 1));
        p.setBrush(tileFill());
        p.drawRoundedRect(tile.adjusted(0.5, 0.5, -0.5, -0.5), radii().tile, radii().tile);
        paintIcon(p, place(14, tile.top() + 15, 22, 22), Icon::packageInfo, primary, 20);
        p.setFont(appFont(textSize().bodyMedium, 600));
        p.setPen(palette::mainText());
        if (!drawElided(p, place(46, tile.top(), tile.width() - 90, kInfoHeaderHeight - 8),
                        s.subscriptionInfoShort(), rtl ? Qt::AlignRight : Qt::AlignLeft))
            cut << s.subscriptionInfoShort();
        noteCut(option, QStringLiteral("\001info"), cut);
        const QRectF arrow = place(tile.width() - 36, tile.top() + 15, 22, 22);
        p.save();
        p.translate(arrow.center());
        p.rotate(180 * infoProgress());
        p.translate(-arrow.center());
        paintIcon(p, arrow, Icon::expandMore, palette::greyText(0.54), 20);
        p.restore();
        if (infoProgress() > 0) {
            p.setClipRect(tile.adjusted(0, kInfoHeaderHeight - 8, 0, 0));
            const qreal top = tile.top() + kInfoHeaderHeight - 4;
            p.setPen(QPen(tileBorder(), 1));
            p.drawLine(QPointF(tile.left() + 14, top), QPointF(tile.right() - 14, top));
            p.setFont(appFont(textSize().bodySmall, 400));
            for (int i = 0; i < model->infoEntries().size(); ++i) {
                const qreal y = top + 5 + i * kInfoRowHeight;
                p.setPen(Qt::NoPen);
                p.setBrush(primary);
                p.drawEllipse(place(18, y + kInfoRowHeight / 2.0 - 2, 4, 4));
                p.setPen(palette::greyText(0.54));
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
    drawTile(p, tile, selected ? withAlpha(primary, hs.chosenEdge) : tileBorder(),
             selected ? withAlpha(primary, AppTheme::current().dark ? hs.darkChosenTile : hs.lightChosenTile)
                      : tileFill());

    // Trailing: the check mark, then the latency slot before it.
    qreal trailing = 14;
    if (selected) {
        paintIcon(p, place(tile.width() - 34, tile.center().y() - 10, 20, 20), Icon::check, primary, 20);
        trailing += 26;
    }
    const std::optional<QString> autoNode = isAuto ? m_state.autoSelectedNode() : std::nullopt;
    const QRectF slot = latencySlot(
        tile, trailing,
        textAdvance(latencyLabel(isAuto ? autoNode.value_or(QString()) : name), textSize().bodySmall, 500),
        rtl);
    trailing += slot.width() + 4;

    if (isAuto) {
        paintIcon(p, place(14, tile.center().y() - 12, 24, 24), Icon::autoAwesome, primary, 22);
        const QString title = autoNode ? s.autoSelectResult(*autoNode) : s.autoSelectFetching();
        p.setFont(appFont(textSize().bodyMedium, selected ? 700 : 500));
        p.setPen(selected ? primary : palette::mainText());
        if (!drawTitle(p, place(48, tile.top(), tile.width() - 48 - trailing, tile.height()), title,
                       rtl ? Qt::AlignRight : Qt::AlignLeft, autoNode.value_or(QString())))
            cut << title;
        if (autoNode)
            latency(*autoNode, slot);
        noteCut(option, QStringLiteral("\001auto"), cut);
        p.restore();
        return;
    }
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
            if (headWidth + rateWidth <= textWidth) {
                p.setPen(nodelist::rateColor(showRate ? *node->rate : 1, palette::greyText(0.54)));
                drawText(p, line.adjusted(headWidth, 0, 0, 0), rate, textSize().tiny, 500, Qt::AlignLeft);
            }
        }
    }

    const bool single = m_state.testingNodes().contains(node->name);
    const bool hasDelay = delays.contains(node->name);
    const QRectF spin(rtl ? slot.left() : slot.right() - 16, slot.center().y() - 8, 16, 16);
    if (single)
        paintSpinnerArc(p, spin, 2, swatches().orange, spinnerPhase());
    else if (m_state.isBatchTesting() && !hasDelay)
        paintSpinnerArc(p, spin, 2, palette::greyText(0.54), spinnerPhase());
    else if (hasDelay)
        latency(node->name, slot);
    noteCut(option, node->name, cut);
    p.restore();
}

NodeListView::NodeListView(NodeSelectionState& state, QWidget* parent)
    : QListView(parent), m_state(state), m_delegate(new NodeRowDelegate(state, this)),
      m_spin(new Tween(this, 1000)), m_longPress(new KitTimer(this)) {
    setObjectName(QStringLiteral("nodes.list"));
    setModel(state.model());
    setItemDelegate(m_delegate);
    // A refresh replaces the rows: the cuts of rows that left must not outlive them.
    connect(state.model(), &QAbstractItemModel::modelReset, this, [this] { m_delegate->forgetCuts(this); });
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::NoSelection);
    setMouseTracking(false);
    setUniformItemSizes(false);
    // One pass over every row: a row's size is a constant or the information card's, so 10,000 rows
    // lay out in about a millisecond. A batched layout leaves the rows past its last batch without
    // a place (a tap there finds no row) and starts again from the top on each new layout.
    setLayoutMode(QListView::SinglePass);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    // A thin bar in the rows' margin in place of the platform's bar with arrows.
    verticalScrollBar()->setStyleSheet(
        QStringLiteral(
            "QScrollBar:vertical { width: 6px; background: transparent; margin: %2px 0; }"
            "QScrollBar::handle:vertical { background: %1; border-radius: %3px; min-height: 28px; }"
            "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
            "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
            .arg(cssColor(withAlpha(swatches().grey550, AppTheme::current().home.scrollHandle)))
            .arg(::spacing().hair)
            .arg(radii().hairline));
    m_spin->setLooping(true);
    m_spin->onUpdate = [this](qreal) {
        if (m_delegate->anySpinner())
            viewport()->update();
        else
            m_spin->stop();
    };
    connect(&state, &NodeSelectionState::changed, this, [this] {
        if (m_delegate->anySpinner() && !m_spin->running())
            m_spin->start(0, 1);
        viewport()->update();
    });
}

void NodeListView::activateRow(int row) {
    NodeListModel* model = m_state.model();
    switch (model->kindAt(row)) {
    case NodeListModel::RowKind::packageInfo:
        m_delegate->setInfoOpen(!m_delegate->infoOpen(), this);
        return;
    case NodeListModel::RowKind::autoSelect:
        run("选择节点", [s = &m_state] { return s->handleNodeSelected(NodeSelectionState::kAutoSelect); });
        return;
    case NodeListModel::RowKind::node:
        if (const ProxyNode* n = model->nodeAt(row)) {
            const QString name = n->name;
            run("选择节点", [s = &m_state, name] { return s->handleNodeSelected(name); });
        }
        return;
    }
}

void NodeListView::testRow(int row) {
    if (const ProxyNode* n = m_state.model()->nodeAt(row))
        m_state.testNode(n->name);
}

void NodeListView::wheelEvent(QWheelEvent* e) {
    if (verticalScrollBar()->value() == 0 && e->angleDelta().y() > 0) {
        m_pulled += e->angleDelta().y() / 2;
        if (m_pulled >= 64) {
            m_pulled = 0;
            emit refreshRequested();
        }
    } else {
        m_pulled = 0;
    }
    QListView::wheelEvent(e);
}

void NodeListView::mousePressEvent(QMouseEvent* e) {
    m_longPressed = false;
    m_pressedRow = e->button() == Qt::LeftButton ? indexAt(e->position().toPoint()).row() : -1;
    if (m_pressedRow >= 0) {
        const int row = m_pressedRow;
        m_longPress->start(500, [this, row] {
            m_longPressed = true;
            testRow(row);
        });
    }
    QListView::mousePressEvent(e);
}

void NodeListView::mouseReleaseEvent(QMouseEvent* e) {
    m_longPress->cancel();
    const int row = indexAt(e->position().toPoint()).row();
    if (e->button() == Qt::LeftButton && !m_longPressed && row >= 0 && row == m_pressedRow)
        activateRow(row);
    m_pressedRow = -1;
    QListView::mouseReleaseEvent(e);
}

void NodeListView::contextMenuEvent(QContextMenuEvent* e) {
    const int row = indexAt(e->pos()).row();
    if (row >= 0)
        testRow(row);
}

namespace {
// One group: its header with the current choice, and its members while open.
class ProxyGroupCard : public QWidget {
public:
    static constexpr int kHeader = 40, kMember = 32, kMaxMembers = 200;
    ProxyGroupCard(NodeSelectionState& state, const ProxyGroupRecord& record, bool open, QWidget* parent)
        : QWidget(parent), m_state(state), m_record(record), m_open(open) {
        setObjectName(QStringLiteral("nodes.group.") + record.name);
        setCursor(Qt::PointingHandCursor);
        const int members = open ? std::min<int>(kMaxMembers, int(record.all.size()) * kMember) : 0;
        setFixedHeight(kHeader + members + (open ? 6 : 0));
        if (open) {
            m_members = new QScrollArea(this);
            m_members->setFrameShape(QFrame::NoFrame);
            m_members->setGeometry(0, kHeader, width(), members);
            m_members->setWidgetResizable(true);
            m_members->setStyleSheet(
                QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
            auto* list = new MemberList(*this);
            list->setMinimumHeight(int(record.all.size()) * kMember);
            m_members->setWidget(list);
        }
    }
    const ProxyGroupRecord& record() const { return m_record; }

    void pick(int i) {
        if (i < 0 || i >= m_record.all.size())
            return;
        const QString g = m_record.name, m = m_record.all[i];
        run("切换策略", [s = &m_state, g, m] { return s->switchGroupMember(g, m); });
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        if (m_members)
            m_members->setGeometry(0, kHeader, width(), height() - kHeader - 6);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->position().y() < kHeader)
            m_state.openGroup(m_record.name);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(tileBorder(), 1));
        p.setBrush(tileFill());
        p.drawRoundedRect(box, radii().control, radii().control);
        const QColor primary = palette::primary();
        const QString chip = m_record.displayNow.isEmpty() ? m_record.now : m_record.displayNow;
        const QFont chipFont = appFont(textSize().labelSmall, 500);
        const qreal chipWidth = std::min<qreal>(160, QFontMetricsF(chipFont).horizontalAdvance(chip) + 16);
        const qreal w = width();
        const auto place = [&](qreal x, qreal y, qreal bw, qreal bh) {
            return rtl ? QRectF(w - x - bw, y, bw, bh) : QRectF(x, y, bw, bh);
        };
        const QRectF arrow = place(w - 30, 10, 20, 20);
        paintIcon(p, arrow, m_open ? Icon::expandLess : Icon::expandMore, palette::greyText(0.54), 18);
        const QRectF chipBox = place(w - 36 - chipWidth, 9, chipWidth, 22);
        if (!chip.isEmpty()) {
            p.setPen(Qt::NoPen);
            p.setBrush(withAlpha(primary, AppTheme::current().home.groupChip));
            p.drawRoundedRect(chipBox, radii().badge, radii().badge);
            p.setFont(chipFont);
            p.setPen(primary);
            drawElided(p, chipBox.adjusted(spacing().small, 0, -spacing().small, 0), chip, Qt::AlignCenter);
        }
        p.setFont(appFont(textSize().footnote, 500));
        p.setPen(palette::mainText());
        drawElided(p, place(12, 0, w - 60 - chipWidth, kHeader), m_record.name,
                   rtl ? Qt::AlignRight : Qt::AlignLeft);
    }

private:
    class MemberList : public QWidget {
    public:
        explicit MemberList(ProxyGroupCard& card) : m_card(card) { setCursor(Qt::PointingHandCursor); }

    protected:
        void mouseReleaseEvent(QMouseEvent* e) override { m_card.pick(int(e->position().y()) / kMember); }
        void paintEvent(QPaintEvent* e) override {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            const bool rtl = layoutDirection() == Qt::RightToLeft;
            const ProxyGroupRecord& r = m_card.record();
            const int first = std::max(0, e->rect().top() / kMember);
            const int last = std::min<int>(int(r.all.size()) - 1, e->rect().bottom() / kMember);
            for (int i = first; i <= last; ++i) {
                const bool now = r.all[i] == r.now;
                const QRectF row(20, i * kMember, width() - 40, kMember);
                p.setFont(appFont(textSize().bodySmall, now ? 700 : 400));
                p.setPen(now ? palette::primary() : palette::greyText(0.54));
                drawElided(p, row.adjusted(rtl ? 24 : 0, 0, rtl ? 0 : -24, 0), r.all[i],
                           rtl ? Qt::AlignRight : Qt::AlignLeft);
                if (now) {
                    const QRectF check(rtl ? row.left() : row.right() - 18, row.center().y() - 9, 18, 18);
                    paintIcon(p, check, Icon::check, palette::primary(), 16);
                }
            }
        }

    private:
        ProxyGroupCard& m_card;
    };

    NodeSelectionState& m_state;
    ProxyGroupRecord m_record;
    bool m_open;
    QScrollArea* m_members = nullptr;
};

class GroupBarHeader : public QAbstractButton {
public:
    GroupBarHeader(int count, bool open, QWidget* parent)
        : QAbstractButton(parent), m_count(count), m_open(open) {
        setObjectName(QStringLiteral("nodes.groups.header"));
        setCursor(Qt::PointingHandCursor);
        // One section header look with the subscription information's: its height, icon and type.
        setFixedHeight(NodeRowDelegate::kInfoHeaderHeight - 8);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const qreal w = width();
        const auto place = [&](qreal x, qreal y, qreal bw, qreal bh) {
            return rtl ? QRectF(w - x - bw, y, bw, bh) : QRectF(x, y, bw, bh);
        };
        p.setPen(QPen(tileBorder(), 1));
        p.setBrush(tileFill());
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radii().tile, radii().tile);
        const qreal iconTop = (height() - 22) / 2.0;
        paintIcon(p, place(14, iconTop, 22, 22), Icon::proxyGroups, palette::primary(), 20);
        p.setFont(appFont(textSize().bodyMedium, 600));
        p.setPen(palette::mainText());
        const QString title = textsFor(this).proxyGroups();
        const qreal tw = QFontMetricsF(p.font()).horizontalAdvance(title);
        PaintedTexts texts(this);
        texts.draw(p, place(46, 0, tw + 2, height()), Qt::AlignVCenter, title);
        p.setFont(appFont(textSize().bodySmall, 500));
        p.setPen(palette::greyText(0.54));
        texts.draw(p, place(52 + tw, 0, 40, height()),
                   Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft), QString::number(m_count));
        paintIcon(p, place(w - 36, iconTop, 22, 22), m_open ? Icon::expandLess : Icon::expandMore,
                  palette::greyText(0.54), 22);
    }

private:
    int m_count;
    bool m_open;
};
} // namespace

NodeGroupBar::NodeGroupBar(NodeSelectionState& state, QWidget* parent)
    : View(parent), m_state(state), m_layout(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("nodes.groups"));
    m_layout->setContentsMargins(spacing().wide, 0, spacing().wide, spacing().tight);
    m_layout->setSpacing(spacing().snug);
    connect(&state, &NodeSelectionState::changed, this, [this] { rebuild(); });
    rebuild();
}

void NodeGroupBar::rebuild() {
    // Rebuilt only when what it shows changed: delay progress notifies many times a second.
    QString signature = QStringLiteral("%1|%2|%3|%4")
                            .arg(m_state.groupsExpanded())
                            .arg(m_state.isLoadingGroups())
                            .arg(m_state.expandedGroup().value_or(QString()))
                            .arg(int(layoutDirection()));
    for (const ProxyGroupRecord& r : m_state.groups())
        signature += QLatin1Char('|') + r.name + QLatin1Char('=') + r.now + QLatin1Char('/') + r.displayNow +
                     QLatin1Char('#') + QString::number(r.all.size());
    if (signature == m_signature && m_layout->count() > 0)
        return;
    m_signature = signature;
    while (QLayoutItem* item = m_layout->takeAt(0)) {
        // Hidden at once: the deletion waits for the event loop, and the old bar must not show
        // under the new one meanwhile.
        if (QWidget* old = item->widget()) {
            old->hide();
            old->deleteLater();
        }
        delete item;
    }
    setVisible(!m_state.groups().isEmpty());
    if (m_state.groups().isEmpty())
        return;
    auto* header = new GroupBarHeader(int(m_state.groups().size()), m_state.groupsExpanded(), this);
    connect(header, &QAbstractButton::clicked, this, [this] { m_state.toggleGroups(); });
    m_layout->addWidget(header);
    if (!m_state.groupsExpanded())
        return;
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("nodes.groups.list"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* column = new QWidget;
    auto* cards = new QVBoxLayout(column);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(spacing().snug);
    int height = 0;
    for (const ProxyGroupRecord& r : m_state.groups()) {
        auto* card = new ProxyGroupCard(m_state, r, m_state.expandedGroup() == r.name, column);
        cards->addWidget(card);
        height += card->height() + cards->spacing();
    }
    scroll->setWidget(column);
    scroll->setFixedHeight(std::min(280, height));
    m_layout->addWidget(scroll);
    if (m_state.isLoadingGroups()) {
        auto* spinner = new Spinner(16, 2, this);
        spinner->setColorFunction(palette::primary);
        m_layout->addWidget(spinner, 0, Qt::AlignHCenter);
    }
}

void NodeGroupBar::restyle() {
    m_signature.clear();
    rebuild();
    update();
}

NodeSelectionView::NodeSelectionView(NodeSelectionState& state, ProxyService& proxy, Navigator& navigator,
                                     QWidget* parent)
    : View(parent), m_state(state), m_title(new QLabel(this)), m_close(new IconButton(Icon::close, 22, this)),
      m_refresh(new IconButton(Icon::refresh, 22, this)), m_refreshSpinner(new Spinner(18, 2, this)),
      m_test(new IconButton(Icon::latencyTest, 22, this)), m_testSpinner(new Spinner(18, 2, this)),
      m_card(makeConnectionSettingsCard(proxy, navigator, this)), m_groups(new NodeGroupBar(state, this)),
      m_list(new NodeListView(state, this)) {
    setObjectName(QStringLiteral("nodes.page"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, kTopInset, 0, 0);
    column->setSpacing(spacing().small);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(spacing().small, 0, spacing().small, 0);
    bar->setSpacing(spacing().tight);
    m_close->setObjectName(QStringLiteral("nodes.close"));
    m_refresh->setObjectName(QStringLiteral("nodes.refresh"));
    m_test->setObjectName(QStringLiteral("nodes.latencyTest"));
    m_title->setObjectName(QStringLiteral("nodes.title"));
    for (IconButton* b : {m_close, m_refresh, m_test}) {
        b->setFixedSize(36, 36);
        b->setIconColor([] { return palette::mainText(); });
    }
    m_refreshSpinner->setColorFunction(palette::primary);
    m_testSpinner->setColorFunction([] { return swatches().orange; });
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* barWidget = new QWidget(this);
    barWidget->setFixedHeight(44);
    barWidget->setLayout(bar);
    bar->addWidget(m_close);
    bar->addWidget(m_title, 1);
    bar->addWidget(m_refresh);
    bar->addWidget(m_refreshSpinner);
    bar->addWidget(m_test);
    bar->addWidget(m_testSpinner);
    column->addWidget(barWidget);
    auto* cardRow = new QHBoxLayout;
    cardRow->setContentsMargins(spacing().wide, 0, spacing().wide, 0);
    cardRow->addWidget(m_card);
    column->addLayout(cardRow);
    column->addWidget(m_groups);
    column->addWidget(m_list, 1);

    NodeSelectionState* s = &state;
    m_card->onModeChanged = [s](QString mode) { return s->onModeChanged(std::move(mode)); };
    connect(m_close, &QAbstractButton::clicked, this, [s] { s->close(); });
    connect(m_refresh, &QAbstractButton::clicked, this,
            [s] { run("刷新订阅", [s] { return s->refreshSubscription(); }); });
    connect(m_list, &NodeListView::refreshRequested, this,
            [s] { run("刷新订阅", [s] { return s->refreshSubscription(); }); });
    connect(m_test, &QAbstractButton::clicked, this, [s] {
        if (s->subscriptionUsable())
            run("延迟测试", [s] { return s->runLatencyTest(); });
    });
    connect(&state, &NodeSelectionState::changed, this, [this] { sync(); });
    retranslate();
    restyle();
}

NodeSelectionView::~NodeSelectionView() {
    m_state.dispose();
}

void NodeSelectionView::sync() {
    m_title->setText(m_state.title());
    m_card->setMode(m_state.selectedMode());
    m_refresh->setVisible(!m_state.isRefreshing());
    m_refresh->setEnabled(!m_state.isRefreshing());
    m_refreshSpinner->setVisible(m_state.isRefreshing());
    const bool offered = m_state.latencyTestEnabled();
    const bool testing = m_state.isBatchTesting();
    m_test->setVisible(offered && !testing);
    m_testSpinner->setVisible(offered && testing);
    const bool usable = m_state.subscriptionUsable();
    m_test->setIconColor(usable ? ColorFn([] { return palette::mainText(); })
                                : ColorFn([] { return palette::greyText(0.54); }));
    m_test->update();
}

void NodeSelectionView::retranslate() {
    sync();
}

void NodeSelectionView::restyle() {
    styleLabel(m_title, textSize().bodyLarge, 500, palette::mainText());
    sync();
    m_list->viewport()->update();
    update();
}

void NodeSelectionView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), pageFill());
}

void registerNodeSelectionRoutes(Navigator& navigator) {
    Navigator* nav = &navigator;
    navigator.addRoute(
        QString::fromLatin1(noderoutes::page), [nav](AppServices& services, const QVariant& arg) -> QWidget* {
            NodeSelectionArgs args;
            if (arg.canConvert<NodeSelectionArgs>() && arg.userType() == qMetaTypeId<NodeSelectionArgs>()) {
                args = arg.value<NodeSelectionArgs>();
            } else {
                const QVariantMap map = arg.toMap();
                args.subscription = map.value(QStringLiteral("subscription")).value<Subscription>();
                args.currentNode = map.value(QStringLiteral("currentNode")).toString();
                args.subscriptionUsable = map.value(QStringLiteral("subscriptionUsable")).toBool();
            }
            auto* state = new NodeSelectionState(
                *services.proxy, std::move(args), *nav, nav->toast(),
                std::make_unique<NodeSelectionPorts>(NodeSelectionPorts::app(services)));
            auto* view = new NodeSelectionView(*state, *services.proxy, *nav);
            state->setParent(view);
            state->start();
            return view;
        });
}
