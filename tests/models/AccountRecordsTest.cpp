/*
 * Checks how account data from JSON becomes users, plans and notices, and what is derived from
 * them: traffic left, expiry, status messages, prices and printed balances. Time, app
 * configuration, locale and currency symbol come from outside the records, so the tests set each
 * before the call that reads it. The reading tests separate members that raise JsonFormatError
 * when they have the wrong type from those that fall back to a default. Records are also written
 * back to JSON and read again, which must give an equal record.
 */
#include "support/FakeClock.h"
#include "support/ScopedAppConfig.h"
#include "support/ScopedAppLocale.h"
#include "support/TestMain.h"

#include "base/JsonRead.h"
#include "models/AccountRecords.h"

#include <QTest>

// Lets a Json value travel as a test column, since Qt Test stores its cells through the meta-type
// system.
Q_DECLARE_METATYPE(Json)

namespace {
// The fixed present moment, in seconds like expired_at; FakeClock takes milliseconds, hence the
// factor of 1000 where it is created.
constexpr qint64 kNowSeconds = 1'800'000'000;

// Starts from the email, the one member a user cannot be read without, and then lays the given
// members over it, so a row can replace the email too. An empty argument adds nothing.
Json user(Json extra) {
    Json j = {{"email", "a@b.c"}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        j[it.key()] = it.value();
    return j;
}
} // namespace

class AccountRecordsTest : public QObject {
    Q_OBJECT
private slots:
    // The status messages as a Chinese user reads them; statusMessageLanguage checks the others.
    void initTestCase() { m_locale.emplace(AppLocale::fromTag(QStringLiteral("zh_CN"))); }
    // Ends the locale's scope here instead of when the test object is destroyed.
    void cleanupTestCase() { m_locale.reset(); }

    void derivedValues_data() {
        QTest::addColumn<Json>("input");
        QTest::addColumn<qint64>("remaining");
        QTest::addColumn<bool>("trafficLeft");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<bool>("expired");
        QTest::addColumn<bool>("activePlan");
        QTest::addColumn<QString>("message");

        const qint64 future = kNowSeconds + 3600;
        // One second in the past is already expired; the row for exactly now shows the other side
        // of the limit.
        const qint64 past = kNowSeconds - 1;
        // A limit of 0 means unlimited: 1000 have been used, yet traffic is left and the used
        // ratio stays 0. The remaining figure is 0 here too, so it cannot be used to tell whether
        // traffic is left.
        QTest::newRow("no limit") << user({{"transfer_enable", 0}, {"u", 500}, {"d", 500}, {"plan_id", 1}})
                                  << qint64(0) << true << 0.0 << false << true << QString();
        // A negative u counts as 0 and so does the absent d, which leaves 100 and not 105.
        QTest::newRow("negative and absent traffic")
            << user({{"transfer_enable", 100}, {"u", -5}, {"plan_id", 1}}) << qint64(100) << true << 0.0
            << false << true << QString();
        // 120 of 100 have been used; the remainder stops at 0 instead of -20 and the ratio at 1.0
        // instead of 1.2. The plan still counts as active, so only the traffic bars the service.
        QTest::newRow("exhausted") << user({{"transfer_enable", 100}, {"u", 60}, {"d", 60}, {"plan_id", 2}})
                                   << qint64(0) << false << 1.0 << false << true
                                   << QStringLiteral("您的流量已用完，请购买流量或续费");
        QTest::newRow("half used") << user({{"transfer_enable", 200}, {"u", 50}, {"d", 50}, {"plan_id", 2}})
                                   << qint64(100) << true << 0.5 << false << true << QString();
        // A plan_id of 0 means no plan, the same as an absent one, even with an expiry still to
        // come.
        QTest::newRow("no plan, future expiry")
            << user({{"plan_id", 0}, {"expired_at", future}}) << qint64(0) << true << 0.0 << false << false
            << QStringLiteral("您还没有订阅套餐，请先购买套餐");
        QTest::newRow("plan absent") << user({}) << qint64(0) << true << 0.0 << false << false
                                     << QStringLiteral("您还没有订阅套餐，请先购买套餐");
        QTest::newRow("expired") << user({{"plan_id", 3}, {"expired_at", past}}) << qint64(0) << true << 0.0
                                 << true << false << QStringLiteral("您的套餐已过期，请续费");
        // An expiry of 0 means that the plan does not end, not that it ended in 1970.
        QTest::newRow("expiry 0 never expires") << user({{"plan_id", 3}, {"expired_at", 0}}) << qint64(0)
                                                << true << 0.0 << false << true << QString();
        // A plan is expired only once its second has passed, so the moment itself still counts as
        // active.
        QTest::newRow("expires exactly now") << user({{"plan_id", 3}, {"expired_at", kNowSeconds}})
                                             << qint64(0) << true << 0.0 << false << true << QString();
    }
    void derivedValues() {
        QFETCH(Json, input);
        QFETCH(qint64, remaining);
        QFETCH(bool, trafficLeft);
        QFETCH(double, ratio);
        QFETCH(bool, expired);
        QFETCH(bool, activePlan);
        QFETCH(QString, message);
        // Has to exist before the getters are called, because expiry is judged against the clock
        // at the time of the call and is not stored in the record.
        FakeClock clock(kNowSeconds * 1000);
        const User u = User::fromJson(input);
        QCOMPARE(u.remainingTraffic(), remaining);
        QCOMPARE(u.hasTrafficLeft(), trafficLeft);
        QCOMPARE(u.usedRatio(), ratio);
        QCOMPARE(u.isExpired(), expired);
        QCOMPARE(u.hasActivePlan(), activePlan);
        QCOMPARE(u.canUseService(), activePlan && trafficLeft);
        // An absent message is compared as an empty text, so an empty cell in the rows means that
        // there is nothing to tell the user.
        QCOMPARE(u.subscriptionStatusMessage().value_or(QString()), message);
    }

