/*
 * Checks how a notice's Markdown becomes HTML and how the detail dialog shows it, from the
 * converter and the picture limits up to dialogs opened over a Navigator. RecordingOpener and
 * MemoryImages note what they are asked for, so links and pictures are checked without a browser
 * or a network. A dialog works on a NoticeDetailState, whose callback reports the notices as they
 * are shown. The fakes and the lists they fill are declared before the dialog that uses them, so
 * they outlive it.
 */
#include "support/AsyncTest.h"
#include "support/TestMain.h"

#include "l10n/Localizations.h"
#include "ui/common/ExternalUrl.h"
#include "ui/common/RichText.h"
#include "ui/kit/RichTextBody.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/notices/NoticeDetailDialog.h"
#include "ui/state/ImageLoader.h"
#include "ui/theme/AppTheme.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>

namespace {
// Opens nothing and reports success, so `opened` shows exactly which addresses got past the
// dialog's check.
struct RecordingOpener : UrlOpener {
    QList<QUrl> opened;
    bool open(const QUrl& url) override {
        opened.append(url);
        return true;
    }
};

// Pictures from memory; every address gives a small red square.
struct MemoryImages : ImageSource {
    QStringList asked;
    // `url` is taken by value, so it lives in the coroutine's own frame. The progress callback is
    // left alone, and the task finishes without waiting.
    QCoro::Task<QImage> load(QString url, std::function<void(qint64, qint64)>) override {
        asked.append(url);
        QImage image(40, 20, QImage::Format_ARGB32);
        image.fill(Qt::red);
        co_return image;
    }
};

// A higher id gives a later time, a minute per step. The default content holds no link or picture,
// so the image source has nothing to load for it.
Notice notice(qint64 id, const char* title, QStringList tags = {}, const char* content = "body") {
    Notice n;
    n.id = id;
    n.title = QString::fromUtf8(title);
    n.content = QString::fromUtf8(content);
    n.tags = std::move(tags);
    n.createdAt = 1'767'000'000 + id * 60;
    return n;
}

// Encodes a real PNG of the given size, so a row that differs in size alone tests the size limit
// and not a damaged file.
QString pngDataUri(QSize size) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer has to be open for writing before save(); what it receives lands in `bytes`.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

// Looks the button up by object name. findChild gives null when there is no match, so the dialog
// must already have built its button.
QString buttonText(QWidget& dialog) {
    return dialog.findChild<QAbstractButton*>(QStringLiteral("noticeDetailButton"))->text();
}
QString titleText(QWidget& dialog) {
    return dialog.findChild<QLabel*>(QStringLiteral("noticeDetailTitle"))->text();
}
} // namespace

// The notice body's HTML, the bounded pictures and the detail dialog's paging, chips and links.
class NoticeDetailDialogTest : public QObject {
    Q_OBJECT
private slots:
    // Fixes the language for the whole run, so titles and button texts do not depend on the
    // machine's locale.
    void initTestCase() { setCurrentAppLocale(AppLocale("en")); }

    // `holds` lists pieces the HTML must contain and `lacks` pieces it must not. Comparing pieces
    // leaves the markup around them free to change.
    void markdown_data() {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QStringList>("holds");
        QTest::addColumn<QStringList>("lacks");
        QTest::newRow("emphasis") << "**bold** and _it_"
                                  << QStringList{"<strong>bold</strong>", "<em>it</em>"} << QStringList{};
        QTest::newRow("web address becomes a link")
            << "see https://example.com/a now" << QStringList{"<a href=\"https://example.com/a\">"}
            << QStringList{};
        QTest::newRow("mail address becomes a link")
            << "write to help@example.com" << QStringList{"mailto:help@example.com"} << QStringList{};
        QTest::newRow("table") << "| a | b |\n|---|---|\n| 1 | 2 |" << QStringList{"<table>", "<td>1</td>"}
                               << QStringList{};
        QTest::newRow("strike-through") << "~~old~~" << QStringList{"<del>old</del>"} << QStringList{};
        QTest::newRow("inline html kept")
            << "<b>panel</b> text" << QStringList{"<b>panel</b>"} << QStringList{};
        QTest::newRow("emoji short code")
            << "party :tada:" << QStringList{"party 🎉"} << QStringList{":tada:"};
        // A name that matches no emoji keeps its colons, so ordinary text between colons is not
        // lost.
        QTest::newRow("unknown short code stays")
            << "a :nothing_here: b" << QStringList{":nothing_here:"} << QStringList{};
        // Short codes are replaced in running text but must stay as typed inside a code span.
        QTest::newRow("no emoji in code")
            << "`:tada:`" << QStringList{"<code>:tada:</code>"} << QStringList{"🎉"};
        // The swatch is added beside the code and must not replace it: the second piece pins the
        // colour text right before the closing tag.
        QTest::newRow("colour swatch in code")
            << "primary `#4ADE80`" << QStringList{"color:#4ADE80", "#4ADE80</code>"} << QStringList{};
        // The entity is a black square; code that is no colour must not get one.
        QTest::newRow("no swatch for other code")
            << "`let x`" << QStringList{"<code>let x</code>"} << QStringList{"&#9632;"};
    }
    void markdown() {
        QFETCH(QString, markdown);
        QFETCH(QStringList, holds);
        QFETCH(QStringList, lacks);
        const QString html = markdownToHtml(markdown);
        for (const QString& h : holds)
            QVERIFY2(html.contains(h), qPrintable(html));
        for (const QString& l : lacks)
            QVERIFY2(!html.contains(l), qPrintable(html));
    }

