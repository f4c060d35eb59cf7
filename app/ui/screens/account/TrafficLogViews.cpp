#include "ui/screens/account/TrafficLogViews.h"

#include "ui/kit/Layouts.h"
#include "ui/kit/PaintedText.h"
#include "ui/kit/Palette.h"
#include "ui/kit/TextFit.h"
#include "ui/screens/account/AccountRows.h"

#include "base/Async.h"
#include "base/FormatBytes.h"
#include "config/AppConfigService.h"
#include "l10n/Localizations.h"
#include "panel/ApiRegistry.h"
#include "shell/AppServices.h"
#include "ui/common/Colors.h"
#include "ui/common/LocaleText.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Icons.h"
#include "ui/kit/Pill.h"
#include "ui/kit/Spinner.h"
#include "ui/kit/Surfaces.h"
#include "ui/nav/Navigator.h"
#include "ui/state/account/ProfileState.h"
#include "ui/theme/AppTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {
constexpr double kMiB = 1024.0 * 1024;
constexpr double kGiB = 1024.0 * 1024 * 1024;

QColor purple() {
    return AppTheme::current().configured(&ThemeConfig::decorPurple);
}
QColor orange() {
    return AppTheme::current().configured(&ThemeConfig::delaySlow);
}

// An icon of the icon font as a fixed-size widget.
TintedIcon* iconMark(Icon icon, qreal size, std::function<QColor()> color) {
    return new TintedIcon(icon, std::move(color),
                          {.side = int(std::ceil(size)), .iconSize = size, .tint = 0});
}

// A rounded box in a tint.
class TintBox : public QWidget {
public:
    TintBox(std::function<QColor()> fill, qreal radius, std::function<QColor()> border = {})
        : m_fill(std::move(fill)), m_border(std::move(border)), m_radius(radius) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (m_border)
            p.setPen(QPen(m_border(), 1));
        else
            p.setPen(Qt::NoPen);
        p.setBrush(m_fill());
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
    }

private:
    std::function<QColor()> m_fill, m_border;
    qreal m_radius;
};

// The cover laid over a section while a refresh runs.
class RefreshCover : public QWidget {
public:
    explicit RefreshCover(QWidget* parent) : QWidget(parent), m_spinner(new Spinner(24, 2.5, this)) {
        setObjectName(QStringLiteral("trafficLog.refreshCover"));
        m_spinner->setColorFunction(palette::primary);
    }

protected:
    void resizeEvent(QResizeEvent*) override { m_spinner->move((width() - 24) / 2, (height() - 24) / 2); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(palette::dark() ? withAlpha(Qt::black, accountStyle().refreshCoverDark)
                                   : withAlpha(Qt::white, accountStyle().refreshCoverLight));
        p.drawRoundedRect(QRectF(rect()), radii().tile, radii().tile);
    }

private:
    Spinner* m_spinner;
};

// A section that can be covered while refreshing; the cover follows its size.
class CoverableSection : public QWidget {
public:
    explicit CoverableSection(QWidget* content) : m_cover(nullptr) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
        m_cover = new RefreshCover(this);
        m_cover->hide();
    }
    void setCovered(bool covered) {
        m_cover->setVisible(covered);
        if (covered)
            m_cover->raise();
    }

protected:
    void resizeEvent(QResizeEvent*) override { m_cover->setGeometry(rect()); }

private:
    RefreshCover* m_cover;
};

// A card row of the daily list and the SSPanel list.
std::function<QColor()> rowFill() {
    return [] {
        return palette::dark() ? withAlpha(Qt::white, accountStyle().cardFillDark) : QColor(Qt::white);
    };
}
std::function<QColor()> rowBorder(bool greyTenth) {
    return [greyTenth] {
        if (palette::dark())
            return withAlpha(Qt::white, accountStyle().cardBorderDark);
        return greyTenth ? withAlpha(swatches().grey500, accountStyle().cardBorderLight)
                         : swatches().slate200;
    };
}

