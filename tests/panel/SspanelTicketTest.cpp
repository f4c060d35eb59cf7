/*
 * Checks how tickets are read from the panel's JSON and HTML and how they are created, answered
 * and closed. The first tests feed a saved page and small JSON records straight to the parsers.
 * The others sign in on the fixture, call the ticket client and compare its results with the
 * tickets and requests held by the fake site. The thread tests rely on the site showing the newest
 * message first, page by page, while the client returns the oldest first.
 */
#include "SspanelFixture.h"
#include "support/ScopedAppLocale.h"
#include "support/TestMain.h"

#include "panel/sspanel/SSPanelMetronTicketApi.h"

#include <QDateTime>
#include <QFile>
#include <QTest>

namespace {
// Gives an empty string if the file cannot be opened, so a caller must check for that before
// scraping. The macro is a string literal that the compiler joins with the path.
QString fixturePage() {
    QFile file(QStringLiteral(TELVO_TEST_FIXTURES "/sspanel/ticket-view.html"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
// Builds the expected time in the machine's own time zone, as the scraper does, so the test holds
// in any zone.
qint64 localSeconds(int y, int mo, int d, int h, int mi) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi)).toSecsSinceEpoch();
}
} // namespace

// The ticket calls against the fake SSPanel-Metron site, and the scrape of its ticket page.
class SspanelTicketTest : public QObject {
    Q_OBJECT
private slots:
    // The texts are compared word for word as a Chinese user sees them.
    void initTestCase() { m_locale.emplace(AppLocale::fromTag(QStringLiteral("zh_CN"))); }
    void cleanupTestCase() { m_locale.reset(); }
    // Three blocks, two author links: the third comment is classed by the text before it; a
    // greeting alone is skipped; entities are replaced once; a day past the month's end carries over.
    void scrapesFixturePage() {
        // Without this check a missing page would show up as confusing mismatches further down.
        const QString page = fixturePage();
        QVERIFY(!page.isEmpty());
        const SspanelTicket ticket = SspanelTicket::fromHtml(12, page);
        QCOMPARE(ticket.title, QStringLiteral("节点无法连接 &amp; 速度慢"));
        QCOMPARE(ticket.userName.value_or(QString()), QStringLiteral("客服小王")); // the last author link
        QCOMPARE(ticket.status, qint64(1));
        const auto comments = scrapeComments(page, QStringLiteral("alice"));
        QCOMPARE(comments.size(), 2);
        QCOMPARE(comments[0].content.value_or(QString()),
                 QStringLiteral("东京节点连不上，<b>报错</b> 显示 &lt;timeout&gt;"));
        QVERIFY(!comments[0].isAdmin);
        QCOMPARE(comments[0].datetime, std::optional<qint64>(localSeconds(2024, 3, 1, 10, 0)));
        QCOMPARE(comments[1].content.value_or(QString()), QStringLiteral("已为您 重置节点，请再试。"));
        QVERIFY(comments[1].isAdmin);
        // A block without a usable time is kept and has no datetime, rather than being dropped or
        // given zero.
        QVERIFY(!comments[1].datetime);
        // Without a known ticket author, the text before each block decides, and a greeting keeps
        // the word after it.
        const auto unknown = scrapeComments(page, std::nullopt);
        QCOMPARE(unknown.size(), 3);
        QCOMPARE(unknown[1].content.value_or(QString()), QStringLiteral("alice"));
        QVERIFY(!unknown[0].isAdmin && !unknown[1].isAdmin && unknown[2].isAdmin);
        // The closing sentence anywhere in the page turns the status from 1 to 0. A page without a
        // title gives an empty title and no failure.
        QCOMPARE(SspanelTicket::fromHtml(1, page + "<p>此工单已关闭</p>").status, qint64(0));
        QCOMPARE(SspanelTicket::fromHtml(1, "<html></html>").title, QString());
    }

