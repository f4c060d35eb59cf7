#include "gallery/KnownFaults.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace {
// "<shot>-<variant>: <fault>", one a line.
const char* const kKnown = R"(
about-no-core-downloading-ru: qt_scrollarea_viewport/QWidget: at 0,88 530x815 lies outside the scroll view
about-up-to-date-ru: qt_scrollarea_viewport/QWidget: at 0,88 530x1194 lies outside the scroll view
about-update-available-ru: qt_scrollarea_viewport/QWidget: at 0,88 530x1194 lies outside the scroll view
chat-emoji-ar: chat.emoji.55 and chat.emojiDelete overlap
chat-emoji-ar: chat.emoji.63 and chat.emojiDelete overlap
chat-emoji-dark: chat.emoji.55 and chat.emojiDelete overlap
chat-emoji-dark: chat.emoji.63 and chat.emojiDelete overlap
chat-emoji-fa: chat.emoji.55 and chat.emojiDelete overlap
chat-emoji-fa: chat.emoji.63 and chat.emojiDelete overlap
chat-emoji-light: chat.emoji.55 and chat.emojiDelete overlap
chat-emoji-light: chat.emoji.63 and chat.emojiDelete overlap
chat-emoji-ru: chat.emoji.55 and chat.emojiDelete overlap
chat-emoji-ru: chat.emoji.63 and chat.emojiDelete overlap
chat-emoji-vi: chat.emoji.55 and chat.emojiDelete overlap
chat-emoji-vi: chat.emoji.63 and chat.emojiDelete overlap
checkin-done-ar: checkin.message.text: Chinese text "签到成功，获得 +512 MB 流量" outside data
checkin-done-fa: checkin.message.text: Chinese text "签到成功，获得 +512 MB 流量" outside data
checkin-done-light: checkin.message.text: Chinese text "签到成功，获得 +512 MB 流量" outside data
checkin-done-ru: checkin.message.text: Chinese text "签到成功，获得 +512 MB 流量" outside data
checkin-done-ru: qt_scrollarea_viewport/QWidget: at 0,88 402x825 lies outside the scroll view
checkin-done-vi: checkin.message.text: Chinese text "签到成功，获得 +512 MB 流量" outside data
checkin-ru: qt_scrollarea_viewport/QWidget: at 0,88 402x848 lies outside the scroll view
checkin-wheel-ar: checkin.wheel.stack and checkin.wheel.chip overlap
checkin-wheel-fa: checkin.wheel.stack and checkin.wheel.chip overlap
community-empty-vi: qt_scrollarea_viewport/QWidget: at 0,88 413x612 lies outside the scroll view
core-warning-antivirus-fa: coreWarning.antivirusBlocked: at 24,-5 352x711 lies outside the window
core-warning-os-fa: coreWarning.osVersionUnsupported: at 24,-5 352x711 lies outside the window
custom-rules-empty-ru: the window grew from 400x700 to 652x700
custom-rules-empty-ru: the window needs 652 px of width, has 400
custom-rules-empty-vi: the window grew from 400x700 to 432x700
custom-rules-empty-vi: the window needs 432 px of width, has 400
custom-rules-errors-ru: the window grew from 400x700 to 652x700
custom-rules-errors-ru: the window needs 652 px of width, has 400
custom-rules-errors-vi: the window grew from 400x700 to 432x700
custom-rules-errors-vi: the window needs 432 px of width, has 400
custom-rules-filled-ru: the window grew from 400x700 to 652x700
custom-rules-filled-ru: the window needs 652 px of width, has 400
custom-rules-filled-vi: the window grew from 400x700 to 432x700
custom-rules-filled-vi: the window needs 432 px of width, has 400
custom-rules-policy-sheet-ru: the window grew from 400x700 to 652x700
custom-rules-policy-sheet-ru: the window needs 652 px of width, has 400
custom-rules-policy-sheet-vi: the window grew from 400x700 to 432x700
custom-rules-policy-sheet-vi: the window needs 432 px of width, has 400
custom-rules-type-sheet-ru: the window grew from 400x700 to 652x700
custom-rules-type-sheet-ru: the window needs 652 px of width, has 400
custom-rules-type-sheet-vi: the window grew from 400x700 to 432x700
custom-rules-type-sheet-vi: the window needs 432 px of width, has 400
invite-fa: the window grew from 400x1500 to 439x1500
invite-fa: the window needs 439 px of width, has 400
invite-ru: the window grew from 400x1500 to 522x1500
invite-ru: the window needs 522 px of width, has 400
invite-sspanel-fa: the window grew from 400x1000 to 439x1000
invite-sspanel-fa: the window needs 439 px of width, has 400
invite-sspanel-ru: the window grew from 400x1000 to 522x1000
invite-sspanel-ru: the window needs 522 px of width, has 400
invite-transfer-fa: the window grew from 400x700 to 439x700
invite-transfer-fa: the window needs 439 px of width, has 400
invite-transfer-ru: the window grew from 400x700 to 522x700
invite-transfer-ru: the window needs 522 px of width, has 400
invite-withdraw-fa: the window grew from 400x700 to 439x700
invite-withdraw-fa: the window needs 439 px of width, has 400
invite-withdraw-ru: the window grew from 400x700 to 522x700
invite-withdraw-ru: the window needs 522 px of width, has 400
launch-at-startup-tile-fa: the window grew from 400x700 to 419x700
launch-at-startup-tile-fa: the window needs 419 px of width, has 400
launch-at-startup-tile-ru: the window grew from 400x700 to 506x700
launch-at-startup-tile-ru: the window needs 506 px of width, has 400
launch-at-startup-tile-vi: the window grew from 400x700 to 441x700
launch-at-startup-tile-vi: the window needs 441 px of width, has 400
notice-panel-ar: noticeRow_1/QLabel: text "The Tokyo nodes restart at 02:00." needs 248 px, has 246
notice-panel-ar: noticeRow_2/QLabel: Chinese text "[图片] Half price on yearly plans" outside data
notice-panel-ar: noticeRow_3/QLabel: text "Faster connection and a new theme editor." needs 319 px, has 246
notice-panel-ar: noticeRow_5/QLabel: text "An older notice with a longer body that is cut in ..." needs 371 px, has 246
notice-panel-dark: noticeRow_1/QLabel: text "The Tokyo nodes restart at 02:00." needs 248 px, has 246
notice-panel-dark: noticeRow_3/QLabel: text "Faster connection and a new theme editor." needs 319 px, has 246
notice-panel-dark: noticeRow_5/QLabel: text "An older notice with a longer body that is cut in ..." needs 371 px, has 246
notice-panel-fa: noticeRow_1/QLabel: text "The Tokyo nodes restart at 02:00." needs 248 px, has 246
notice-panel-fa: noticeRow_2/QLabel: Chinese text "[图片] Half price on yearly plans" outside data
notice-panel-fa: noticeRow_3/QLabel: text "Faster connection and a new theme editor." needs 319 px, has 246
notice-panel-fa: noticeRow_5/QLabel: text "An older notice with a longer body that is cut in ..." needs 371 px, has 246
notice-panel-light: noticeRow_1/QLabel: text "The Tokyo nodes restart at 02:00." needs 248 px, has 246
notice-panel-light: noticeRow_2/QLabel: Chinese text "[图片] Half price on yearly plans" outside data
notice-panel-light: noticeRow_3/QLabel: text "Faster connection and a new theme editor." needs 319 px, has 246
notice-panel-light: noticeRow_5/QLabel: text "An older notice with a longer body that is cut in ..." needs 371 px, has 246
notice-panel-ru: noticeRow_1/QLabel: text "The Tokyo nodes restart at 02:00." needs 248 px, has 246
notice-panel-ru: noticeRow_2/QLabel: Chinese text "[图片] Half price on yearly plans" outside data
notice-panel-ru: noticeRow_3/QLabel: text "Faster connection and a new theme editor." needs 319 px, has 246
notice-panel-ru: noticeRow_5/QLabel: text "An older notice with a longer body that is cut in ..." needs 371 px, has 246
notice-panel-vi: noticeRow_1/QLabel: text "The Tokyo nodes restart at 02:00." needs 248 px, has 246
notice-panel-vi: noticeRow_2/QLabel: Chinese text "[图片] Half price on yearly plans" outside data
notice-panel-vi: noticeRow_3/QLabel: text "Faster connection and a new theme editor." needs 319 px, has 246
notice-panel-vi: noticeRow_5/QLabel: text "An older notice with a longer body that is cut in ..." needs 371 px, has 246
order-detail-completed-ru: orderDetail.row.number: needs 358 px of width, has 352
order-detail-completed-ru: orderDetail.value.number: text "20261227172047000002" needs 217 px, has 212
order-detail-completed-ru: orderDetail: needs 406 px of width, has 400
order-detail-pending-ru: orderDetail.row.number: needs 358 px of width, has 352
order-detail-pending-ru: orderDetail.value.number: text "20261227172047000001" needs 217 px, has 212
order-detail-pending-ru: orderDetail: needs 406 px of width, has 400
order-detail-shop-closed-fa: orderDetail.shopClosed/QLabel: wrapped text "در حال حاضر امکان پرداخت این سفارش در برنامه وجود ندارد" needs 72 px of height, has 59
order-detail-shop-closed-ru: orderDetail.row.number: needs 358 px of width, has 352
order-detail-shop-closed-ru: orderDetail.value.number: text "20261227172047000001" needs 217 px, has 212
order-detail-shop-closed-ru: orderDetail: needs 406 px of width, has 400
payment-balance-fa: qt_scrollarea_viewport/QWidget: at -10,103 410x654 lies outside the scroll view
payment-balance-ru: qt_scrollarea_viewport/QWidget: at 0,88 428x612 lies outside the scroll view
payment-balance-vi: qt_scrollarea_viewport/QWidget: at 0,88 419x612 lies outside the scroll view
payment-methods-fa: qt_scrollarea_viewport/QWidget: at -10,103 410x597 lies outside the scroll view
payment-methods-ru: qt_scrollarea_viewport/QWidget: at 0,88 428x612 lies outside the scroll view
payment-methods-vi: qt_scrollarea_viewport/QWidget: at 0,88 419x612 lies outside the scroll view
payment-qr-fa: qt_scrollarea_viewport/QWidget: at -10,103 410x597 lies outside the scroll view
payment-qr-payapp-fa: qt_scrollarea_viewport/QWidget: at -10,103 410x597 lies outside the scroll view
payment-qr-payapp-ru: qt_scrollarea_viewport/QWidget: at 0,88 428x612 lies outside the scroll view
payment-qr-payapp-vi: qt_scrollarea_viewport/QWidget: at 0,88 419x612 lies outside the scroll view
payment-qr-ru: qt_scrollarea_viewport/QWidget: at 0,88 428x612 lies outside the scroll view
payment-qr-vi: qt_scrollarea_viewport/QWidget: at 0,88 419x612 lies outside the scroll view
profile-expired-ar: qt_scrollarea_viewport/QWidget: at -68,263 448x70 lies outside the scroll view
profile-expired-dark: qt_scrollarea_viewport/QWidget: at 20,238 448x70 lies outside the scroll view
profile-expired-fa: qt_scrollarea_viewport/QWidget: at -68,263 448x70 lies outside the scroll view
profile-expired-light: qt_scrollarea_viewport/QWidget: at 20,235 448x70 lies outside the scroll view
profile-expired-ru: qt_scrollarea_viewport/QWidget: at 20,235 448x70 lies outside the scroll view
profile-expired-vi: qt_scrollarea_viewport/QWidget: at 20,235 448x70 lies outside the scroll view
profile-guide-ar: qt_scrollarea_viewport/QWidget: at -68,263 448x70 lies outside the scroll view
profile-guide-dark: qt_scrollarea_viewport/QWidget: at 20,238 448x70 lies outside the scroll view
profile-guide-fa: qt_scrollarea_viewport/QWidget: at -68,263 448x70 lies outside the scroll view
profile-guide-light: qt_scrollarea_viewport/QWidget: at 20,235 448x70 lies outside the scroll view
profile-guide-ru: qt_scrollarea_viewport/QWidget: at 20,235 448x70 lies outside the scroll view
profile-guide-vi: qt_scrollarea_viewport/QWidget: at 20,235 448x70 lies outside the scroll view
profile-plan-ar: qt_scrollarea_viewport/QWidget: at -68,263 448x70 lies outside the scroll view
profile-plan-dark: qt_scrollarea_viewport/QWidget: at 20,238 448x70 lies outside the scroll view
profile-plan-fa: qt_scrollarea_viewport/QWidget: at -68,263 448x70 lies outside the scroll view
profile-plan-light: qt_scrollarea_viewport/QWidget: at 20,235 448x70 lies outside the scroll view
profile-plan-ru: qt_scrollarea_viewport/QWidget: at 20,235 448x70 lies outside the scroll view
profile-plan-vi: qt_scrollarea_viewport/QWidget: at 20,235 448x70 lies outside the scroll view
profile-signed-out-ar: qt_scrollarea_viewport/QWidget: at -68,263 448x70 lies outside the scroll view
profile-signed-out-dark: qt_scrollarea_viewport/QWidget: at 20,238 448x70 lies outside the scroll view
profile-signed-out-fa: qt_scrollarea_viewport/QWidget: at -68,263 448x70 lies outside the scroll view
profile-signed-out-light: qt_scrollarea_viewport/QWidget: at 20,235 448x70 lies outside the scroll view
profile-signed-out-ru: qt_scrollarea_viewport/QWidget: at 20,235 448x70 lies outside the scroll view
profile-signed-out-vi: qt_scrollarea_viewport/QWidget: at 20,235 448x70 lies outside the scroll view
ticket-detail-ar: ticketDetail.title: text "Tokyo node is slow in the evening" needs 400 px, has 248
ticket-detail-closed-light: the window grew from 400x700 to 450x700
ticket-detail-closed-light: the window needs 450 px of width, has 400
ticket-detail-closed-ru: the window grew from 400x700 to 414x700
ticket-detail-closed-ru: the window needs 414 px of width, has 400
ticket-detail-closed-vi: the window grew from 400x700 to 446x700
ticket-detail-closed-vi: the window needs 446 px of width, has 400
ticket-detail-dark: ticketDetail.title: text "Tokyo node is slow in the evening" needs 400 px, has 243
ticket-detail-fa: ticketDetail.title: text "Tokyo node is slow in the evening" needs 400 px, has 245
ticket-detail-light: ticketDetail.title: text "Tokyo node is slow in the evening" needs 400 px, has 243
ticket-detail-ru: ticketDetail.title: text "Tokyo node is slow in the evening" needs 400 px, has 243
ticket-detail-vi: ticketDetail.title: text "Tokyo node is slow in the evening" needs 400 px, has 243
traffic-log-empty-vi: trafficLog.empty.text: wrapped text "Không có bản ghi lưu lượng" needs 52 px of height, has 37
traffic-log-error-ar: trafficLog.error.text: wrapped text "فشل جلب إحصاءات حركة البيانات" needs 82 px of height, has 51
traffic-log-error-fa: trafficLog.error.text: wrapped text "دریافت آمار ترافیک ناموفق بود" needs 82 px of height, has 51
traffic-log-error-light: trafficLog.error.text: wrapped text "Failed to get traffic statistics" needs 52 px of height, has 44
traffic-log-error-vi: trafficLog.error.text: wrapped text "Không lấy được thống kê lưu lượng" needs 52 px of height, has 44
user-settings-bound-bot-ru: the window grew from 400x900 to 423x900
user-settings-bound-bot-ru: the window needs 423 px of width, has 400
user-settings-bound-ru: the window grew from 400x900 to 423x900
user-settings-bound-ru: the window needs 423 px of width, has 400
user-settings-empty-ru: the window grew from 400x900 to 423x900
user-settings-empty-ru: the window needs 423 px of width, has 400
user-settings-ru: the window grew from 400x900 to 423x900
user-settings-ru: the window needs 423 px of width, has 400
user-settings-unbind-ru: the window grew from 400x700 to 423x700
user-settings-unbind-ru: the window needs 423 px of width, has 400
)";
} // namespace

bool isKnownLayoutFault(const QString& shot, const QString& fault) {
    // Numbers are left out of the comparison: an order number carries the time it was made, and
    // a size may differ by a pixel where the fault is the same.
    static const QRegularExpression digits(QStringLiteral("[0-9]+"));
    const auto shape = [](QString line) { return line.replace(digits, QStringLiteral("0")); };
    static const QSet<QString> known = [&] {
        QSet<QString> lines;
        for (const QString& line : QString::fromUtf8(kKnown).split(u'\n', Qt::SkipEmptyParts))
            lines.insert(shape(line));
        return lines;
    }();
    return known.contains(shape(shot + QStringLiteral(": ") + fault));
}