QWidget* statTile(Icon icon, std::function<QColor()> color, const QString& value, const QString& label,
                  qreal valueSize, int valueWeight, const QString& objectName) {
    auto* tile = new TintBox([color] { return withAlpha(color(), accountStyle().softTint); }, radii().tile);
    tile->setObjectName(objectName);
    auto* col = new QVBoxLayout(tile);
    col->setContentsMargins(spacing().regular, spacing().regular, spacing().regular, spacing().regular);
    col->setSpacing(0);
    col->addWidget(iconMark(icon, 24, color), 0, Qt::AlignHCenter);
    col->addSpacing(spacing().small);
    QLabel* v = styledLabel(value, valueSize, valueWeight, palette::slateText(),
                            objectName + QStringLiteral(".value"));
    v->setAlignment(Qt::AlignCenter);
    v->setWordWrap(true);
    col->addWidget(v);
    col->addSpacing(spacing().tight);
    QLabel* l = styledLabel(label, textSize().bodySmall, 400, palette::slateMutedText());
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    col->addWidget(l);
    return tile;
}

QWidget* totalsCard(const QList<TrafficStat>& records, const S& s) {
    qint64 up = 0, down = 0;
    for (const TrafficStat& r : records) {
        up += r.u;
        down += r.d;
    }
    auto* card = new ThemedCard(nullptr, cardPadding(), {0, 0, 0, 0});
    card->setObjectName(QStringLiteral("trafficLog.totals"));
    card->contentLayout()->setSpacing(0);
    card->contentLayout()->addWidget(
        styledLabel(s.trafficStatistics(), textSize().bodyLarge, 600, palette::slateText()));
    card->contentLayout()->addSpacing(spacing().wide);
    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(spacing().regular);
    tiles->addWidget(statTile(Icon::upload, purple, keepLeftToRight(formatBytes(up)), s.upload(),
                              textSize().bodyMedium, 600, QStringLiteral("trafficLog.totals.upload")),
                     1);
    tiles->addWidget(statTile(Icon::download, palette::primary, keepLeftToRight(formatBytes(down)),
                              s.download(), textSize().bodyMedium, 600,
                              QStringLiteral("trafficLog.totals.download")),
                     1);
    tiles->addWidget(statTile(Icon::dataUsage, orange, keepLeftToRight(formatBytes(up + down)),
                              s.totalLabel(), textSize().bodyMedium, 600,
                              QStringLiteral("trafficLog.totals.total")),
                     1);
    card->contentLayout()->addLayout(tiles);
    return card;
}

