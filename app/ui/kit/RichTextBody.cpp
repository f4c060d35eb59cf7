/*
 * Shows HTML in a browser widget that is as tall as its document and leaves scrolling to its
 * parent. Layout asks loadResource for images: known ones come from m_loaded, data URLs are
 * decoded on the spot, and others are fetched while the text shows without them. When a fetched
 * image arrives, the kept m_html is set again, and this time the lookup finds it.
 */
#include "ui/kit/RichTextBody.h"

#include "base/Async.h"
#include "ui/state/ImageLoader.h"

#include <QAbstractTextDocumentLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QTextBlock>

#include <algorithm>
#include <cmath>

namespace {
// charFormat() describes the character before the cursor, so an image just after it is seen only
// one step on. The cursor is a copy; the caller's stays put.
QTextCharFormat nextCharFormat(QTextCursor cursor) {
    cursor.movePosition(QTextCursor::NextCharacter);
    return cursor.charFormat();
}
} // namespace

RichTextBody::RichTextBody(ImageSource& images, QString failurePrefix, QWidget* parent)
    : QTextBrowser(parent), m_images(images), m_failurePrefix(std::move(failurePrefix)) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
    document()->setDocumentMargin(0);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { fitHeight(); });
}

int RichTextBody::heightAt(int width) {
    document()->setTextWidth(width);
    const int h = int(std::ceil(document()->size().height()));
    setFixedHeight(std::max(1, h));
    return h;
}

void RichTextBody::show(const QString& html, const QString& css) {
    m_html = html;
    // The default style sheet applies only to HTML set after it, so it goes first.
    document()->setDefaultStyleSheet(css);
    setHtml(m_html);
    fitHeight();
}

QVariant RichTextBody::loadResource(int type, const QUrl& url) {
    if (type != QTextDocument::ImageResource)
        return {};
    const QString key = url.toString();
    const auto it = m_loaded.constFind(key);
    // A null image counts as known too: it shows nothing and is not fetched again.
    if (it != m_loaded.constEnd())
        return fitted(*it);
    if (key.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)) {
        const QImage image = decodeDataImage(key);
        m_loaded.insert(key, image);
        return fitted(image);
    }
    fetch(key);
    return {};
}

void RichTextBody::resizeEvent(QResizeEvent* e) {
    QTextBrowser::resizeEvent(e);
    document()->setTextWidth(viewport()->width());
    fitHeight();
}

void RichTextBody::mouseReleaseEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    const QString anchor = anchorAt(pos);
    // Links are tested first, so a linked image opens its link and not the image.
    if (!anchor.isEmpty()) {
        if (onLink)
            onLink(anchor);
        return;
    }
    const QTextCursor cursor = cursorForPosition(pos);
    for (const QTextCharFormat& format : {cursor.charFormat(), nextCharFormat(cursor)})
        if (format.isImageFormat()) {
            if (onImage)
                onImage(format.toImageFormat().name());
            return;
        }
    QTextBrowser::mouseReleaseEvent(e);
}

void RichTextBody::wheelEvent(QWheelEvent* e) {
    // An ignored event passes to the parent, so the page scrolls with the pointer over the text.
    e->ignore();
}

QVariant RichTextBody::fitted(const QImage& image) const {
    if (image.isNull())
        return {};
    const int width = std::max(1, viewport()->width());
    // m_loaded keeps the full size; only the returned copy shrinks. In a viewport 300 wide, 900 x
    // 600 becomes 300 x 200, and narrower images stay as they are.
    return image.width() > width ? image.scaledToWidth(width, Qt::SmoothTransformation) : image;
}

void RichTextBody::fitHeight() {
    const int h = int(std::ceil(document()->size().height()));
    // A new height causes a resizeEvent, which calls this again; the comparison ends that cycle.
    if (h != height())
        setFixedHeight(std::max(1, h));
}

void RichTextBody::fetch(const QString& url) {
    // Entries stay in the set after loading, so repeated layouts do not request a URL twice.
    if (m_fetching.contains(url))
        return;
    m_fetching.insert(url);
    QPointer<RichTextBody> self(this);
    ImageSource* images = &m_images;
    startDetached(m_failurePrefix, [self, images, url]() -> QCoro::Task<> {
        const QImage image = co_await images->load(url, {});
        // The widget may be destroyed during the wait, so no member is touched before this check.
        // The image source is held by a bare pointer and must outlive the load.
        if (!self)
            co_return;
        self->m_loaded.insert(url, image);
        // Laid out again once the current layout (which asked for it) is done.
        if (!image.isNull())
            QMetaObject::invokeMethod(
                self.data(), [self] { self->setHtml(self->m_html); }, Qt::QueuedConnection);
    });
}
