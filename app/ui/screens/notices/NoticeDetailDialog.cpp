/*
 * Shows one notice, or a series page by page, as a card with a title bar, a scrolling body and one
 * button. NoticeDetailState holds the pages and decides what the button or a tap outside means;
 * the dialog rebuilds its whole column when the page moves. Its height is measured from the
 * content and limited by the parent, and the body scrolls beyond that. The functions at the end
 * put a state into a dialog, hand it to the navigator and wait for it; closing goes through
 * closeRequested to the navigator's pop.
 */
#include "ui/screens/notices/NoticeDetailDialog.h"
#include "ui/common/Colors.h"

#include "base/AppLog.h"
#include "base/Async.h"
#include "l10n/Localizations.h"
#include "ui/common/ExternalUrl.h"
#include "ui/common/NoticeText.h"
#include "ui/common/RichText.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Icons.h"
#include "ui/kit/ImageViewer.h"
#include "ui/kit/Layouts.h"
#include "ui/kit/Overlay.h"
#include "ui/kit/PaintedText.h"
#include "ui/kit/RichTextBody.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/notices/NoticeViews.h"
#include "ui/state/ImageLoader.h"
#include "ui/theme/AppTheme.h"

#include <QAbstractTextDocumentLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <algorithm>

// Tags are matched by the text they contain, and the first match wins: "重要更新" fits both the first
// and the third group and gets the error look. A tag that fits none gets the primary colour and
// the plain label icon.
NoticeTagLook noticeTagLook(const QString& tag) {
    const AppTheme& t = AppTheme::current();
    const auto holds = [&](const char* a, const char* b) {
        return tag.contains(QString::fromUtf8(a)) || tag.contains(QString::fromUtf8(b));
    };
    if (holds("重要", "紧急"))
        return {t.configured(&ThemeConfig::error), int(Icon::priorityHigh)};
    if (holds("活动", "优惠"))
        return {t.configured(&ThemeConfig::success), int(Icon::localOffer)};
    if (holds("更新", "新功能"))
        return {t.configured(&ThemeConfig::info), int(Icon::newReleases)};
    return {t.configured(&ThemeConfig::primary), int(Icon::label)};
}

namespace {
// The dialog's side padding.
int sidePad() {
    // Used for the margins in rebuild() and for the inner width in heightForWidth(); both must use
    // the same value or the measured height would not fit the text.
    return spacing().page;
}

// The body's rich text, named for the page's tests.
class NoticeBody : public RichTextBody {
public:
    NoticeBody(ImageSource& images, QWidget* parent)
        : RichTextBody(images, QStringLiteral("[NoticeDetailDialog] 图片加载失败: "), parent) {
        setObjectName(QStringLiteral("noticeBody"));
    }
};

// The notice's own picture: full width, cropped to fill, rounded; none when it does not load.
class NoticePicture : public QWidget {
public:
    static constexpr int kHeight = 180;
    NoticePicture(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("noticePicture"));
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(kHeight);
        // Hidden until an image arrives. The layout gives a hidden widget no space, so a picture
        // that fails to load leaves no gap.
        hide();
    }
    void setImage(const QImage& image) {
        m_image = image;
        // A null image hides the widget again instead of leaving an empty box.
        setVisible(!image.isNull());
        update();
    }
    std::function<void()> onTap;

protected:
    void paintEvent(QPaintEvent*) override {
        if (m_image.isNull())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), radii().tile, radii().tile);
        // Set before drawing, since the scaled image usually reaches past the widget; the clip
        // crops it and rounds the corners.
        p.setClipPath(clip);
        // The larger of the two scales is used, so the box is filled. An 800 x 600 image in a 452
        // x 180 box becomes 452 x 339 and starts at y = -79.5, losing the same amount at top and
        // bottom.
        const QSizeF scaled = QSizeF(m_image.size()).scaled(size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(),
                            scaled.height());
        p.drawImage(target, m_image);
    }
    void mouseReleaseEvent(QMouseEvent*) override {
        if (onTap)
            onTap();
    }

private:
    QImage m_image;
};