    // The connect refusal's toast is in the user's language.
    void statusMessageLanguage_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<Json>("input");
        QTest::addColumn<QString>("message");
        QTest::newRow("en no plan") << "en" << user({}) << "You have no plan yet, please buy a plan first";
        QTest::newRow("ru expired") << "ru" << user({{"plan_id", 3}, {"expired_at", kNowSeconds - 1}})
                                    << "Срок действия тарифа истёк, продлите его";
        // Exactly 100 of 100 used already counts as exhausted.
        QTest::newRow("ja exhausted")
            << "ja" << user({{"transfer_enable", 100}, {"u", 100}, {"plan_id", 2}})
            << "データ通信量を使い切りました。通信量を購入するかプランを更新してください";
    }
    void statusMessageLanguage() {
        QFETCH(QString, locale);
        QFETCH(Json, input);
        QFETCH(QString, message);
        // Takes the place of the Chinese locale set for the whole class, for this row only.
        const ScopedAppLocale chosen(AppLocale::fromTag(locale));
        FakeClock clock(kNowSeconds * 1000);
        QCOMPARE(User::fromJson(input).subscriptionStatusMessage().value_or(QString()), message);
    }

    void userReading_data() {
        QTest::addColumn<Json>("input");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<bool>("isAdmin");
        QTest::addColumn<QString>("avatar");
        // A flag is set by 1 or true. Other values, such as the text "1" or the number 2, leave it
        // unset without making the user unreadable.
        QTest::newRow("flags as 1") << user({{"is_admin", 1}}) << true << true << QString();
        QTest::newRow("flag as text 1") << user({{"is_admin", "1"}}) << true << false << QString();
        QTest::newRow("flag true") << user({{"is_admin", true}}) << true << true << QString();
        QTest::newRow("flag 2") << user({{"is_admin", 2}}) << true << false << QString();
        // avatar_url is used only when avatar itself is missing, as the next row shows.
        QTest::newRow("avatar_url fallback") << user({{"avatar_url", "x.png"}}) << true << false << "x.png";
        QTest::newRow("avatar wins") << user({{"avatar", "a.png"}, {"avatar_url", "x.png"}}) << true << false
                                     << "a.png";
        // An explicit null is read like a member that is not there, while a value of the wrong
        // type raises.
        QTest::newRow("null members are absent")
            << user({{"id", nullptr}, {"token", nullptr}}) << true << false << QString();
        // From here the rows must raise: a missing or non-text email, a fractional id, traffic
        // given as text, a numeric token, and an array in place of an object. Their last two cells
        // are not looked at.
        QTest::newRow("email missing") << Json{{"id", 1}} << false << false << QString();
        QTest::newRow("email a number") << Json{{"email", 5}} << false << false << QString();
        QTest::newRow("id a real") << user({{"id", 1.5}}) << false << false << QString();
        QTest::newRow("u a text") << user({{"u", "10"}}) << false << false << QString();
        QTest::newRow("token a number") << user({{"token", 12}}) << false << false << QString();
        QTest::newRow("not an object") << Json::array() << false << false << QString();
    }
    void userReading() {
        QFETCH(Json, input);
        QFETCH(bool, readable);
        QFETCH(bool, isAdmin);
        QFETCH(QString, avatar);
        if (!readable) {
            QVERIFY_THROWS_EXCEPTION(JsonFormatError, User::fromJson(input));
            return;
        }
        const User u = User::fromJson(input);
        QCOMPARE(u.isAdmin, isAdmin);
        QCOMPARE(u.avatar.value_or(QString()), avatar);
    }