    void jsonRecords() {
        const auto comment = [](const char* text) {
            return SspanelTicketComment::fromJson(*json::parse(QByteArray(text)));
        };
        // content wins over comment when both are there; a null content counts as missing, so
        // comment is used.
        QCOMPARE(comment(R"({"content":"a","comment":"b"})").content.value_or(QString()),
                 QStringLiteral("a"));
        QCOMPARE(comment(R"({"content":null,"comment":"b"})").content.value_or(QString()),
                 QStringLiteral("b"));
        // The number 1 and true both mark an admin. The text "1" does not, so the type of the
        // value matters.
        QVERIFY(comment(R"({"is_admin":1})").isAdmin && comment(R"({"is_admin":true})").isAdmin);
        QVERIFY(!comment(R"({"is_admin":0})").isAdmin && !comment(R"({"is_admin":"1"})").isAdmin);
        // The tags are removed and the entities replaced in a single pass: &amp;lt; becomes &lt;
        // and stops there, not at the < sign.
        QCOMPARE(comment(R"({"content":"<p>x&amp;lt;y</p>"})").plainText(), QStringLiteral("x&lt;y"));
        // The record has no status, and the ticket then counts as open, which is 1. The view uses
        // the opposite numbers, so the same open ticket has status 0 there.
        const SspanelTicket open =
            SspanelTicket::fromJson(*json::parse(QByteArray(R"({"id":4,"user_name":"staff"})")));
        QCOMPARE(open.status, qint64(1));
        const TicketView view = TicketView::fromSspanel(open, QStringLiteral("alice"));
        QCOMPARE(view.status, qint64(0));
        // The last writer, staff, is not alice, so the reply is new to her. With an empty own name
        // nothing can be compared, and no new reply is reported.
        QVERIFY(view.hasNewReply);
        QVERIFY(!TicketView::fromSspanel(open, QString()).hasNewReply);
        // The ticket's fields stand at the top level of this record with no nested ticket object,
        // and they are still read.
        const auto detail =
            SspanelTicketDetail::fromJson(*json::parse(QByteArray(R"({"id":9,"title":"t"})")));
        QCOMPARE(detail.ticket.id, qint64(9));
    }