// The tag chips, wrapping with 8 points between them.
class TagChips : public QWidget {
public:
    TagChips(QStringList tags, bool dark, QWidget* parent)
        : QWidget(parent), m_tags(std::move(tags)), m_dark(dark) {
        setObjectName(QStringLiteral("noticeTags"));
        // The chips wrap, so their height depends on the width; the policy and hasHeightForWidth()
        // both tell the layout so.
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override { return layoutChips(w).second; }
    // The 300 is only an assumed width for callers that ask without one; the dialog sets the real
    // height once it knows the width.
    QSize sizeHint() const override { return {300, heightForWidth(300)}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        PaintedTexts texts(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        // Painting uses the same function as measuring, so the chips wrap where the height was
        // computed for them.
        const auto [boxes, h] = layoutChips(width());
        Q_UNUSED(h);
        for (int i = 0; i < m_tags.size(); ++i) {
            const NoticeTagLook look = noticeTagLook(m_tags[i]);
            // Boxes are computed from left to right; the copy is mirrored for right-to-left. In a
            // width of 300, a chip from 0 to 80 moves to 220.
            QRectF box = boxes[i];
            if (rtl)
                box.moveLeft(width() - box.right());
            const NoticeStyle& style = noticeStyle();
            p.setPen(QPen(withAlpha(look.color, style.tagBorder), 1));
            p.setBrush(withAlpha(look.color, m_dark ? style.tagFillDark : style.tagFillLight));
            p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radii().small, radii().small);
            const QRectF iconBox(rtl ? box.right() - 10 - 12 : box.left() + 10,
                                 box.top() + (box.height() - 12) / 2, 12, 12);
            paintIcon(p, iconBox, Icon(look.icon), look.color, 12, rtl);
            p.setPen(look.color);
            p.setFont(chipFont());
            // Across a chip lie 10 of padding, a 12 icon, a gap of 4, the text and 10 more: the
            // text starts at 26 and is 36 narrower than the chip. These numbers belong with the
            // sum in layoutChips().
            const QRectF textBox = rtl ? QRectF(box.left() + 10, box.top(), box.width() - 36, box.height())
                                       : QRectF(box.left() + 26, box.top(), box.width() - 36, box.height());
            texts.draw(p, textBox, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft), m_tags[i]);
        }
    }

private:
    static QFont chipFont() {
        QFont f;
        f.setPixelSize(AppTheme::current().fontSizes.noticeChip);
        f.setWeight(QFont::Medium);
        return f;
    }
    // Fills rows from the left and returns the boxes with the total height. In a width of 200,
    // chips of 90, 90 and 60 start at 0 and 98; the third would run from 196 to 256, so it wraps
    // to y = 34 and the height is 60.
    std::pair<QList<QRectF>, int> layoutChips(int width) const {
        const QFontMetricsF metrics(chipFont());
        QList<QRectF> boxes;
        qreal x = 0, y = 0;
        const qreal h = 26;
        for (const QString& tag : m_tags) {
            // A chip is never wider than the row, so a very long tag gets a row of its own.
            const qreal w = std::min<qreal>(width, 10 + 12 + 4 + metrics.horizontalAdvance(tag) + 10);
            // The first chip of a row is placed without a wrap, otherwise one that fills the width
            // could leave an empty row above it.
            if (x > 0 && x + w > width) {
                x = 0;
                y += h + 8;
            }
            boxes.append(QRectF(x, y, w, h));
            x += w + 8;
        }
        return {boxes, m_tags.isEmpty() ? 0 : int(y + h)};
    }
    QStringList m_tags;
    bool m_dark;
};

// Finds the widget an overlay should cover: the navigator if there is one, else the top-level
// window. The cast is needed because the lookup returns a const pointer.
QWidget* hostWindow(const QWidget* w) {
    if (const Navigator* nav = Navigator::of(w))
        return const_cast<Navigator*>(nav);
    return w->window();
}
} // namespace

// The dialog owns the state but only refers to the image source, which must outlive it. The opener
// may be null; openLink() checks for that.
NoticeDetailDialog::NoticeDetailDialog(std::unique_ptr<NoticeDetailState> state, ImageSource& images,
                                       UrlOpener* opener, QWidget* parent)
    : View(parent), m_state(std::move(state)), m_images(images), m_opener(opener),
      m_column(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("noticeDetail"));
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    rebuild();
}

NoticeDetailDialog::~NoticeDetailDialog() = default;

// Takes 90% of the parent's width up to 500: a parent of 400 gives 360, one of 800 gives 500.
// Without a parent the dialog measures itself.
QSize NoticeDetailDialog::sizeHint() const {
    const QWidget* host = parentWidget() ? parentWidget() : this;
    const int w = std::min(500, int(host->width() * 0.9));
    return {w, heightForWidth(w)};
}

