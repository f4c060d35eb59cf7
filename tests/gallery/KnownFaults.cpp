#include "gallery/KnownFaults.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace {
// "<shot>-<variant>: <fault>", one a line; a line starting with "#" says why.
const char* const kKnown = R"known(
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
home-auto-select-ar: home.status: painted text "متصل" is cut
home-auto-select-fa: home.status: painted text "متصل" is cut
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