    // Follows one ticket from creation to closing and then fills its thread. The steps build on
    // each other: the comment counts 2, 3 and 11 come from everything added before.
    void ticketRoundTrip() {
        SspanelFixture f;
        f.panel.addAccount(kSsEmail, kSsPassword);
        f.signIn(kSsEmail);
        auto api = f.api<SSPanelMetronTicketApi>();
        // The message text comes first and the title second.
        const auto created =
            runTask(api.create(QStringLiteral("连不上 <b>东京</b> & 新加坡"), QStringLiteral("节点故障")));
        QVERIFY(created.success);
        const qint64 id = *created.data;
        QVERIFY(id > 0);
        // The text goes into the paragraph escaped, so it cannot end it or add markup.
        QCOMPARE(f.formValue("/user/ticket", "content"),
                 QStringLiteral("<p>连不上 &lt;b&gt;东京&lt;/b&gt; &amp; 新加坡</p>"));
        f.panel.addStaffReply(id, QStringLiteral("请切换到香港节点"));

        const auto list = runTask(api.fetch());
        QVERIFY(list.success);
        QCOMPARE(list.data->size(), 1);
        QCOMPARE(list.data->first().title, QStringLiteral("节点故障"));
        // The staff member wrote last, so the list entry alone is enough to flag a new reply.
        QVERIFY(TicketView::fromSspanel(list.data->first(), QStringLiteral("alice")).hasNewReply);

        auto detail = runTask(api.getDetail(id));
        QVERIFY(detail.success);
        QCOMPARE(detail.data->ticket.title, QStringLiteral("节点故障"));
        QCOMPARE(detail.data->comments.size(), 2);
        // The text was escaped on its way out and is restored on the way back, so the user reads
        // exactly what was typed.
        QCOMPARE(detail.data->comments[0].content.value_or(QString()),
                 QStringLiteral("连不上 <b>东京</b> & 新加坡"));
        QVERIFY(!detail.data->comments[0].isAdmin);
        QCOMPARE(detail.data->comments[1].plainText(), QStringLiteral("请切换到香港节点"));
        QVERIFY(detail.data->comments[1].isAdmin);

        QVERIFY(runTask(api.reply(id, QStringLiteral("好的，谢谢"))).success);
        // A reply and a close both go out as PUT to the ticket's own address, so the form is
        // checked here, before the close replaces it as the last one.
        QCOMPARE(f.panel.requestsTo(QStringLiteral("/user/ticket/%1").arg(id)).last().method,
                 QByteArray("PUT"));
        QCOMPARE(f.formKeys(QStringLiteral("/user/ticket/%1").arg(id)), QStringList({"content", "status"}));
        QVERIFY(runTask(api.close(id)).success);
        detail = runTask(api.getDetail(id));
        QCOMPARE(detail.data->ticket.status, qint64(0));
        // The opening text, the staff reply and the user's answer make three; closing changes the
        // status and adds no comment.
        QCOMPARE(detail.data->comments.size(), 3);

        // A long thread spans the panel's pages of 5, newest first; it reads oldest first.
        for (int i = 1; i <= 8; ++i)
            f.panel.addStaffReply(id, QStringLiteral("第 %1 条").arg(i));
        detail = runTask(api.getDetail(id));
        QVERIFY(detail.success);
        QCOMPARE(detail.data->comments.size(), 11);
        QCOMPARE(detail.data->comments.first().content.value_or(QString()),
                 QStringLiteral("连不上 <b>东京</b> & 新加坡"));
        QCOMPARE(detail.data->comments.last().plainText(), QStringLiteral("第 8 条"));
        // Eleven messages at five a page make pages of 5, 5 and 1, so the last page asked for is
        // 3.
        QCOMPARE(f.panel.requestsTo(QStringLiteral("/user/ticket/%1/view").arg(id)).last().queryValue("page"),
                 QStringLiteral("3"));

        // The site now answers the same address with JSON. The thread must come out with the same
        // length and order as from the HTML.
        f.panel.jsonTicketView = true;
        detail = runTask(api.getDetail(id));
        QVERIFY(detail.success);
        QCOMPARE(detail.data->comments.size(), 11);
        QVERIFY(detail.data->comments[1].isAdmin);
    }

    // A panel that ignores `?page` answers each page with the first: the thread stops there, with
    // each message once.
    void aPanelThatDoesNotPageShowsEachMessageOnce() {
        // The opening text and six replies make seven messages, two more than fit on one page.
        SspanelFixture f;
        f.panel.addAccount(kSsEmail, kSsPassword);
        f.signIn(kSsEmail);
        auto api = f.api<SSPanelMetronTicketApi>();
        const qint64 id = *runTask(api.create(QStringLiteral("第 0 条"), QStringLiteral("节点故障"))).data;
        for (int i = 1; i <= 6; ++i)
            f.panel.addStaffReply(id, QStringLiteral("第 %1 条").arg(i));
        // The page is rendered before it is scripted, so each request gets the same bytes whatever
        // page it asks for.
        const QByteArray first =
            FakeSspanelServer::ticketPage(f.panel.tickets.back(), f.panel.account(kSsEmail)->name);
        f.panel.script("GET", QStringLiteral("/user/ticket/%1/view").arg(id),
                       TestResponse::text(first, 200, "text/html; charset=utf-8"));
        const auto detail = runTask(api.getDetail(id));
        QVERIFY(detail.success);
        QStringList texts;
        for (const SspanelTicketComment& c : detail.data->comments)
            texts << c.plainText();
        // The first page holds the newest five, so messages 0 and 1 are missing and the rest read
        // oldest first.
        QCOMPARE(texts, (QStringList{"第 2 条", "第 3 条", "第 4 条", "第 5 条", "第 6 条"}));
        // The second request is needed to notice the repeat. It brings no new message, so a third
        // is not made.
        QCOMPARE(f.panel.requestsTo(QStringLiteral("/user/ticket/%1/view").arg(id)).size(), 2);
    }

