/*
 * Renders the support chat page and its notification banner in fixed states and hands them to
 * galleryShoot as named shots. The page tests pass a setup lambda that calls showChat, which
 * registers a "/chat" route, builds a chat state and view in its builder, lets the test fill them,
 * and then navigates there. Message dates and the state's clock both come from kNow, so the
 * pictures do not depend on the day of the run. The banner test skips the chat page and puts its
 * widget in the navigator's overlay, over a plain background route.
 */
#include "gallery/GalleryShot.h"
#include "support/TestMain.h"

#include "shell/AppServices.h"
#include "ui/kit/Animation.h"
#include "ui/kit/Fonts.h"
#include "ui/kit/Overlay.h"
#include "ui/kit/Surfaces.h"
#include "ui/nav/Navigator.h"
#include "ui/screens/support/CustomerServiceViews.h"
#include "ui/state/ImageLoader.h"
#include "ui/state/support/ChatwootChatState.h"

#include <QBuffer>
#include <QPainter>

namespace {
// Encodes the painted gradient as PNG in memory and wraps it in a base64 data URI, so the picture
// travels inside the message and needs no file or server.
QString pictureUri() {
    QImage image(480, 320, QImage::Format_ARGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 480, 320);
    g.setColorAt(0, QColor(0xF9, 0x73, 0x16));
    g.setColorAt(1, QColor(0xEC, 0x48, 0x99));
    p.fillRect(image.rect(), g);
    // The painter has to let go of the image before it is saved, hence the explicit end() rather
    // than waiting for the destructor.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

// The gallery's "now", so the date chips and times read the same on every day it runs.
const QDateTime kNow(QDate(2026, 12, 27), QTime(18, 5));

// Counts back from kNow's date and fixes the minute at 5: daysAgo 1 with hour 18 gives 26 December
// 2026, 18:05. With daysAgo 0, an hour above 18 would lie in the future. The text is read as
// UTF-8, so emoji in the literals survive.
ChatMessage message(qint64 id, const char* text, bool outgoing, int daysAgo, int hour) {
    ChatMessage m;
    m.id = id;
    m.content = QString::fromUtf8(text);
    m.outgoing = outgoing;
    m.created = QDateTime(kNow.date().addDays(-daysAgo), QTime(hour, 5));
    return m;
}

// A page that only shows; the chat state's ports are never reached.
struct Nowhere : NavigatorPort, ToastSink {
    QCoro::Task<QVariant> push(QString, QVariant) override { co_return QVariant(); }
    void pop(QVariant) override {}
    void replaceAll(QString) override {}
    QString currentRoute() const override { return {}; }
    void showToast(ToastKind, const QString&) override {}
    void hideToast() override {}
};

void showChat(Navigator& nav, std::function<void(ChatwootChatState&, ChatwootChatView&)> fill) {
    // Static because the state receives it by reference and lives on with the page after this
    // function has returned.
    static Nowhere nowhere;
    // The builder holds its own copy of fill, so it does not depend on the caller's argument still
    // being alive.
    nav.addRoute(QStringLiteral("/chat"), [fill](AppServices&, const QVariant&) -> QWidget* {
        ChatwootChatPorts ports;
        ports.nowMs = [] { return kNow.toMSecsSinceEpoch(); };
        auto* state = new ChatwootChatState({}, nowhere, nowhere, ports);
        auto* view = new ChatwootChatView(*state, nullptr, &HttpImageSource::inlineOnly());
        // The view becomes the state's QObject parent, so deleting the page deletes the state too.
        // The state goes only after the view's own destructor body has run.
        state->setParent(view);
        fill(*state, *view);
        return view;
    });
    nav.replaceAll(QStringLiteral("/chat"));
}
} // namespace

// The native chat page (loading, empty, a conversation, the emoji panel) and the chat banner.
class SupportChatGalleryTest : public QObject {
    Q_OBJECT
    AppServices services;

private slots:
    void initTestCase() { registerAppFonts(); }

    void loading() {
        galleryShoot(services, QStringLiteral("chat-loading"), [](Navigator& nav) {
            // An empty list with the second argument true gives the loading picture. The empty
            // test passes the same list with false, so that flag alone separates the two shots.
            showChat(nav, [](ChatwootChatState& s, ChatwootChatView&) { s.preview({}, true, false); });
        });
    }

    void empty() {
        galleryShoot(services, QStringLiteral("chat-empty"), [](Navigator& nav) {
            showChat(nav, [](ChatwootChatState& s, ChatwootChatView&) { s.preview({}, false, false); });
        });
    }

    void conversation() {
        galleryShoot(services, QStringLiteral("chat-conversation"), [](Navigator& nav) {
            showChat(nav, [](ChatwootChatState& s, ChatwootChatView&) {
                QList<ChatMessage> list;
                list << message(1, "Hello! How can we help you today?", false, 1, 18)
                     << message(2, "My Tokyo node keeps dropping every few minutes since yesterday evening.",
                                true, 1, 18);
                ChatMessage shot = message(3, "", true, 0, 9);
                // The text is empty, so this bubble has only the picture to show.
                shot.attachments = {{QStringLiteral("image"), pictureUri(), QStringLiteral("screen.png")}};
                list << shot;
                ChatMessage guide = message(
                    4, "Thanks. Please try the Osaka node meanwhile, the guide is attached 👍", false, 0, 9);
                guide.attachments = {{QStringLiteral("file"),
                                      QStringLiteral("https://files.example/guide.pdf"),
                                      QStringLiteral("connection-guide-2026.pdf")}};
                list << guide;
                ChatMessage echo = message(0, "Will do, thank you!", true, 0, 10);
                // message() requires a number, so 0 is passed and then cleared. The result has no
                // id and is known only by its echoId, unlike the other messages in the list.
                echo.id.reset();
                echo.echoId = QStringLiteral("1");
                list << echo;
                s.preview(list, false, true);
            });
        });
    }

    void emojiPanel() {
        galleryShoot(services, QStringLiteral("chat-emoji"), [](Navigator& nav) {
            showChat(nav, [](ChatwootChatState& s, ChatwootChatView& v) {
                s.preview({message(1, "Hi there", false, 0, 8)}, false, false);
                // Runs after preview, so the panel opens over a page that already has its message.
                v.toggleEmojiPanel();
            });
        });
    }

    void banner() {
        galleryShoot(services, QStringLiteral("chat-banner"), [](Navigator& nav) {
            nav.addRoute(QStringLiteral("/base"),
                         [](AppServices&, const QVariant&) { return new ThemedBackground(1); });
            nav.replaceAll(QStringLiteral("/base"));
            auto* banner = new ChatNotificationBanner(
                QStringLiteral("Support · Lina"),
                QStringLiteral(
                    "Your refund was approved and will reach your balance within a day. If anything is "
                    "unclear just reply here and we will help right away."),
                {}, {});
            banner->setProperty("telvoTop", true);
            nav.overlay().addEntry(banner, false);
            // The clock is moved only after the banner is in the overlay, since an earlier step
            // could not carry forward an animation that starts with the entry.
            AnimationClock::shared().advance(400);
        });
    }
};

TELVO_TEST(SupportChatGalleryTest)
#include "SupportChatGallery.moc"