// Adds up the column's parts at width `w`. A scroll area's own size hint does not tell how high
// its content is, so its body is measured instead. Although const, this adjusts the child widgets
// as it measures.
int NoticeDetailDialog::heightForWidth(int w) const {
    const QWidget* host = parentWidget() ? parentWidget() : this;
    int h = 0;
    for (int i = 0; i < m_column->count(); ++i) {
        QLayoutItem* item = m_column->itemAt(i);
        if (auto* scroll = qobject_cast<QScrollArea*>(item->widget())) {
            QWidget* body = scroll->widget();
            const int inner = std::max(1, w - 2 * sidePad());
            if (auto* text = body->findChild<NoticeBody*>())
                text->heightAt(inner);
            // Replaces the hint based on a width of 300 with the height the chips need at the real
            // one.
            if (auto* tags = body->findChild<QWidget*>(QStringLiteral("noticeTags")))
                tags->setFixedHeight(tags->heightForWidth(inner));
            // A layout caches its size hint, so without this the next line could return the height
            // for an earlier width.
            body->layout()->invalidate();
            h += body->layout()->sizeHint().height();
        } else {
            h += item->hasHeightForWidth() ? item->heightForWidth(w) : item->sizeHint().height();
        }
    }
    // At most 80% of the parent's height: 480 for a parent of 600. What does not fit is scrolled,
    // as the scroll area is the part that stretches.
    return std::min(h, int(host->height() * 0.8));
}