QWidget* dailyRow(const TrafficStat& r, const S& s) {
    auto* row = new TintBox(rowFill(), radii().tile, rowBorder(false));
    row->setObjectName(QStringLiteral("trafficLog.day"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(spacing().wide, spacing().wide, spacing().wide, spacing().wide);
    line->setSpacing(spacing().wide);
    auto* date =
        new TintBox([] { return withAlpha(palette::primary(), accountStyle().softTint); }, radii().control);
    date->setFixedSize(64, 44);
    auto* dateLayout = new QVBoxLayout(date);
    dateLayout->setContentsMargins(0, 0, 0, 0);
    const QString dateLabel = trafficMonthDay(r.recordAt, s);
    // Longer month-day forms ("5月31号") shrink to stay inside the box.
    const qreal dateSize = fittedTextSize(
        textSize().bodyMedium, textSize().tiny,
        [&](qreal size) { return QFontMetricsF(appFont(size, 600)).horizontalAdvance(dateLabel) <= 58; },
        0.5);
    QLabel* dateText =
        styledLabel(dateLabel, dateSize, 600, palette::primary(), QStringLiteral("trafficLog.day.date"));
    dateText->setAlignment(Qt::AlignCenter);
    dateLayout->addWidget(dateText);
    line->addWidget(date);
    auto* col = new QVBoxLayout;
    col->setSpacing(spacing().tight);
    auto* amounts = new QHBoxLayout;
    amounts->setSpacing(spacing().tight);
    amounts->addWidget(iconMark(Icon::upload, 14, purple));
    amounts->addWidget(
        styledLabel(keepLeftToRight(formatBytes(r.u)), textSize().footnote, 500, palette::slateText()));
    amounts->addSpacing(spacing().regular);
    amounts->addWidget(iconMark(Icon::download, 14, palette::primary));
    amounts->addWidget(
        styledLabel(keepLeftToRight(formatBytes(r.d)), textSize().footnote, 500, palette::slateText()));
    amounts->addStretch();
    col->addLayout(amounts);
    col->addWidget(styledLabel(s.totalAmountLabel(keepLeftToRight(formatBytes(r.u + r.d))),
                               textSize().bodySmall, 400, palette::slateMutedText()));
    line->addLayout(col, 1);
    return row;
}

QWidget* chartCard(const QList<TrafficStat>& records, const S& s) {
    auto* card = new ThemedCard(nullptr, cardPadding(), {0, 0, 0, 0});
    card->setObjectName(QStringLiteral("trafficLog.chartCard"));
    card->contentLayout()->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setSpacing(spacing().regular);
    QLabel* title =
        styledLabel(s.thisMonthDays(records.size()), textSize().bodyLarge, 600, palette::slateText());
    title->setWordWrap(true);
    header->addWidget(title, 1);
    const auto legend = [&](std::function<QColor()> color, const QString& text) {
        auto* item = new QHBoxLayout;
        item->setSpacing(spacing().tight);
        auto* square = new TintBox(color, 2);
        square->setFixedSize(10, 10);
        item->addWidget(square, 0, Qt::AlignVCenter);
        item->addWidget(styledLabel(text, textSize().labelSmall, 400, swatches().grey500));
        header->addLayout(item);
    };
    legend(purple, s.uploadShort());
    legend(palette::primary, s.downloadShort());
    card->contentLayout()->addLayout(header);
    card->contentLayout()->addSpacing(spacing().page);
    card->contentLayout()->addWidget(new TrafficChart(records));
    return card;
}

QWidget* centred(QWidget* inner) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    // A part of fixed size sits in the middle; any other takes the width between the margins, not
    // aligned, so a wrapped text gets the height its lines need.
    layout->setContentsMargins(accountStyle().centredSideInset, 0, accountStyle().centredSideInset, 0);
    layout->addStretch();
    const bool fixed = inner->maximumWidth() < QWIDGETSIZE_MAX;
    layout->addWidget(inner, 0, fixed ? Qt::AlignHCenter : Qt::Alignment());
    layout->addStretch();
    return box;
}

QWidget* iconAndText(Icon icon, std::function<QColor()> color, const QString& text,
                     const QString& objectName) {
    auto* box = new QWidget;
    box->setObjectName(objectName);
    auto* col = new QVBoxLayout(box);
    col->setSpacing(0);
    col->addWidget(iconMark(icon, 48, std::move(color)), 0, Qt::AlignHCenter);
    col->addSpacing(spacing().wide);
    QLabel* l = styledLabel(text, textSize().bodyMedium, 400, palette::slateMutedText(),
                            objectName + QStringLiteral(".text"));
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    col->addWidget(l);
    return box;
}
} // namespace

// ---- chart --------------------------------------------------------------------------------

TrafficChart::TrafficChart(QList<TrafficStat> newestFirst, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("trafficLog.chart"));
    std::reverse(newestFirst.begin(), newestFirst.end());
    m_records = std::move(newestFirst);
    double largest = 0;
    for (const TrafficStat& r : m_records)
        largest = std::max({largest, double(r.u) / kMiB, double(r.d) / kMiB});
    m_scale = trafficChartScale(largest);
    setFixedHeight(m_records.isEmpty() ? 0 : 200);
    setMouseTracking(true);
}

QRectF TrafficChart::plotRect() const {
    return QRectF(36, 8, std::max(0, width() - 36), std::max(0, height() - 8 - 24));
}

std::optional<int> TrafficChart::groupAt(const QPointF& point) const {
    const QRectF plot = plotRect();
    if (m_records.isEmpty() || plot.width() <= 0 || point.x() < plot.left() || point.x() >= plot.right())
        return std::nullopt;
    const int index = int((point.x() - plot.left()) / (plot.width() / m_records.size()));
    if (index < 0 || index >= m_records.size())
        return std::nullopt;
    return index;
}

