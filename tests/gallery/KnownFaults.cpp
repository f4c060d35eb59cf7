#include "gallery/KnownFaults.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace {
// "<shot>-<variant>: <fault>", one a line.
const char* const kKnown = R"known(
order-detail-shop-closed-fa: orderDetail.shopClosed/QLabel: wrapped text "در حال حاضر امکان پرداخت این سفارش در برنامه وجود ندارد" needs 72 px of height, has 59
register-empty-ru: register.invite.edit: placeholder "Код приглашения (необязательно)" needs 359 px, has 332
register-filled-light: register.code.edit: placeholder "Email verification code" needs 222 px, has 220
register-filled-ar: register.code.edit: placeholder "رمز التحقق من البريد الإلكتروني" needs 257 px, has 220
register-sspanel-ru: register.invite.edit: placeholder "Код приглашения (необязательно)" needs 359 px, has 332
register-error-ru: register.invite.edit: placeholder "Код приглашения (необязательно)" needs 359 px, has 332
register-countdown-light: register.code.edit: placeholder "Email verification code" needs 222 px, has 220
register-countdown-ar: register.code.edit: placeholder "رمز التحقق من البريد الإلكتروني" needs 257 px, has 220
forgot-empty-light: forgot.code.edit: placeholder "Email verification code" needs 222 px, has 220
forgot-empty-ar: forgot.code.edit: placeholder "رمز التحقق من البريد الإلكتروني" needs 257 px, has 220
forgot-error-light: forgot.code.edit: placeholder "Email verification code" needs 222 px, has 220
forgot-error-ar: forgot.code.edit: placeholder "رمز التحقق من البريد الإلكتروني" needs 257 px, has 220
forgot-countdown-light: forgot.code.edit: placeholder "Email verification code" needs 222 px, has 220
forgot-countdown-ar: forgot.code.edit: placeholder "رمز التحقق من البريد الإلكتروني" needs 257 px, has 220
change-password-empty-light: changePassword.new.edit: placeholder "Enter new password (min 8 characters)" needs 382 px, has 268
change-password-empty-ar: changePassword.new.edit: placeholder "أدخل كلمة المرور الجديدة (8 أحرف على الأقل)" needs 371 px, has 268
change-password-empty-ru: changePassword.new.edit: placeholder "Введите новый пароль (не менее 8 символов)" needs 476 px, has 268
change-password-empty-vi: changePassword.new.edit: placeholder "Nhập mật khẩu mới (tối thiểu 8 ký tự)" needs 368 px, has 268
change-password-empty-fa: changePassword.new.edit: placeholder "رمز عبور جدید را وارد کنید (حداقل ۸ نویسه)" needs 352 px, has 268
checkin-light: checkin.stake.edit: placeholder "Enter traffic value" needs 174 px, has 138
checkin-ar: checkin.stake.edit: placeholder "أدخل قيمة البيانات" needs 157 px, has 138
checkin-ru: checkin.stake.edit: placeholder "Введите объём трафика" needs 249 px, has 138
checkin-vi: checkin.stake.edit: placeholder "Nhập giá trị lưu lượng" needs 218 px, has 138
checkin-fa: checkin.stake.edit: placeholder "مقدار ترافیک را وارد کنید" needs 202 px, has 138
checkin-done-light: checkin.stake.edit: placeholder "Enter traffic value" needs 174 px, has 138
checkin-done-ar: checkin.stake.edit: placeholder "أدخل قيمة البيانات" needs 157 px, has 138
checkin-done-ru: checkin.stake.edit: placeholder "Введите объём трафика" needs 249 px, has 138
checkin-done-vi: checkin.stake.edit: placeholder "Nhập giá trị lưu lượng" needs 218 px, has 138
checkin-done-fa: checkin.stake.edit: placeholder "مقدار ترافیک را وارد کنید" needs 202 px, has 138
invite-withdraw-dark: withdraw.account.edit: placeholder "请输入 USDT 钱包地址（TRC20）" needs 315 px, has 264
invite-withdraw-light: withdraw.account.edit: placeholder "Enter USDT wallet address (TRC20)" needs 339 px, has 264
invite-withdraw-ar: withdraw.account.edit: placeholder "أدخل عنوان محفظة USDT (TRC20)" needs 299 px, has 264
invite-withdraw-ru: withdraw.account.edit: placeholder "Введите адрес кошелька USDT (TRC20)" needs 395 px, has 264
invite-withdraw-vi: withdraw.account.edit: placeholder "Nhập địa chỉ ví USDT (TRC20)" needs 283 px, has 264
invite-withdraw-fa: withdraw.account.edit: placeholder "آدرس کیف پول USDT (TRC20) را وارد کنید" needs 363 px, has 264
deposit-presets-light: deposit.amount.edit: placeholder "¥ Please enter deposit amount" needs 301 px, has 292
deposit-presets-ru: deposit.amount.edit: placeholder "¥ Введите сумму пополнения" needs 304 px, has 292
giftcard-ru: giftCard.code.edit: placeholder "Введите код подарочной карты" needs 354 px, has 318
giftcard-xboard-ru: giftCard.code.edit: placeholder "Введите код подарочной карты" needs 354 px, has 318
custom-rules-empty-dark: customRules.url.edit: placeholder "https://example.com/rules.yaml" needs 314 px, has 206
custom-rules-empty-light: customRules.url.edit: placeholder "https://example.com/rules.yaml" needs 314 px, has 206
custom-rules-empty-ar: customRules.url.edit: placeholder "https://example.com/rules.yaml" needs 314 px, has 206
custom-rules-empty-ru: customRules.url.edit: placeholder "https://example.com/rules.yaml" needs 314 px, has 206
custom-rules-empty-vi: customRules.url.edit: placeholder "https://example.com/rules.yaml" needs 314 px, has 206
custom-rules-empty-fa: customRules.url.edit: placeholder "https://example.com/rules.yaml" needs 314 px, has 206
custom-rules-filled-dark: customRules.exception.edit: placeholder "可选：LAN DNS（如 192.168.1.1 或 udp://...）" needs 442 px, has 214
custom-rules-filled-dark: customRules.url.edit: placeholder "https://example.com/rules.yaml" needs 314 px, has 200
custom-rules-filled-light: customRules.exception.edit: placeholder "Optional: LAN DNS (e.g. 192.168.1.1 or udp://...)" needs 466 px, has 214
custom-rules-filled-light: customRules.url.edit: placeholder "https://example.com/rules.yaml" needs 314 px, has 200
custom-rules-filled-ar: customRules.exception.edit: placeholder "اختياري: DNS الشبكة المحلية (مثل 192.168.1.1 أو udp://...)" needs 517 px, has 214
custom-rules-filled-ar: customRules.url.edit: placeholder "https://example.com/rules.yaml" needs 314 px, has 200
custom-rules-filled-ru: customRules.exception.edit: placeholder "Необязательно: DNS локальной сети (напр. 192.168.1.1 или udp://...)" needs 701 px, has 214
custom-rules-filled-ru: customRules.url.edit: placeholder "https://example.com/rules.yaml" needs 314 px, has 200
custom-rules-filled-vi: customRules.exception.edit: placeholder "Tùy chọn: DNS mạng LAN (vd. 192.168.1.1 hoặc udp://...)" needs 552 px, has 214
custom-rules-filled-vi: customRules.url.edit: placeholder "https://example.com/rules.yaml" needs 314 px, has 200
custom-rules-filled-fa: customRules.exception.edit: placeholder "اختیاری: DNS شبکه محلی (مثلاً 192.168.1.1 یا udp://...)" needs 486 px, has 214
custom-rules-filled-fa: customRules.url.edit: placeholder "https://example.com/rules.yaml" needs 314 px, has 200
custom-rules-errors-dark: customRules.exception.edit: placeholder "可选：服务器 IP（如 192.168.1.100）" needs 356 px, has 214
custom-rules-errors-dark: customRules.url.edit: placeholder "https://example.com/rules.yaml" needs 314 px, has 200
custom-rules-errors-light: customRules.exception.edit: placeholder "Optional: server IP (e.g. 192.168.1.100)" needs 380 px, has 214
custom-rules-errors-light: customRules.url.edit: placeholder "https://example.com/rules.yaml" needs 314 px, has 200
custom-rules-errors-ar: customRules.exception.edit: placeholder "اختياري: عنوان IP للخادم (مثل 192.168.1.100)" needs 398 px, has 214
custom-rules-errors-ar: customRules.url.edit: placeholder "https://example.com/rules.yaml" needs 314 px, has 200
custom-rules-errors-ru: customRules.exception.edit: placeholder "Необязательно: IP сервера (напр. 192.168.1.100)" needs 496 px, has 214
custom-rules-errors-ru: customRules.url.edit: placeholder "https://example.com/rules.yaml" needs 314 px, has 200
custom-rules-errors-vi: customRules.exception.edit: placeholder "Tùy chọn: IP máy chủ (vd. 192.168.1.100)" needs 398 px, has 214
custom-rules-errors-vi: customRules.url.edit: placeholder "https://example.com/rules.yaml" needs 314 px, has 200
custom-rules-errors-fa: customRules.exception.edit: placeholder "اختیاری: IP سرور (مثلاً 192.168.1.100)" needs 333 px, has 214
custom-rules-errors-fa: customRules.url.edit: placeholder "https://example.com/rules.yaml" needs 314 px, has 200
custom-rules-type-sheet-dark: customRules.url.edit: placeholder "https://example.com/rules.yaml" needs 314 px, has 200
custom-rules-type-sheet-light: customRules.url.edit: placeholder "https://example.com/rules.yaml" needs 314 px, has 200
custom-rules-type-sheet-ar: customRules.url.edit: placeholder "https://example.com/rules.yaml" needs 314 px, has 200
custom-rules-type-sheet-ru: customRules.url.edit: placeholder "https://example.com/rules.yaml" needs 314 px, has 200
custom-rules-type-sheet-vi: customRules.url.edit: placeholder "https://example.com/rules.yaml" needs 314 px, has 200
custom-rules-type-sheet-fa: customRules.url.edit: placeholder "https://example.com/rules.yaml" needs 314 px, has 200
custom-rules-policy-sheet-dark: customRules.url.edit: placeholder "https://example.com/rules.yaml" needs 314 px, has 200
custom-rules-policy-sheet-light: customRules.url.edit: placeholder "https://example.com/rules.yaml" needs 314 px, has 200
custom-rules-policy-sheet-ar: customRules.url.edit: placeholder "https://example.com/rules.yaml" needs 314 px, has 200
custom-rules-policy-sheet-ru: customRules.url.edit: placeholder "https://example.com/rules.yaml" needs 314 px, has 200
custom-rules-policy-sheet-vi: customRules.url.edit: placeholder "https://example.com/rules.yaml" needs 314 px, has 200
custom-rules-policy-sheet-fa: customRules.url.edit: placeholder "https://example.com/rules.yaml" needs 314 px, has 200
)known";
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