    // The site refuses these words; the user sees its own text, not a status text.
    void refusedWords() {
        SspanelFixture f;
        f.panel.addAccount(kSsEmail, kSsPassword);
        f.signIn(kSsEmail);
        auto api = f.api<SSPanelMetronTicketApi>();
        // The title "hi" passes with another text a few lines below, so it is the text that is
        // refused here.
        QCOMPARE(runTask(api.create(QStringLiteral("my user page"), QStringLiteral("hi")))
                     .message.value_or(QString()),
                 QStringLiteral("请求中有不当词语"));
        const qint64 id = *runTask(api.create(QStringLiteral("help"), QStringLiteral("hi"))).data;
        QCOMPARE(runTask(api.reply(id, QStringLiteral("ask an admin"))).message.value_or(QString()),
                 QStringLiteral("请求中有不当词语"));
    }

    // Each scripted answer serves one request, given by the last argument, so the next call meets
    // the following script or the normal site.
    void ticketFailures() {
        SspanelFixture f;
        f.panel.addAccount(kSsEmail, kSsPassword);
        f.signIn(kSsEmail);
        auto api = f.api<SSPanelMetronTicketApi>();
        const QString table = QStringLiteral("/user/ajax_data/table/ticket");
        // An object without data is read as an empty list and not as an error.
        f.panel.script("GET", table, TestResponse::json("{}"), 1);
        QVERIFY(runTask(api.fetch()).data->isEmpty());
        f.panel.script("GET", table, TestResponse::text(" <!DOCTYPE html>", 200, "text/html"), 1);
        QCOMPARE(runTask(api.fetch()).message.value_or(QString()),
                 QStringLiteral("服务器返回了 HTML 页面，请检查登录状态"));
        // The datetime cannot be read, and one such record fails the whole list instead of being
        // left out.
        f.panel.script("GET", table, TestResponse::json(R"({"data":[{"id":1,"datetime":"today"}]})"), 1);
        QCOMPARE(runTask(api.fetch()).message.value_or(QString()),
                 QStringLiteral("获取工单列表失败，请稍后重试"));
        // A null payload and a refusal have different texts: the first says the ticket data is
        // empty, the second that the details could not be loaded.
        f.panel.script("GET", "/user/ticket/5/view", TestResponse::json(R"({"ret":1,"data":null})"), 1);
        QCOMPARE(runTask(api.getDetail(5)).message.value_or(QString()), QStringLiteral("工单数据为空"));
        f.panel.script("GET", "/user/ticket/5/view", TestResponse::json(R"({"ret":0})"), 1);
        QCOMPARE(runTask(api.getDetail(5)).message.value_or(QString()), QStringLiteral("获取工单详情失败"));
        // The panel confirmed the ticket but named no id. The call still returns a value, 0, so a
        // caller must not take 0 for a real ticket.
        f.panel.script("POST", "/user/ticket", TestResponse::json(R"({"ret":1})"), 1);
        QCOMPARE(runTask(api.create("a", "b")).data, std::optional<qint64>(0));
        f.panel.script("PUT", "/user/ticket/5", TestResponse::json(R"({"ret":0})"), 1);
        QCOMPARE(runTask(api.close(5)).message.value_or(QString()), QStringLiteral("请求失败"));
        // A lost connection gives the text of the action, here replying, and not the general
        // network text.
        f.panel.script("PUT", "/user/ticket/5", TestResponse::dropped(), 1);
        QCOMPARE(runTask(api.reply(5, "x")).message.value_or(QString()),
                 QStringLiteral("回复工单失败，请稍后重试"));
        // Ticket 1 was never created on the fake site, so the second call also shows that the
        // session is looked at before the ticket. Both calls fail, but the loss is announced once.
        f.panel.expireSessions();
        QVERIFY(runTask(api.fetch()).sessionInvalid);
        QVERIFY(runTask(api.getDetail(1)).sessionInvalid);
        QCOMPARE(f.tokenExpiredCount(), 1);
    }

private:
    // Empty until initTestCase fills it, so no locale is changed merely by constructing the test
    // object.
    std::optional<ScopedAppLocale> m_locale;
};

TELVO_TEST(SspanelTicketTest)
#include "SspanelTicketTest.moc"