void TrafficChart::touch(const QPointF& point) {
    const std::optional<int> group = groupAt(point);
    if (group && group != m_touched) {
        m_touched = group;
        update();
    }
}

void TrafficChart::mousePressEvent(QMouseEvent* e) {
    touch(e->position());
}
void TrafficChart::mouseMoveEvent(QMouseEvent* e) {
    touch(e->position());
}
void TrafficChart::mouseReleaseEvent(QMouseEvent*) {}
void TrafficChart::leaveEvent(QEvent*) {
    if (m_touched) {
        m_touched.reset();
        update();
    }
}

void TrafficChart::paintEvent(QPaintEvent*) {
    if (m_records.isEmpty())
        return;
    QPainter p(this);
    PaintedTexts texts(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool isDark = palette::dark();
    const QRectF plot = plotRect();
    const QColor grid = isDark ? withAlpha(Qt::white, accountStyle().chartGridDark)
                               : withAlpha(swatches().grey500, accountStyle().chartGridLight);
    const double maxGiB = m_scale.topMiB / 1024;
    const auto yFor = [&](double gib) { return plot.bottom() - plot.height() * (gib / maxGiB); };

    // Grid lines and value labels, one per step; the frame is the bottom edge only.
    // The widest label ("1000M") has to fit the 36 px kept for the axis.
    const qreal axisSize = fittedTextSize(
        textSize().tiny, textSize().chartAxisFloor,
        [](qreal size) {
            return QFontMetricsF(appFont(size, 400)).horizontalAdvance(QStringLiteral("1000M")) <= 33;
        },
        0.5);
    p.setFont(appFont(axisSize, 400));
    for (int i = 0; i * m_scale.stepMiB <= m_scale.topMiB + 1e-6; ++i) {
        const double mib = i * m_scale.stepMiB;
        const double y = yFor(mib / 1024);
        if (i > 0) {
            p.setPen(QPen(grid, 1));
            p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        }
        p.setPen(swatches().grey500);
        texts.draw(p, QRectF(0, y - 8, 33, 16), Qt::AlignRight | Qt::AlignVCenter, trafficAxisLabel(mib));
    }
    p.setPen(QPen(grid, 1));
    p.drawLine(QPointF(plot.left(), plot.bottom()), QPointF(plot.right(), plot.bottom()));

    const int days = int(m_records.size());
    const double slot = plot.width() / days;
    const double bar = trafficBarWidth(days);
    const auto drawBar = [&](double x, double bytes, const QColor& color) {
        const double top = yFor(bytes / kGiB);
        const double h = plot.bottom() - top;
        if (h <= 0)
            return;
        QPainterPath path;
        const double r = std::min(3.0, std::min(h, bar / 2));
        path.moveTo(x, plot.bottom());
        path.lineTo(x, top + r);
        path.quadTo(x, top, x + r, top);
        path.lineTo(x + bar - r, top);
        path.quadTo(x + bar, top, x + bar, top + r);
        path.lineTo(x + bar, plot.bottom());
        path.closeSubpath();
        p.fillPath(path, color);
    };
    const QFont dayFont = appFont(trafficDayLabelSize(days), 400);
    const bool turned = trafficDayLabelsTurned(days);
    for (int i = 0; i < days; ++i) {
        const double centre = plot.left() + slot * (i + 0.5);
        drawBar(centre - bar - 1, double(m_records[i].u), purple());
        drawBar(centre + 1, double(m_records[i].d), palette::primary());
        p.save();
        p.setFont(dayFont);
        p.setPen(swatches().grey500);
        const QString label = QString::number(trafficDayOfMonth(m_records[i].recordAt));
        const QPointF textCentre(centre, plot.bottom() + 4 + QFontMetricsF(dayFont).height() / 2);
        p.translate(textCentre);
        if (turned)
            p.rotate(-0.5 * 180 / M_PI);
        texts.draw(p, QRectF(-14, -8, 28, 16), Qt::AlignCenter, label);
        p.restore();
    }

    if (m_touched && *m_touched < days) {
        const TrafficStat& r = m_records[*m_touched];
        const S& s = textsFor(this);
        const QString date = trafficMonthDay(r.recordAt, s);
        const QString text = date + QLatin1Char('\n') + s.upload() + QStringLiteral(": ") +
                             keepLeftToRight(formatBytes(r.u)) + QLatin1Char('\n') + s.download() +
                             QStringLiteral(": ") + keepLeftToRight(formatBytes(r.d));
        const QFont font = appFont(textSize().bodySmall, 500);
        p.setFont(font);
        const QRectF textBox =
            QFontMetricsF(font).boundingRect(QRectF(0, 0, 400, 200), Qt::AlignCenter, text);
        QRectF box(0, 0, textBox.width() + 24, textBox.height() + 16);
        const double centre = plot.left() + slot * (*m_touched + 0.5);
        box.moveCenter(QPointF(centre, plot.top() + box.height() / 2));
        if (box.left() < 0)
            box.moveLeft(0);
        if (box.right() > width())
            box.moveRight(width());
        p.setPen(Qt::NoPen);
        p.setBrush(isDark ? AppTheme::current().configured(&ThemeConfig::darkSurfaceVariant)
                          : QColor(Qt::white));
        p.drawRoundedRect(box, radii().small, radii().small);
        p.setPen(isDark ? QColor(Qt::white) : withAlpha(Qt::black, accountStyle().chartTipText));
        texts.draw(p, box, Qt::AlignCenter, text);
    }
}

// ---- SSPanel cards ------------------------------------------------------------------------

TrafficLogSummary::TrafficLogSummary(bool isDark, qint64 totalBytes, int count, QWidget* parent)
    : QWidget(parent) {
    Q_UNUSED(isDark);
    setObjectName(QStringLiteral("trafficLog.summary"));
    const S& s = currentMessages();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new ThemedCard(nullptr, cardPadding(), {0, 0, 0, 0});
    card->contentLayout()->setSpacing(0);
    card->contentLayout()->addWidget(
        styledLabel(s.trafficStatistics(), textSize().bodyLarge, 600, palette::slateText()));
    card->contentLayout()->addSpacing(spacing().wide);
    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(spacing().regular);
    tiles->addWidget(statTile(Icon::dataUsage, palette::primary, keepLeftToRight(formatBytes(totalBytes)),
                              s.totalUsedTraffic(), textSize().heading, 700,
                              QStringLiteral("trafficLog.summary.total")),
                     1);
    tiles->addWidget(statTile(Icon::orders, purple, QString::number(count), s.usageRecords(),
                              textSize().heading, 700, QStringLiteral("trafficLog.summary.count")),
                     1);
    card->contentLayout()->addLayout(tiles);
    outer->addWidget(card);
}

TrafficLogList::TrafficLogList(bool isDark, const QList<SspanelTrafficLog>& logs, QWidget* parent)
    : QWidget(parent) {
    Q_UNUSED(isDark);
    setObjectName(QStringLiteral("trafficLog.list"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(spacing().small);
    for (const SspanelTrafficLog& log : logs) {
        auto* row = new TintBox(rowFill(), radii().tile, rowBorder(true));
        row->setObjectName(QStringLiteral("trafficLog.entry"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(spacing().wide, spacing().wide, spacing().wide, spacing().wide);
        line->setSpacing(spacing().regular);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(spacing().tight);
        QLabel* node = styledLabel(QString(), textSize().bodyMedium, 600, palette::slateText(),
                                   QStringLiteral("trafficLog.entry.node"));
        node->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // A long node name takes a second line instead of being cut at the edge.
        node->setWordWrap(true);
        node->setText(log.nodeName);
        node->setToolTip(log.nodeName);
        node->setTextFormat(Qt::PlainText);
        texts->addWidget(node);
        texts->addWidget(styledLabel(trafficLogTime(log.logTime), textSize().bodySmall, 400,
                                     palette::slateMutedText(), QStringLiteral("trafficLog.entry.time")));
        line->addLayout(texts, 1);
        auto* chip =
            new TintBox([] { return withAlpha(palette::primary(), accountStyle().softTint); }, radii().small);
        auto* chipLayout = new QHBoxLayout(chip);
        chipLayout->setContentsMargins(spacing().regular, spacing().snug, spacing().regular, spacing().snug);
        QLabel* amount = styledLabel(log.traffic, textSize().footnote, 600, palette::primary(),
                                     QStringLiteral("trafficLog.entry.traffic"));
        amount->setTextFormat(Qt::PlainText);
        chipLayout->addWidget(amount);
        line->addWidget(chip, 0, Qt::AlignVCenter);
        col->addWidget(row);
    }
}

// ---- page ---------------------------------------------------------------------------------

TrafficLogView::TrafficLogView(TrafficLogState& state, QWidget* parent)
    : View(parent), m_state(state), m_background(new ThemedBackground(1, this)),
      m_header(new PageHeader(QStringLiteral("trafficLog"))), m_refresh(new RefreshIconButton),
      m_area(nullptr) {
    setObjectName(QStringLiteral("trafficLog"));
    m_background->lower();
    m_refresh->setObjectName(QStringLiteral("trafficLog.refresh"));
    m_header->addAction(m_refresh);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, kTopInset, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_header);
    m_area = new QVBoxLayout;
    m_area->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_area, 1);
    TrafficLogState* s = &m_state;
    connect(m_refresh, &QAbstractButton::clicked, this, [s] {
        startDetached(QStringLiteral("[TrafficLogScreen] 刷新失败: "),
                      [s] { return s->refreshTrafficLog(); });
    });
    connect(&m_state, &TrafficLogState::changed, this, &TrafficLogView::sync);
    retranslate();
}

void TrafficLogView::sync() {
    m_refresh->setLoading(m_state.isBusy());
    QString key;
    if (m_state.isLoading())
        key = QStringLiteral("loading");
    else if (m_state.errorMessage())
        key = QStringLiteral("error:") + *m_state.errorMessage();
    else if (m_state.isSspanelMetron())
        key = QStringLiteral("logs:%1:%2").arg(m_state.logs().size()).arg(m_state.sspanelTotalBytes());
    else {
        qint64 sum = 0;
        for (const TrafficStat& r : m_state.records())
            sum += r.u * 3 + r.d + r.recordAt;
        key = QStringLiteral("records:%1:%2").arg(m_state.records().size()).arg(sum);
    }
    if (key != m_builtFor || !m_content) {
        m_builtFor = key;
        rebuild();
    }
    if (m_content) {
        for (QWidget* w : m_content->findChildren<QWidget*>(QStringLiteral("trafficLog.section")))
            static_cast<CoverableSection*>(w)->setCovered(m_state.isRefreshing());
    }
}

void TrafficLogView::rebuild() {
    if (m_content)
        delete m_content.data();
    const S& s = textsFor(this);
    QWidget* content = nullptr;
    TrafficLogState* state = &m_state;
    const auto section = [](QWidget* inner) {
        auto* sec = new CoverableSection(inner);
        sec->setObjectName(QStringLiteral("trafficLog.section"));
        return sec;
    };
    if (m_state.isLoading()) {
        auto* spinner = new Spinner(32, 3);
        spinner->setObjectName(QStringLiteral("trafficLog.loading"));
        spinner->setColorFunction(palette::primary);
        content = centred(spinner);
    } else if (m_state.errorMessage()) {
        auto* box = iconAndText(
            Icon::errorCircle, [] { return swatches().danger; }, *m_state.errorMessage(),
            QStringLiteral("trafficLog.error"));
        auto* retry = new PrimaryButton(s.retry(), 44);
        retry->setObjectName(QStringLiteral("trafficLog.retry"));
        retry->setFixedWidth(std::max(120, retry->sizeHint().width()));
        connect(retry, &QAbstractButton::clicked, this, [state] {
            startDetached(QStringLiteral("[TrafficLogScreen] 加载失败: "),
                          [state] { return state->loadTrafficLog(); });
        });
        static_cast<QVBoxLayout*>(box->layout())->addSpacing(spacing().wide);
        static_cast<QVBoxLayout*>(box->layout())->addWidget(retry, 0, Qt::AlignHCenter);
        content = centred(box);
    } else if ((m_state.isSspanelMetron() && m_state.logs().isEmpty()) ||
               (!m_state.isSspanelMetron() && m_state.records().isEmpty())) {
        content = centred(iconAndText(Icon::inbox, palette::slateMutedText, s.noTrafficRecords(),
                                      QStringLiteral("trafficLog.empty")));
    } else {
        QScrollArea* scroll = transparentScrollArea(QStringLiteral("trafficLog.scroll"));
        // The page scrolls by wheel and touch; a stock bar would cut into the painted cards.
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* page = new QWidget;
        page->setAttribute(Qt::WA_TranslucentBackground);
        auto* col = new QVBoxLayout(page);
        col->setContentsMargins(spacing().page, spacing().page, spacing().page, spacing().page);
        col->setSpacing(0);
        if (m_state.isSspanelMetron()) {
            const int count = int(m_state.logs().size());
            col->addWidget(
                section(new TrafficLogSummary(palette::dark(), m_state.sspanelTotalBytes(), count)));
            col->addSpacing(spacing().section);
            col->addWidget(styledLabel(s.usageRecordsCount(count), textSize().heading, 600,
                                       palette::slateText(), QStringLiteral("trafficLog.heading")));
            col->addSpacing(spacing().regular);
            col->addWidget(section(new TrafficLogList(palette::dark(), m_state.logs())));
        } else {
            col->addWidget(section(totalsCard(m_state.records(), s)));
            col->addSpacing(spacing().section);
            col->addWidget(section(chartCard(m_state.records(), s)));
            col->addSpacing(spacing().section);
            col->addWidget(styledLabel(s.dailyDetails(), textSize().heading, 600, palette::slateText(),
                                       QStringLiteral("trafficLog.heading")));
            col->addSpacing(spacing().regular);
            auto* list = new QWidget;
            auto* rows = new QVBoxLayout(list);
            rows->setContentsMargins(0, 0, 0, 0);
            rows->setSpacing(spacing().small);
            for (const TrafficStat& r : m_state.records())
                rows->addWidget(dailyRow(r, s));
            col->addWidget(section(list));
        }
        col->addSpacing(accountStyle().trafficEnd);
        col->addStretch();
        scroll->setWidget(page);
        content = scroll;
    }
    m_content = content;
    m_area->addWidget(content, 1);
    restyleAll(content);
}

void TrafficLogView::retranslate() {
    m_header->setTitle(textsFor(this).trafficDetails());
    m_builtFor.clear();
    sync();
}

void TrafficLogView::restyle() {
    m_header->restyle();
    m_builtFor.clear();
    sync();
    update();
}

void TrafficLogView::resizeEvent(QResizeEvent*) {
    m_background->setGeometry(rect());
}

TrafficLogView* makeTrafficLogScreen(TrafficLogPorts ports) {
    auto* state = new TrafficLogState(std::move(ports));
    auto* view = new TrafficLogView(*state);
    state->setParent(view);
    startDetached(QStringLiteral("[TrafficLogScreen] 加载失败: "),
                  [state] { return state->loadTrafficLog(); });
    return view;
}

TrafficLogView* makeTrafficLogScreen(AppServices& services) {
    TrafficLogPorts ports;
    AppConfigService* config = services.config;
    ports.isSspanelMetron = [config] { return config && config->isSspanelMetron(); };
    if (ApiRegistry* panel = services.panel) {
        StatApi* stats = &panel->statApi();
        ports.getTrafficLog = [stats] { return stats->getTrafficLog(); };
        SSPanelMetronUserApi* sspanel = &panel->sspanelUserApi();
        ports.getSspanelTrafficLogs = [sspanel]() -> QCoro::Task<SspanelResult<QList<SspanelTrafficLog>>> {
            const SspanelResult<QList<SspanelTrafficLog>> result = co_await sspanel->getTrafficLogs();
            co_return result;
        };
    }
    return makeTrafficLogScreen(std::move(ports));
}

void registerTrafficLogRoutes(Navigator& navigator) {
    navigator.addRoute(
        QString::fromLatin1(profileroutes::trafficLog),
        [](AppServices& services, const QVariant&) -> QWidget* { return makeTrafficLogScreen(services); });
}