    // A panel's body may nest quotes and lists without end; what reaches the text browser stays a
    // few levels deep and keeps the text.
    void deepNestingStaysBounded_data() {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("tag");
        // Each character opens one more quote, 100000 in all, before the word that has to survive.
        QTest::newRow("quotes") << QString(100000, QLatin1Char('>')) + QStringLiteral(" end")
                                << "<blockquote>";
        QTest::newRow("spaced quotes")
            << QStringLiteral("> ").repeated(50000) + QStringLiteral("end") << "<blockquote>";
        QTest::newRow("bullets") << QStringLiteral("- ").repeated(50000) + QStringLiteral("end") << "<ul>";
        QTest::newRow("numbers") << QStringLiteral("1. ").repeated(30000) + QStringLiteral("end") << "<ol>";
        // One repeat opens a quote, a bullet and a numbered item, so 20000 repeats ask for 60000
        // levels. The test counts just the quotes among them.
        QTest::newRow("mixed") << QStringLiteral("> - 1) ").repeated(20000) + QStringLiteral("end")
                               << "<blockquote>";
    }
    void deepNestingStaysBounded() {
        QFETCH(QString, markdown);
        QFETCH(QString, tag);
        const QString html = markdownToHtml(markdown);
        // Counts opening tags alone, because `</blockquote>` does not contain `<blockquote>`. Up
        // to 32 are accepted.
        QVERIFY2(html.count(tag) <= 32, qPrintable(QString::number(html.count(tag))));
        QVERIFY(html.contains(QStringLiteral("end")));
        // The HTML is also laid out at a width of 300, since trouble with nested blocks would show
        // there and not in the string.
        MemoryImages images;
        RichTextBody body(images, QStringLiteral("[test] "));
        body.show(html, QString());
        QVERIFY(body.heightAt(300) > 0);
    }

    void styleSheetFollowsTheMode() {
        RichTextLook look;
        look.text = Qt::white;
        // The accent is half transparent, yet the link rule below expects plain #4ade80: the alpha
        // is dropped for links.
        look.accent = QColor(0x4A, 0xDE, 0x80, 0x80);
        look.dark = true;
        const QString dark = richTextStyleSheet(look);
        QVERIFY(dark.contains(QStringLiteral("a { color: #4ade80; text-decoration: underline; }")));
        // Dark mode tints with faint white and light mode with faint black, so fills and lines
        // stand out from either background.
        QVERIFY(dark.contains(QStringLiteral("rgba(255,255,255,0.1)")));
        QVERIFY(dark.contains(QStringLiteral("1px solid rgba(255,255,255,0.15)")));
        look.dark = false;
        const QString light = richTextStyleSheet(look);
        QVERIFY(light.contains(QStringLiteral("rgba(0,0,0,0.05)")));
        QVERIFY(light.contains(QStringLiteral("1px solid rgba(0,0,0,0.1)")));
    }

    void dataImagesAreBounded_data() {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<bool>("decodes");
        QTest::newRow("small png") << pngDataUri({16, 16}) << true;
        // One pixel over the limit in width and only 2 high, so the side limit alone decides this
        // row.
        QTest::newRow("too wide") << pngDataUri({imagelimits::maxSide + 1, 2}) << false;
        // Without the base64 marker the address is refused, whatever follows the comma.
        QTest::newRow("not base64") << "data:image/png,abcd" << false;
        QTest::newRow("broken base64") << "data:image/png;base64,@@@@" << false;
        QTest::newRow("not a picture") << "data:text/html;base64,PGI+eDwvYj4=" << false;
        // Base64 spends four characters on three bytes, so the length lands just above the byte
        // limit: a limit of 9 would give 9 / 3 * 4 + 8 = 20 characters, or 15 bytes.
        QTest::newRow("huge text") << QStringLiteral("data:image/png;base64,") +
                                          QString(int(imagelimits::maxBytes / 3 * 4 + 8), QLatin1Char('A'))
                                   << false;
    }
    // A null image is how decodeDataImage() reports a refusal.
    void dataImagesAreBounded() {
        QFETCH(QString, uri);
        QFETCH(bool, decodes);
        QCOMPARE(!decodeDataImage(uri).isNull(), decodes);
    }

