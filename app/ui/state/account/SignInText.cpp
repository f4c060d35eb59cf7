#include "ui/state/account/SignInText.h"

#include "l10n/S.h"

#include <QHash>
#include <QUrl>

namespace {
using Message = QString (S::*)() const;

struct Phrase {
    const char* text;
    Message message;
};

// The token-style panels' phrases first, then those of the other dialects.
const Phrase kPhrases[] = {
    {"the given data was invalid", &S::invalidData},
    {"incorrect password", &S::incorrectPassword},
    {"user not found", &S::userNotFound},
    {"email not found", &S::emailNotFound},
    {"account has been banned", &S::accountBanned},
    {"account has been suspended", &S::accountSuspended},
    {"too many requests", &S::tooManyRequests},
    {"unauthorized", &S::authFailedRelogin},
    {"user already exists", &S::emailAlreadyRegistered},
    {"user does not exist", &S::userNotFound},
    {"user password error", &S::incorrectPassword},
    {"user disabled", &S::accountDisabled},
    {"insufficient balance", &S::insufficientBalance},
    {"stop register", &S::registrationClosed},
    {"invite code error", &S::invalidInviteCode},
    {"email already exists", &S::emailAlreadyRegistered},
    {"email function is not enabled yet", &S::emailNotEnabled},
    {"this account has reached the limit of sending times today", &S::sendLimitReached},
    {"verify code error", &S::verificationCodeIncorrect},
    {"user token is empty", &S::sessionExpired},
    {"user token is invalid", &S::sessionExpired},
    {"user token is expired", &S::sessionExpired},
    {"invalid access", &S::authFailedRelogin},
    {"param error", &S::invalidData},
    {"order does not exist", &S::orderNotFound},
    {"payment method not found", &S::paymentMethodNotFound},
    {"order status error", &S::invalidOrderStatus},
    {"coupon does not exist", &S::couponNotFound},
    {"coupon has already been used", &S::couponAlreadyUsed},
    {"coupon does not match the order or conditions", &S::couponNotApplicable},
    {"coupon is expired", &S::couponExpired},
    {"subscribe out of stock", &S::planOutOfStock},
};

struct Language {
    const char* tag;
    const char* name;
    const char* flag;
};

const Language kLanguages[] = {
    {"zh_CN", "简体中文", "cn"},
    {"zh_TW", "繁體中文", "cn"},
    {"en", "English", "us"},
    {"en_US", "English", "us"},
    {"en_GB", nullptr, "gb"},
    {"ja", "日本語", "jp"},
    {"ja_JP", "日本語", "jp"},
    {"ko", "한국어", "kr"},
    {"ko_KR", "한국어", "kr"},
    {"ru", "Русский", "ru"},
    {"ru_RU", "Русский", "ru"},
    {"fa", "فارسی", "ir"},
    {"fa_IR", "فارسی", "ir"},
    {"vi", "Tiếng Việt", "vn"},
    {"vi_VN", "Tiếng Việt", "vn"},
    {"ar", "العربية", "sa"},
    {"ar_SA", "العربية", "sa"},
    {"fr", "Français", nullptr},
    {"fr_FR", "Français", nullptr},
    {"de", "Deutsch", nullptr},
    {"de_DE", "Deutsch", nullptr},
    {"es", "Español", nullptr},
    {"es_ES", "Español", nullptr},
    {"pt", "Português", nullptr},
    {"pt_BR", "Português", nullptr},
    {"th", "ภาษาไทย", nullptr},
    {"th_TH", "ภาษาไทย", nullptr},
    {"tr", "Türkçe", nullptr},
    {"tr_TR", "Türkçe", nullptr},
    {"id", "Bahasa Indonesia", nullptr},
    {"id_ID", "Bahasa Indonesia", nullptr},
    {"ms", "Bahasa Melayu", nullptr},
    {"ms_MY", "Bahasa Melayu", nullptr},
};

const Language* findLanguage(const QString& tag) {
    for (const Language& l : kLanguages)
        if (tag == QLatin1String(l.tag))
            return &l;
    return nullptr;
}
} // namespace

std::optional<QString> mapServerError(const S& messages, const std::optional<QString>& text) {
    if (!text || text->isEmpty())
        return std::nullopt;
    QString key = text->toLower().trimmed();
    key.remove(QLatin1Char('.'));
    for (const Phrase& p : kPhrases)
        if (key == QLatin1String(p.text))
            return (messages.*p.message)();
    return *text;
}

QString siteUrlForMessage(const std::optional<PanelConfig>& config, const QString& apiBaseUrl) {
    const QString app = config && config->appUrl ? config->appUrl->trimmed() : QString();
    if (!app.isEmpty()) {
        if (app.startsWith(QLatin1String("http://")) || app.startsWith(QLatin1String("https://")))
            return app;
        return QStringLiteral("https://") + app;
    }
    const QString base = apiBaseUrl.trimmed();
    if (base.isEmpty())
        return {};
    const QUrl url(base, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return base;
    QString out = (url.scheme().isEmpty() ? QStringLiteral("https") : url.scheme()) + QStringLiteral("://") +
                  url.host();
    const int port = url.port();
    if (port != -1 && port != 80 && port != 443)
        out += QLatin1Char(':') + QString::number(port);
    return out;
}

QString languageDisplayName(const QString& tag) {
    const Language* l = findLanguage(tag);
    return l && l->name ? QString::fromUtf8(l->name) : tag;
}

QString languageFlagCode(const QString& tag) {
    const Language* l = findLanguage(tag);
    return l && l->flag ? QString::fromLatin1(l->flag) : QString();
}
