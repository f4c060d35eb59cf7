#pragma once

#include <QCache>
#include <QColor>
#include <QHash>
#include <QListView>
#include <QPixmap>
#include <QStaticText>
#include <QStyledItemDelegate>

class NodeSelectionState;
class Tween;

// The node page's tiles, shared by the rows and the group bar.
namespace nodetile {
QColor fill();
QColor border();
// One line elided to the box; returns whether the text was shown whole.
bool drawElided(QPainter& p, const QRectF& box, const QString& text, Qt::Alignment align);
} // namespace nodetile

// Paints the node list's rows in the kit's look; rows read the state when they paint.
class NodeRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    NodeRowDelegate(NodeSelectionState& state, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The package information card: open flag and its 180 ms grow/shrink progress.
    bool infoOpen() const { return m_infoOpen; }
    void setInfoOpen(bool open, QListView* view);
    qreal infoProgress() const;
    // The latency label's fade: set when a node's label changes, read as opacity.
    qreal labelOpacity(const QString& node, const QString& label) const;
    // Spinner phase for the rows under a test.
    qreal spinnerPhase() const;
    bool anySpinner() const;

    // The latency label's box in a row's tile, before the `trailing` points at the tile's end.
    static QRectF latencySlot(const QRectF& tile, qreal trailing, const QString& label, bool rtl);
    // The same for a label of the given advance in the latency font.
    static QRectF latencySlot(const QRectF& tile, qreal trailing, qreal labelAdvance, bool rtl);
    static QFont latencyFont();

    // Forgets every row's cut texts (the rows were replaced) and clears the list's note.
    void forgetCuts(QWidget* list);

    static constexpr int kTileHeight = 60;
    static constexpr int kCachedRows = 4096;
    static constexpr int kLatencySlot = 52;
    static constexpr int kInfoHeaderHeight = 52;
    static constexpr int kInfoRowHeight = 26;

private:
    // What a node row shows of its name: the leading flag and the title without it.
    struct NameParts {
        QString flag; // the resolved flag (icon path or emoji); empty for the globe
        QString title;
    };
    const NameParts& nameParts(const QString& name) const;
    // One line of text elided to the box, laid out once and drawn with the painter's pen; whether
    // it was shown whole. A scroll repaints every visible row each frame; shaping and eliding cost
    // more than painting.
    bool drawText(QPainter& p, const QRectF& box, const QString& text, int size, int weight,
                  Qt::Alignment align) const;
    // Keeps what the row `row` had to cut and notes every row's cut texts on the list.
    void noteCut(const QStyleOptionViewItem& option, const QString& row, const QStringList& cut) const;
    // A text's advance in the app font of that size and weight, measured once.
    qreal textAdvance(const QString& text, int size, int weight) const;
    // A flag (the country's icon or its emoji) drawn once into a pixmap, not at every paint.
    void drawFlag(QPainter& p, const QRectF& box, const QString& flag, const QString& name) const;
    // A row's rounded tile, drawn once per size and colours: the raster engine hands an antialiased
    // fill of that size to its thread pool and waits for it, for every row of every scroll frame.
    void drawTile(QPainter& p, const QRectF& tile, const QColor& border, const QColor& fill) const;

    NodeSelectionState& m_state;
    // The rows' texts, least recently shown dropped first: a long scroll keeps neither every row's
    // texts nor starts again from none (which would lay out every row on screen in one frame).
    mutable QCache<QString, NameParts> m_names{kCachedRows};
    mutable QCache<QString, QStaticText> m_texts{kCachedRows};
    mutable QCache<QString, qreal> m_advances{kCachedRows};
    mutable QHash<QString, QPixmap> m_flags;
    mutable QHash<QString, QPixmap> m_tiles;
    bool m_infoOpen = false;
    Tween* m_infoAnim;
    Tween* m_fade;
    mutable QHash<QString, QString> m_shownLabel;
    mutable QHash<QString, qint64> m_labelChangedAt;
    mutable QHash<QString, QString> m_cut; // row -> its cut texts
};