    void onlyWebAndDataPicturesLoad() {
        // The source gets a null pointer, and the loads an empty progress callback, so the
        // refusals and the data picture must both work without them.
        HttpImageSource source(nullptr);
        QVERIFY(runTask(source.load(QStringLiteral("file:///etc/hostname"), {})).isNull());
        QVERIFY(runTask(source.load(QStringLiteral("qrc:/x.png"), {})).isNull());
        QVERIFY(!runTask(source.load(pngDataUri({4, 4}), {})).isNull());
    }

    // Walks three pages by outside tap and by button. Both do the same: go one page forward, or
    // ask to close when on the last page.
    void popupPagesForwardAndClosesFromTheLast() {
        MemoryImages images;
        QList<qint64> shown;
        QList<Notice> pages{notice(3, "Third"), notice(2, "Second"), notice(1, "First")};
        NoticeDetailDialog dialog(std::make_unique<NoticeDetailState>(
                                      pages.first(), pages, [&](const Notice& n) { shown.append(n.id); }),
                                  images, nullptr);
        QCOMPARE(titleText(dialog), QStringLiteral("Third (1/3)"));
        QCOMPARE(buttonText(dialog), currentMessages().next());
        // The callback has already run for the first page once the dialog is built, so opening
        // counts as showing.
        QCOMPARE(shown, QList<qint64>{3});

        dialog.onOutsideTap();
        QCOMPARE(titleText(dialog), QStringLiteral("Second (2/3)"));
        // Attached before the last page is reached, so the count of 0 below proves that the step
        // onto it does not close as well.
        QSignalSpy closed(&dialog, &NoticeDetailDialog::closeRequested);
        dialog.findChild<QAbstractButton*>(QStringLiteral("noticeDetailButton"))->click();
        QCOMPARE(titleText(dialog), QStringLiteral("First (3/3)"));
        QCOMPARE(buttonText(dialog), currentMessages().gotIt());
        QCOMPARE(shown, (QList<qint64>{3, 2, 1}));
        QCOMPARE(closed.size(), 0);

        // On page 3 of 3 the tap asks to close once. `shown` keeps its three entries, so closing
        // does not report the last notice again.
        dialog.onOutsideTap();
        QCOMPARE(closed.size(), 1);
        QCOMPARE(shown.size(), 3);
    }

    void singleNoticeHasNoSuffixAndChipsLeaveOutThePopupTag() {
        MemoryImages images;
        {
            // Two tags, of which the pop-up tag is left out, still leave one chip, so the row of
            // chips exists.
            NoticeDetailDialog dialog(
                std::make_unique<NoticeDetailState>(notice(1, "Only", {"弹窗", "更新"})), images, nullptr);
            QCOMPARE(titleText(dialog), QStringLiteral("Only"));
            QCOMPARE(buttonText(dialog), currentMessages().gotIt());
            QVERIFY(dialog.findChild<QWidget*>(QStringLiteral("noticeTags")));
        }
        // With the pop-up tag alone no chip remains, and the row itself must be missing, not just
        // empty.
        NoticeDetailDialog bare(std::make_unique<NoticeDetailState>(notice(2, "Pop", {"弹窗"})), images,
                                nullptr);
        QVERIFY(!bare.findChild<QWidget*>(QStringLiteral("noticeTags")));
    }

    void tagLooks_data() {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QRgb>("colour");
        QTest::newRow("important") << "重要通知" << QRgb(0xFFEF4444);
        QTest::newRow("urgent") << "紧急" << QRgb(0xFFEF4444);
        QTest::newRow("offer") << "优惠" << QRgb(0xFF4ADE80);
        QTest::newRow("new feature") << "新功能" << QRgb(0xFF3B82F6);
        // A tag that fits no group gets the same green as an offer, so this row tells the fallback
        // apart from red and blue but not from the offer look.
        QTest::newRow("other") << "其他" << QRgb(0xFF4ADE80);
    }
    void tagLooks() {
        QFETCH(QString, tag);
        QFETCH(QRgb, colour);
        // Installed before the look is asked for, so the colours do not depend on a theme left by
        // an earlier test.
        AppTheme::install(AppTheme::build(ThemeConfig(), true));
        QCOMPARE(noticeTagLook(tag).color.rgba(), colour);
    }