// Replaces everything in the column with the state's current page. It runs from the constructor
// and after each page change, so nothing in it may rely on earlier widgets.
void NoticeDetailDialog::rebuild() {
    while (QLayoutItem* item = m_column->takeAt(0)) {
        // Out of the tree at once, deleted later: the button that asked for this may still be in
        // its click.
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        // The item taken from the layout is separate from the widget and needs its own delete.
        delete item;
    }
    const NoticeColors c = NoticeColors::current();
    const bool dark = AppTheme::current().dark;
    const NoticeStyle& style = noticeStyle();
    const int pad = sidePad();
    const S& s = textsFor(this);
    // Refers to the state's current page and is used only within this call; the callbacks below
    // copy what they need.
    const Notice& notice = m_state->current();

    auto* titleBar = new QWidget(this);
    titleBar->setObjectName(QStringLiteral("noticeDetailTitleBar"));
    titleBar->setAttribute(Qt::WA_StyledBackground);
    // The id selector keeps the rule off the labels inside the bar. HexArgb is needed because the
    // plain colour name would drop the alpha, and the top corners use the card's own radius so the
    // tint does not stick out.
    titleBar->setStyleSheet(
        QStringLiteral("#noticeDetailTitleBar { background: %1; border-top-left-radius: %2px; "
                       "border-top-right-radius: %2px; }")
            .arg(withAlpha(c.accent, dark ? style.titleBarDark : style.titleBarLight).name(QColor::HexArgb))
            .arg(radii().panel));
    auto* titleColumn = new QVBoxLayout(titleBar);
    titleColumn->setContentsMargins(pad, style.titleTop, pad, spacing().roomy);
    titleColumn->setSpacing(spacing().tight);
    QLabel* title = styledLabel(m_state->titleText(), textSize().heading, 700, c.text, titleBar);
    title->setObjectName(QStringLiteral("noticeDetailTitle"));
    title->setWordWrap(true);
    // Room for two lines and 2 pixels: a line spacing of 26 gives 54. Further lines are cut off.
    title->setMaximumHeight(title->fontMetrics().lineSpacing() * 2 + 2);
    titleColumn->addWidget(title);
    QLabel* date = styledLabel(noticeDateText(notice), textSize().bodySmall, 400, c.hint, titleBar);
    date->setObjectName(QStringLiteral("noticeDetailDate"));
    titleColumn->addWidget(date);
    m_column->addWidget(titleBar);

    auto* divider = new QWidget(this);
    divider->setFixedHeight(1);
    divider->setAttribute(Qt::WA_StyledBackground);
    divider->setStyleSheet(
        QStringLiteral("background: %1;").arg(withAlpha(c.hint, style.titleDivider).name(QColor::HexArgb)));
    m_column->addWidget(divider);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("noticeDetailScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The body follows the viewport's width, so its text wraps and no sideways scrolling is
    // needed.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea { background: transparent; }"
                       "QScrollBar:vertical { background: transparent; width: 6px; margin: 4px 2px; }"
                       "QScrollBar::handle:vertical { background: %1; border-radius: 1px; min-height: 24px; }"
                       "QScrollBar::add-line, QScrollBar::sub-line, QScrollBar::add-page, "
                       "QScrollBar::sub-page { background: none; height: 0; }")
            .arg(withAlpha(c.hint, style.scrollHandle).name(QColor::HexArgb)));
    auto* body = new QWidget;
    body->setAutoFillBackground(false);
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(pad, spacing().wide, pad, spacing().wide);
    bodyColumn->setSpacing(spacing().regular);
    if (notice.imgUrl && !notice.imgUrl->isEmpty()) {
        auto* picture = new NoticePicture(body);
        const QString url = *notice.imgUrl;
        picture->onTap = [this, url] { showImage(url); };
        bodyColumn->addWidget(picture);
        // The load can finish after the page was changed or the dialog closed. The guard is then
        // null and the image is dropped; the task holds the image source and a copy of the address
        // instead of `this`.
        QPointer<NoticePicture> guard(picture);
        ImageSource* images = &m_images;
        startDetached(QStringLiteral("[NoticeDetailDialog] 图片加载失败: "),
                      [guard, images, url]() -> QCoro::Task<> {
                          const QImage image = co_await images->load(url, {});
                          if (guard)
                              guard->setImage(image);
                      });
    }
    auto* text = new NoticeBody(m_images, body);
    text->setFont(appFont(textSize().callout, 400));
    text->onLink = [this](const QString& url) { openLink(url); };
    text->onImage = [this](const QString& url) { showImage(url); };
    RichTextLook look;
    look.text = c.text;
    look.accent = c.accent;
    look.dark = dark;
    // This is the body's own show(), which takes HTML and a style sheet, not the QWidget one. The
    // callbacks are set before it.
    text->show(markdownToHtml(notice.content + QLatin1Char('\n')), richTextStyleSheet(look));
    bodyColumn->addWidget(text);
    QStringList chips;
    // Tags containing this text are left out of the chips. If no others remain, the chip widget is
    // not created and takes no spacing.
    for (const QString& tag : notice.tags)
        if (!tag.contains(QStringLiteral("弹窗")))
            chips.append(tag);
    if (!chips.isEmpty())
        bodyColumn->addWidget(new TagChips(chips, dark, body));
    // Takes up spare height, so a short notice stays at the top instead of being spread out.
    bodyColumn->addStretch();
    scroll->setWidget(body);
    // setWidget turns the fill on; the body lies on the card.
    body->setAutoFillBackground(false);
    // The viewport is left unfilled like the body, so the surface drawn in paintEvent() shows
    // through.
    scroll->viewport()->setAutoFillBackground(false);
    m_column->addWidget(scroll, 1);

    auto* buttonBar = new QWidget(this);
    auto* buttonRow = new QVBoxLayout(buttonBar);
    buttonRow->setContentsMargins(pad, spacing().small, pad, pad);
    // Decides only the button's text, which stays right because every page change builds a new
    // button.
    const bool last = m_state->isLastPage();
    auto* button = new PrimaryButton(last ? s.gotIt() : s.next(), 48, buttonBar);
    button->setObjectName(QStringLiteral("noticeDetailButton"));
    // The state is asked at the moment of the click, so the button carries no decision from when
    // it was built.
    connect(button, &QAbstractButton::clicked, this, [this] {
        if (m_state->buttonAction() == NoticeDetailState::Action::nextPage)
            nextPage();
        else
            emit closeRequested();
    });
    buttonRow->addWidget(button);
    m_column->addWidget(buttonBar);
    updateGeometry();
    // The new page may need another height. The parent is sent a resize event with its size
    // unchanged, so that it can place the dialog again. It is queued to run after the rebuild, or
    // the click behind it, has finished; with the parent as context it is dropped if the parent
    // goes first.
    if (QWidget* p = parentWidget())
        QMetaObject::invokeMethod(
            p,
            [p] {
                QResizeEvent e(p->size(), p->size());
                QCoreApplication::sendEvent(p, &e);
            },
            Qt::QueuedConnection);
}

// The index is compared because the state may stay where it is; then the widgets are kept and the
// scroll position with them.
void NoticeDetailDialog::nextPage() {
    const int before = m_state->pageIndex();
    m_state->nextPage();
    if (m_state->pageIndex() != before)
        rebuild();
}