    void userJsonForm() {
        User u = User::fromJson(user({{"id", 7},
                                      {"transfer_enable", 1024},
                                      {"u", 512},
                                      {"d", 512},
                                      {"plan_id", 2},
                                      {"is_staff", 1},
                                      {"subscribe_url", "https://s/x"}}));
        u.enableLoginNotify = true; // not part of the JSON form
        const Json j = u.toJson();
        // All the members are written even when they have no value, as uuid shows by being null.
        QCOMPARE(j.size(), size_t(25));
        // The members keep the order in which they were written: sorted by name, auto_renewal
        // would come before id and not last.
        QCOMPARE(j.begin().key(), std::string("id"));
        QCOMPARE((--j.end()).key(), std::string("auto_renewal"));
        QVERIFY(j["uuid"].is_null());
        // Read from 1 but written as true; reading accepts both.
        QVERIFY(j["is_staff"] == Json(true));
        User back = User::fromJson(j);
        // The flag is not written by toJson, so it is set by hand before the whole records are
        // compared.
        back.enableLoginNotify = true;
        QVERIFY(back == u);
        // 512 up and 512 down make 1024 bytes, printed as 1 KB.
        QCOMPARE(u.toString(), QStringLiteral("User(id: 7, email: a@b.c, planId: 2, usedTransfer: 1 KB)"));
        QCOMPARE(User::fromJson(user({})).toString(),
                 QStringLiteral("User(id: null, email: a@b.c, planId: null, usedTransfer: 0 B)"));
    }

    // Balances are in hundredths. Whole amounts are printed without decimals and others with two:
    // 1200 gives ¥12, 1250 gives ¥12.50 and 5 gives ¥0.05. An absent balance reads as 0.
    void balanceText_data() {
        QTest::addColumn<Json>("balance");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<bool>("ppanel");
        QTest::addColumn<QString>("expected");
        QTest::newRow("absent") << Json(nullptr) << QString() << false << QStringLiteral("¥0");
        QTest::newRow("whole") << Json(1200) << QString() << false << QStringLiteral("¥12");
        QTest::newRow("fraction") << Json(1250) << QString() << false << QStringLiteral("¥12.50");
        QTest::newRow("five cents") << Json(5) << QString() << false << QStringLiteral("¥0.05");
        QTest::newRow("ppanel site symbol")
            << Json(1999) << QStringLiteral("$") << true << QStringLiteral("$19.99");
        // The site's symbol is ignored on other panels, even when one is set.
        QTest::newRow("site symbol off PPanel")
            << Json(100) << QStringLiteral("$") << false << QStringLiteral("¥1");
        // An empty symbol means none is known, so the yen sign is used.
        QTest::newRow("empty site symbol") << Json(100) << QString() << true << QStringLiteral("¥1");
        // The minus sign stands after the currency symbol.
        QTest::newRow("negative") << Json(-150) << QString() << false << QStringLiteral("¥-1.50");
    }
    void balanceText() {
        QFETCH(Json, balance);
        QFETCH(QString, symbol);
        QFETCH(bool, ppanel);
        QFETCH(QString, expected);
        ScopedAppConfig config(ScopedAppConfig::withPanel(ppanel ? PanelType::ppanel : PanelType::v2board));
        // The function captures the symbol by value, so it holds its own copy for as long as it
        // stays installed.
        setPanelCurrencySymbolSource([symbol] { return symbol; });
        const User u = User::fromJson(user({{"balance", balance}}));
        QCOMPARE(u.balanceText(), expected);
        // The source is not tied to a scope, so it is cleared by hand to keep one row's symbol out
        // of the next.
        setPanelCurrencySymbolSource({});
    }

    // A token-style panel's common configuration names the currency for every amount; PPanel keeps
    // its site's.
    void commonCurrencySymbol() {
        setCommonCurrencySymbolSource([] { return QStringLiteral("$"); });
        {
            ScopedAppConfig config(ScopedAppConfig::withPanel(PanelType::v2board));
            QCOMPARE(currencySymbol(), QStringLiteral("$"));
            QCOMPARE(User::fromJson(user({{"balance", 150}})).balanceText(), QStringLiteral("$1.50"));
        }
        {
            ScopedAppConfig config(ScopedAppConfig::withPanel(PanelType::ppanel));
            // The common source still returns a dollar sign here, but PPanel does not consult it,
            // and with no site symbol set the yen sign remains.
            QCOMPARE(currencySymbol(), QStringLiteral("¥"));
        }
        // A source that answers with an empty text counts like no source at all.
        setCommonCurrencySymbolSource([] { return QString(); });
        ScopedAppConfig config(ScopedAppConfig::withPanel(PanelType::xboard));
        QCOMPARE(currencySymbol(), QStringLiteral("¥"));
        setCommonCurrencySymbolSource({});
    }