    // The card's corners are round: outside them the dialog paints nothing, so no square of shadow
    // shows past the curve over the dimmed page.
    void cornersPaintNothingOutsideTheCard() {
        MemoryImages images;
        NoticeDetailDialog dialog(std::make_unique<NoticeDetailState>(notice(1, "Corners")), images, nullptr);
        dialog.resize(360, 400);
        QImage shot(dialog.size(), QImage::Format_ARGB32_Premultiplied);
        // Starts from alpha 0, so whatever alpha is found afterwards was painted by the dialog.
        shot.fill(Qt::transparent);
        // DrawChildren without DrawWindowBackground keeps render() from filling the whole
        // rectangle first, which would cover the corners.
        dialog.render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
        // The last pixel is one less than the size: for 360 by 400 the far corner is (359, 399).
        const int w = shot.width() - 1, h = shot.height() - 1;
        for (const QPoint corner : {QPoint(0, 0), QPoint(w, 0), QPoint(0, h), QPoint(w, h)})
            QVERIFY2(qAlpha(shot.pixel(corner)) == 0, qPrintable(QStringLiteral("corner %1,%2 alpha %3")
                                                                     .arg(corner.x())
                                                                     .arg(corner.y())
                                                                     .arg(qAlpha(shot.pixel(corner)))));
    }

    // The three addresses go through the same openLink(); the https one must reach the opener, the
    // file and javascript ones must not.
    void linksOpenOnlyThroughTheAllowedSchemes() {
        MemoryImages images;
        RecordingOpener opener;
        NoticeDetailDialog dialog(std::make_unique<NoticeDetailState>(notice(1, "Links")), images, &opener);
        dialog.openLink(QStringLiteral("https://example.com/offer"));
        dialog.openLink(QStringLiteral("file:///etc/passwd"));
        dialog.openLink(QStringLiteral("javascript:alert(1)"));
        QCOMPARE(opener.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.com/offer"))});
    }

    // The content names one picture in Markdown and one in raw HTML, as both ways of writing it
    // end up in the body.
    void bodyPicturesComeOnlyFromTheImageSource() {
        MemoryImages images;
        NoticeDetailDialog dialog(
            std::make_unique<NoticeDetailState>(notice(
                1, "Pictures", {}, "![a](https://img.example/a.png)\n\n<img src=\"file:///etc/x.png\">")),
            images, nullptr);
        dialog.resize(360, 500);
        // The picture is awaited by polling, because its request may come after show() returns.
        dialog.show();
        QTRY_VERIFY(images.asked.contains(QStringLiteral("https://img.example/a.png")));
        // A local file is never read: it goes to the source, which refuses every such address.
        auto* body = dialog.findChild<QTextBrowser*>(QStringLiteral("noticeBody"));
        QVERIFY(body->loadResource(QTextDocument::ImageResource, QUrl(QStringLiteral("qrc:/nothing.png")))
                    .isNull());

        // Over a navigator the dialog takes the pictures from the services record.
        MemoryImages recorded;
        AppServices services;
        // Set before the Navigator is built on the record. `recorded` is separate from `images`,
        // so a request found in it can come only from the second dialog.
        services.images = &recorded;
        Navigator nav(services);
        nav.resize(400, 700);
        nav.show();
        QCoro::Task<> showing =
            showNoticeDetail(nav, notice(2, "Pictures", {}, "![b](https://img.example/b.png)"));
        QTRY_VERIFY(recorded.asked.contains(QStringLiteral("https://img.example/b.png")));
        // The task from showNoticeDetail() stays open as long as the dialog does, so the dialog is
        // popped before the task is run to its end.
        nav.pop();
        runTask(std::move(showing));
    }

    void popupDialogOverTheNavigatorPagesOnOutsideTaps() {
        AppServices services;
        Navigator nav(services);
        nav.resize(400, 700);
        nav.show();
        QList<qint64> shown;
        // Neither notice holds a picture, so the services record is left without an image source.
        QList<Notice> pages{notice(2, "Newer"), notice(1, "Older")};
        QCoro::Task<> presenting =
            showPopupNoticeDialog(nav, pages, [&](const Notice& n) { shown.append(n.id); });
        // Found by object name; the clicks go to this widget behind the card and not to the dialog
        // itself.
        auto* barrier = nav.findChild<QWidget*>(QStringLiteral("noticeDetail.barrier"));
        QVERIFY(barrier);
        // Beside the card: the next page, then closing from the last one.
        QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(5, 5));
        // Id 2 was reported on opening and id 1 by the first click. The dialog must still be
        // there, since that click turned the page.
        QCOMPARE(shown, (QList<qint64>{2, 1}));
        QVERIFY(nav.findChild<NoticeDetailDialog*>());
        QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(5, 5));
        runTask(std::move(presenting));
        // Widgets released with deleteLater() go when their deferred delete event is handled.
        // Sending those events here makes the check below independent of the event loop's timing.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!nav.findChild<NoticeDetailDialog*>());
    }
};

TELVO_TEST(NoticeDetailDialogTest)
#include "NoticeDetailDialogTest.moc"