void NoticeDetailDialog::onOutsideTap() {
    // The call on the state decides and, for nextPage, is taken to have moved the page already.
    // Only the widgets are renewed here; calling nextPage() too would ask the state to move again.
    switch (m_state->outsideTap()) {
    case NoticeDetailState::Action::nextPage:
        rebuild();
        break;
    case NoticeDetailState::Action::close:
        emit closeRequested();
        break;
    case NoticeDetailState::Action::none:
        break;
    }
}

// A missing opener is logged like a link that could not be opened. Exceptions are caught and
// logged here, because this is called from a widget's callback and must not throw into event
// handling.
void NoticeDetailDialog::openLink(const QString& url) {
    try {
        if (!m_opener || !openExternalUrl(*m_opener, url))
            appLog(QStringLiteral("[NoticeDetailDialog] 无法打开链接: ") + url);
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[NoticeDetailDialog] 打开链接失败: ") + errorText(e));
    }
}

void NoticeDetailDialog::showImage(const QString& url) {
    // The viewer is a child of the host and not of the dialog, so it can cover the whole area
    // instead of being clipped to the card.
    QWidget* host = hostWindow(this);
    auto* viewer = new FullScreenImageViewer(host);
    viewer->setGeometry(host->rect());
    // Each tap creates a new viewer, which deletes itself when it asks to close.
    connect(viewer, &FullScreenImageViewer::closeRequested, viewer, &QObject::deleteLater);
    viewer->show();
    // Brings the viewer above its siblings, so the dialog does not cover it.
    viewer->raise();
    viewer->open(url, m_images);
}

void NoticeDetailDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    const qreal radius = radii().panel;
    // No shadow of its own: painted inside the card's own bounds it can only show as squares past
    // the round corners, cut off at the edges.
    p.setPen(Qt::NoPen);
    p.setBrush(NoticeColors::current().surface);
    // Drawn without a pen, so the full rectangle is used with no half pixel inset. It fills first,
    // beneath the tinted title bar and the transparent body.
    p.drawRoundedRect(box, radius, radius);
}

namespace {
// Shared by both entry points below: builds the dialog, connects its closing to the navigator and
// finishes when the navigator's dialog task does.
QCoro::Task<> presentNotice(Navigator& navigator, std::unique_ptr<NoticeDetailState> state, bool paged) {
    UrlOpener* opener = navigator.services().urlOpener;
    ImageSource* images = navigator.services().images;
    // Without an image source in the services, the inline-only one is used, so the dialog always
    // has a source to refer to.
    auto* dialog =
        new NoticeDetailDialog(std::move(state), images ? *images : HttpImageSource::inlineOnly(), opener);
    // The connection and the outside handler use guarded pointers, since either may be called
    // after the object it needs has gone.
    QPointer<Navigator> nav(&navigator);
    QObject::connect(dialog, &NoticeDetailDialog::closeRequested, dialog, [nav] {
        if (nav)
            nav->pop();
    });
    QPointer<NoticeDetailDialog> guard(dialog);
    std::function<void()> outside;
    // Only a paged dialog gets a handler for taps outside; for a single notice the function stays
    // empty.
    if (paged)
        outside = [guard] {
            if (guard)
                guard->onOutsideTap();
        };
    QCoro::Task<QVariant> shown = navigator.presentDialog(dialog, QStringLiteral("noticeDetail"), outside);
    // The result is dropped: callers learn only that the dialog is done.
    co_await std::move(shown);
}
} // namespace

// The notice is taken by value, so the coroutine keeps its own copy however long the caller's
// lives.
QCoro::Task<> showNoticeDetail(Navigator& navigator, Notice notice) {
    co_await presentNotice(navigator, std::make_unique<NoticeDetailState>(std::move(notice)), false);
}

QCoro::Task<> showPopupNoticeDialog(Navigator& navigator, QList<Notice> newestFirst,
                                    std::function<void(const Notice&)> onShown) {
    // With nothing to show, the task ends at once and no dialog appears.
    if (newestFirst.isEmpty())
        co_return;
    // Copied before the list is moved. Arguments are evaluated in no fixed order, so reading the
    // first notice inside the call could find the list already emptied.
    const Notice first = newestFirst.first();
    co_await presentNotice(
        navigator, std::make_unique<NoticeDetailState>(first, std::move(newestFirst), std::move(onShown)),
        true);
}