    // month_price is already in hundredths, while prices.monthly is in whole units and is
    // multiplied by 100. The direct member wins when it is a number: 1500 stays 1500 although the
    // map would give 2000.
    void planPrices_data() {
        QTest::addColumn<Json>("input");
        QTest::addColumn<Json>("monthPrice"); // null: absent
        QTest::newRow("direct wins") << Json{{"month_price", 1500}, {"prices", {{"monthly", 20}}}}
                                     << Json(1500);
        QTest::newRow("prices text") << Json{{"prices", {{"monthly", "19.9"}}}} << Json(1990);
        QTest::newRow("prices integer") << Json{{"prices", {{"monthly", 20}}}} << Json(2000);
        // 0.125 times 100 is 12.5, which rounds away from zero to 13.
        QTest::newRow("prices real") << Json{{"prices", {{"monthly", 0.125}}}} << Json(13);
        // Rounding half to even would give 2 here.
        QTest::newRow("direct real rounds half away") << Json{{"month_price", 2.5}} << Json(3);
        // A direct price given as text is not read as a number, so the map is used and its 1
        // becomes 100. Without a map, as in the next row, the price is absent.
        QTest::newRow("direct text falls back")
            << Json{{"month_price", "9"}, {"prices", {{"monthly", 1}}}} << Json(100);
        QTest::newRow("direct text alone") << Json{{"month_price", "9"}} << Json(nullptr);
        // A price that cannot be read leaves the plan without one and does not raise.
        QTest::newRow("prices bad text") << Json{{"prices", {{"monthly", "abc"}}}} << Json(nullptr);
        QTest::newRow("prices not a map") << Json{{"prices", Json::array({1})}} << Json(nullptr);
    }
    void planPrices() {
        QFETCH(Json, input);
        QFETCH(Json, monthPrice);
        // A plan needs an id and a name to be readable at all. QFETCH made a local copy, so adding
        // them does not change the row.
        input["id"] = 1;
        input["name"] = "Basic";
        const Plan p = Plan::fromJson(input);
        if (monthPrice.is_null())
            QVERIFY(!p.monthPrice);
        else
            QCOMPARE(p.monthPrice.value_or(-1), monthPrice.get<qint64>());
    }

    void lowestPrice_data() {
        QTest::addColumn<Json>("prices");
        QTest::addColumn<qint64>("lowest"); // -1: none
        QTest::newRow("lowest of the set ones")
            << Json{{"year_price", 9000}, {"quarter_price", 3000}} << qint64(3000);
        // A price of 0 or below means the period is not on sale, so it must not win as the lowest.
        QTest::newRow("free and negative periods are not sold")
            << Json{{"month_price", 0}, {"quarter_price", -100}, {"onetime_price", 5000}} << qint64(5000);
        QTest::newRow("only zero") << Json{{"month_price", 0}, {"year_price", 0}} << qint64(-1);
        // The reset price pays for no period of use, so 100 does not beat the yearly 9000.
        QTest::newRow("reset price is no period")
            << Json{{"reset_price", 100}, {"year_price", 9000}} << qint64(9000);
        QTest::newRow("none set") << Json::object() << qint64(-1);
    }
    void lowestPrice() {
        QFETCH(Json, prices);
        QFETCH(qint64, lowest);
        prices["id"] = 1;
        prices["name"] = "Basic";
        const Plan p = Plan::fromJson(prices);
        QCOMPARE(p.lowestPrice().value_or(-1), lowest);
        if (lowest < 0)
            QVERIFY(p.toString().contains("lowestPrice: null"));
    }

