#include "gallery/KnownFaults.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace {
// "<shot>-<variant>: <fault>", one a line; a line starting with "#" says why.
const char* const kKnown = R"known(
# "Close" has no text of its own in these locales, and no other message there reads the same,
# so it repeats the English text.
order-detail-completed-dark: orderDetail.close: English "Close" in another locale
order-detail-completed-ru: orderDetail.close: English "Close" in another locale
update-ready-dark: update.close: English "Close" in another locale
update-ready-ru: update.close: English "Close" in another locale
update-error-dark: update.later: English "Close" in another locale
update-error-ru: update.later: English "Close" in another locale
# Found by the checks that a main action is in view or under a bar, and not yet mended: the
# purchase sheet's buy button, the lucky check-in button and the Arabic and Persian ticket form's
# submit button end below the fold of a scroll view that shows no bar.
checkin-dark: checkin.lucky.button: main action shows 0 of its 64 px of height
checkin-light: checkin.lucky.button: main action shows 0 of its 64 px of height
checkin-ar: checkin.lucky.button: main action shows 0 of its 64 px of height
checkin-ru: checkin.lucky.button: main action shows 0 of its 64 px of height
checkin-vi: checkin.lucky.button: main action shows 0 of its 64 px of height
checkin-fa: checkin.lucky.button: main action shows 0 of its 64 px of height
checkin-done-dark: checkin.lucky.button: main action shows 0 of its 64 px of height
checkin-done-light: checkin.lucky.button: main action shows 0 of its 64 px of height
checkin-done-ar: checkin.lucky.button: main action shows 0 of its 64 px of height
checkin-done-ru: checkin.lucky.button: main action shows 0 of its 64 px of height
checkin-done-vi: checkin.lucky.button: main action shows 0 of its 64 px of height
checkin-done-fa: checkin.lucky.button: main action shows 0 of its 64 px of height
ticket-create-ar: createTicket.submit: main action shows 20 of its 68 px of height
ticket-create-fa: createTicket.submit: main action shows 20 of its 68 px of height
shop-sheet-periods-dark: planSheet.buy: main action shows 0 of its 68 px of height
shop-sheet-periods-light: planSheet.buy: main action shows 0 of its 68 px of height
shop-sheet-periods-ar: planSheet.buy: main action shows 0 of its 68 px of height
shop-sheet-periods-ru: planSheet.buy: main action shows 0 of its 68 px of height
shop-sheet-periods-vi: planSheet.buy: main action shows 0 of its 68 px of height
shop-sheet-periods-fa: planSheet.buy: main action shows 0 of its 68 px of height
shop-sheet-coupon-dark: planSheet.buy: main action shows 0 of its 68 px of height
shop-sheet-coupon-light: planSheet.buy: main action shows 1 of its 68 px of height
shop-sheet-coupon-ar: planSheet.buy: main action shows 0 of its 68 px of height
shop-sheet-coupon-ru: planSheet.buy: main action shows 0 of its 68 px of height
shop-sheet-coupon-vi: planSheet.buy: main action shows 0 of its 68 px of height
shop-sheet-coupon-fa: planSheet.buy: main action shows 0 of its 68 px of height
shop-sheet-coupon-error-dark: planSheet.buy: main action shows 0 of its 68 px of height
shop-sheet-coupon-error-light: planSheet.buy: main action shows 0 of its 68 px of height
shop-sheet-coupon-error-ar: planSheet.buy: main action shows 0 of its 68 px of height
shop-sheet-coupon-error-ru: planSheet.buy: main action shows 0 of its 68 px of height
shop-sheet-coupon-error-vi: planSheet.buy: main action shows 0 of its 68 px of height
shop-sheet-coupon-error-fa: planSheet.buy: main action shows 0 of its 68 px of height
shop-reset-sheet-dark: planSheet.buy: main action shows 31 of its 68 px of height
shop-reset-sheet-light: planSheet.buy: main action shows 3 of its 68 px of height
shop-reset-sheet-ar: planSheet.buy: main action shows 0 of its 68 px of height
shop-reset-sheet-ru: planSheet.buy: main action shows 0 of its 68 px of height
shop-reset-sheet-vi: planSheet.buy: main action shows 0 of its 68 px of height
shop-reset-sheet-fa: planSheet.buy: main action shows 0 of its 68 px of height
shop-sheet-onetime-dark: planSheet.buy: main action shows 0 of its 68 px of height
shop-sheet-onetime-light: planSheet.buy: main action shows 0 of its 68 px of height
shop-sheet-onetime-ar: planSheet.buy: main action shows 0 of its 68 px of height
shop-sheet-onetime-ru: planSheet.buy: main action shows 0 of its 68 px of height
shop-sheet-onetime-vi: planSheet.buy: main action shows 0 of its 68 px of height
shop-sheet-onetime-fa: planSheet.buy: main action shows 0 of its 68 px of height
shop-sheet-ppanel-dark: planSheet.buy: main action shows 0 of its 68 px of height
shop-sheet-ppanel-light: planSheet.buy: main action shows 0 of its 68 px of height
shop-sheet-ppanel-ar: planSheet.buy: main action shows 0 of its 68 px of height
shop-sheet-ppanel-ru: planSheet.buy: main action shows 0 of its 68 px of height
shop-sheet-ppanel-vi: planSheet.buy: main action shows 0 of its 68 px of height
shop-sheet-ppanel-fa: planSheet.buy: main action shows 0 of its 68 px of height
shop-sheet-sspanel-dark: planSheet.buy: main action shows 0 of its 68 px of height
shop-sheet-sspanel-light: planSheet.buy: main action shows 0 of its 68 px of height
shop-sheet-sspanel-ar: planSheet.buy: main action shows 0 of its 68 px of height
shop-sheet-sspanel-ru: planSheet.buy: main action shows 0 of its 68 px of height
shop-sheet-sspanel-vi: planSheet.buy: main action shows 0 of its 68 px of height
shop-sheet-sspanel-fa: planSheet.buy: main action shows 0 of its 68 px of height
# The lucky wheel's title takes two lines in Arabic rather than widening the window; the wheel
# does not yet give up the height.
checkin-wheel-ar: checkin.wheel.stack and checkin.wheel.chip overlap
# Found once every painted text went through the cut report, and not yet mended: labels a
# pixel or two wider than the box they were measured for (the Arabic and Persian status, mode and
# dialog labels, the Vietnamese ticket state, the exception mode's "DNS" chip) and texts elided by
# the widget in a face wider than the one it paints with.
login-empty-ar: login.register: painted text "التسجيل" is cut
login-filled-ar: login.register: painted text "التسجيل" is cut
login-error-ar: login.register: painted text "التسجيل" is cut
login-loading-ar: login.register: painted text "التسجيل" is cut
login-store-unreadable-ar: login.register: painted text "التسجيل" is cut
ticket-list-ar: ticketList.card.2: painted text "مغلقة" is cut
ticket-list-vi: ticketList.card.1: painted text "Đang mở" is cut
home-disconnected-ar: home.status: painted text "غير متصل" is cut
home-connected-ar: home.status: painted text "متصل" is cut
home-connected-fa: home.status: painted text "متصل" is cut
home-load-failed-ar: home.status: painted text "غير متصل" is cut
home-no-subscription-ar: home.status: painted text "غير متصل" is cut
home-traffic-exhausted-ar: home.status: painted text "غير متصل" is cut
main-nav-ar: home.status: painted text "غير متصل" is cut
nodes-settled-ar: connectionCard.modes: painted text "ذكي" is cut
nodes-settled-fa: connectionCard.modes: painted text "هوشمند" is cut
nodes-groups-ar: connectionCard.modes: painted text "ذكي" is cut
nodes-groups-fa: connectionCard.modes: painted text "هوشمند" is cut
nodes-testing-ar: connectionCard.modes: painted text "ذكي" is cut
nodes-testing-fa: connectionCard.modes: painted text "هوشمند" is cut
coupons-list-fa: coupons.row.1: painted text "15% تخفی‍…" is cut
coupons-list-fa: coupons.row.4: painted text "30% تخفی‍…" is cut
coupons-expanded-fa: coupons.row.1: painted text "15% تخفی‍…" is cut
coupons-limited-fa: coupons.row.1: painted text "15% تخفی‍…" is cut
more-options-ar: moreOptions.password: painted text "تغيير كلمة مرور تسجيل الدخول للحس‍…" is cut
custom-rules-filled-dark: customRules.exceptionMode: painted text "DNS" is cut
custom-rules-filled-light: customRules.exceptionMode: painted text "DNS" is cut
custom-rules-filled-ar: customRules.exceptionMode: painted text "DNS" is cut
custom-rules-filled-ru: customRules.exceptionMode: painted text "DNS" is cut
custom-rules-filled-vi: customRules.exceptionMode: painted text "DNS" is cut
custom-rules-filled-fa: customRules.exceptionMode: painted text "DNS" is cut
update-info-ar: update.later: painted text "لاحقاً" is cut
update-error-ar: update.download: painted text "إعادة المحاولة" is cut
update-error-fa: update.later: painted text "بستن" is cut
config-incompatibility-fa: configNotice.updateNow: painted text "اکنون به‌روزرسانی کنید" is cut
)known";
} // namespace

bool isKnownLayoutFault(const QString& shot, const QString& fault) {
    // Numbers are left out of the comparison: an order number carries the time it was made, and
    // a size may differ by a pixel where the fault is the same.
    static const QRegularExpression digits(QStringLiteral("[0-9]+"));
    const auto shape = [](QString line) { return line.replace(digits, QStringLiteral("0")); };
    static const QSet<QString> known = [&] {
        QSet<QString> lines;
        for (const QString& line : QString::fromUtf8(kKnown).split(u'\n', Qt::SkipEmptyParts)) {
            if (!line.startsWith(u'#'))
                lines.insert(shape(line));
        }
        return lines;
    }();
    return known.contains(shape(shot + QStringLiteral(": ") + fault));
}
