/*
 * Opens notice dialogs over a plain themed page and passes each scene to galleryShoot. The notices
 * are made from literals, with dates derived from their ids, and the picture is painted in memory,
 * so the scenes need neither a server nor image files. Each scene sets up the base page first and
 * then presents its dialog on the same navigator.
 */
#include "gallery/GalleryShot.h"
#include "support/AsyncTest.h"
#include "support/TestMain.h"

#include "shell/AppServices.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Surfaces.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/notices/NoticeDetailDialog.h"

#include <QBuffer>
#include <QPainter>

namespace {
QWidget* emptyPage() {
    return new ThemedBackground(1);
}

// Paints a gradient from blue to violet, encodes it as PNG in a byte array and returns it as a
// base64 data URI, so the picture travels inside the notice itself.
QString pictureUri() {
    QImage image(320, 160, QImage::Format_ARGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 320, 160);
    g.setColorAt(0, QColor(0x3B, 0x82, 0xF6));
    g.setColorAt(1, QColor(0x8B, 0x5C, 0xF6));
    p.fillRect(image.rect(), g);
    // The painter object lives until the function returns, so it is ended here to finish its work
    // on the image before the image is saved.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

Notice galleryNotice(qint64 id, const char* title, const char* content, QStringList tags) {
    Notice n;
    n.id = id;
    n.title = QString::fromUtf8(title);
    n.content = QString::fromUtf8(content);
    n.tags = std::move(tags);
    // One day of seconds is added per id, so a higher id is a later notice: id 3 gives
    // 1'767'000'000 + 259'200 = 1'767'259'200.
    n.createdAt = 1'767'000'000 + id * 86'400;
    return n;
}
} // namespace

// The notice detail dialog: a notice opened from the list, and the first of three pop-ups.
class NoticeGalleryTest : public QObject {
    Q_OBJECT
    AppServices services;

    // Has to run before a dialog is shown, so that the dialog has a page beneath it.
    static void base(Navigator& nav) {
        nav.addRoute(QStringLiteral("/base"), [](AppServices&, const QVariant&) { return emptyPage(); });
        nav.replaceAll(QStringLiteral("/base"));
    }

private slots:
    void initTestCase() { registerAppFonts(); }

    void single() {
        galleryShoot(services, QStringLiteral("notice-detail"), [](Navigator& nav) {
            base(nav);
            // The content puts many kinds of markup into one notice: bold text, an emoji
            // shortcode, a list, a bare link, a colour code, a rule and a mail address.
            Notice n = galleryNotice(
                3, "Scheduled maintenance tonight",
                "The **Tokyo** nodes restart at 02:00 :warning:\n\n"
                "- Expect a short drop of about five minutes\n- Other regions are not affected\n\n"
                "Read more at https://status.example.com and pick `#4ADE80` nodes meanwhile.\n\n---\n\n"
                "Questions? Write to help@example.com",
                {QStringLiteral("重要"), QStringLiteral("更新"), QStringLiteral("弹窗")});
            n.imgUrl = pictureUri();
            // The result is not waited for, so the builder can return after presenting the dialog.
            auto shown = showNoticeDetail(nav, n);
            Q_UNUSED(shown);
        });
    }

    void popupPages() {
        galleryShoot(services, QStringLiteral("notice-popup"), [](Navigator& nav) {
            base(nav);
            // Newest first: ids 3, 2 and 1 give falling dates one day apart. The first entry is
            // the one in the picture.
            const QList<Notice> pages{
                galleryNotice(3, "New year offer", "Half price on **yearly** plans until 3 January :tada:",
                              {QStringLiteral("优惠"), QStringLiteral("弹窗")}),
                galleryNotice(2, "Version 2.4 is out", "Faster connection and a new theme editor.",
                              {QStringLiteral("新功能"), QStringLiteral("弹窗")}),
                galleryNotice(1, "Welcome", "Read the guide to get started.", {QStringLiteral("弹窗")})};
            auto shown = showPopupNoticeDialog(nav, pages, [](const Notice&) {});
            Q_UNUSED(shown);
        });
    }
};

TELVO_TEST(NoticeGalleryTest)
#include "NoticeGallery.moc"