    void planReading() {
        // The first four must raise: no id, an id given as text, a numeric name and a numeric
        // content.
        QVERIFY_THROWS_EXCEPTION(JsonFormatError, Plan::fromJson(Json{{"name", "x"}}));
        QVERIFY_THROWS_EXCEPTION(JsonFormatError, Plan::fromJson(Json{{"id", "1"}, {"name", "x"}}));
        QVERIFY_THROWS_EXCEPTION(JsonFormatError, Plan::fromJson(Json{{"id", 1}, {"name", 3}}));
        QVERIFY_THROWS_EXCEPTION(JsonFormatError,
                                 Plan::fromJson(Json{{"id", 1}, {"name", "x"}, {"content", 4}}));

        // A plan is shown unless told otherwise: the number 0 or false hides it, but the text "0"
        // is not understood as a flag and leaves the default.
        QVERIFY(Plan::fromJson(Json{{"id", 1}, {"name", "x"}}).show);
        QVERIFY(!Plan::fromJson(Json{{"id", 1}, {"name", "x"}, {"show", 0}}).show);
        QVERIFY(!Plan::fromJson(Json{{"id", 1}, {"name", "x"}, {"show", false}}).show);
        QVERIFY(Plan::fromJson(Json{{"id", 1}, {"name", "x"}, {"show", "0"}}).show);

        // Mixes readable and unreadable members: the fractional transfer loses its fraction, and
        // the sort given as text becomes absent without an error.
        const Plan p = Plan::fromJson(Json{{"id", 4},
                                           {"name", "Pro"},
                                           {"transfer_enable", 2048.4},
                                           {"sort", "3"},
                                           {"year_price", 9000},
                                           {"quarter_price", 3000},
                                           {"reset_price", 100}});
        QCOMPARE(p.transferEnable, qint64(2048));
        QVERIFY(!p.sort);
        QCOMPARE(p.lowestPrice().value_or(-1), qint64(3000));
        // 2048 is printed as 2.0 TB, so a plan's transfer counts in gigabytes, unlike the bytes of
        // a user's traffic.
        QCOMPARE(p.toString(), QStringLiteral("Plan(id: 4, name: Pro, lowestPrice: 3000, transfer: 2.0 TB)"));
        const Json j = p.toJson();
        QCOMPARE(j.size(), size_t(18));
        QCOMPARE((--j.end()).key(), std::string("show"));
        QVERIFY(Plan::fromJson(j) == p);
    }

    void noticeJson() {
        Notice n;
        n.id = 3;
        n.title = "Maintenance";
        n.content = "<p>Tonight</p>";
        n.tags = {"ops", "news"};
        n.createdAt = 100;
        n.updatedAt = 200;
        const Json j = n.toJson();
        // Comparing the printed text also fixes the member order, the nulls for the image and sort
        // that were not set, and show being true by default.
        QCOMPARE(json::dump(j),
                 QStringLiteral("{\"id\":3,\"title\":\"Maintenance\",\"content\":\"<p>Tonight</p>\","
                                "\"img_url\":null,\"tags\":[\"ops\",\"news\"],\"show\":true,"
                                "\"sort\":null,\"created_at\":100,\"updated_at\":200}"));
        QVERIFY(Notice::fromJson(j) == n);
        QCOMPARE(n.toString(), QStringLiteral("Notice(id: 3, title: Maintenance)"));
    }

    // Numbers above 1,000,000,000,000 are taken as milliseconds and divided by 1000, so
    // 1,700,000,000,123 gives 1,700,000,000. The limit itself still counts as seconds.
    void epochSeconds_data() {
        QTest::addColumn<Json>("input");
        QTest::addColumn<qint64>("expected"); // -1: nothing
        QTest::newRow("seconds") << Json(1'700'000'000) << qint64(1'700'000'000);
        QTest::newRow("milliseconds") << Json(1'700'000'000'123LL) << qint64(1'700'000'000);
        QTest::newRow("boundary stays seconds") << Json(1'000'000'000'000LL) << qint64(1'000'000'000'000LL);
        // The fraction is cut off, not rounded, so .9 does not move the time into the next second.
        QTest::newRow("real seconds") << Json(1'700'000'000.9) << qint64(1'700'000'000);
        QTest::newRow("real milliseconds") << Json(1'700'000'000'123.0) << qint64(1'700'000'000);
        // Beyond the range of a 64-bit integer there is no result, even though a thousandth of
        // this value would fit. Converting such a real directly would be undefined behaviour in
        // C++.
        QTest::newRow("real past any time") << Json(1.76e20) << qint64(-1);
        QTest::newRow("real far before") << Json(-1e19) << qint64(-1);
        // Digits given as text are not parsed.
        QTest::newRow("text") << Json("1700000000") << qint64(-1);
        QTest::newRow("null") << Json(nullptr) << qint64(-1);
    }
    void epochSeconds() {
        QFETCH(Json, input);
        QFETCH(qint64, expected);
        QCOMPARE(toEpochSeconds(input).value_or(-1), expected);
    }

private:
    // Optional so that the locale is set when the tests start and not when the object is
    // constructed.
    std::optional<ScopedAppLocale> m_locale;
};

TELVO_TEST(AccountRecordsTest)
#include "AccountRecordsTest.moc"
