/*
 * Turns two different panel replies into one PanelConfig. fromJson reads a flat object with
 * lenient flags, while fromPpanelSiteConfig first picks nested sections and accepts only real JSON
 * booleans. The helpers above them settle what a missing or odd member means, so an absent setting
 * mostly ends as a default, and a few wrong kinds raise JsonFormatError. toJson writes the flat
 * key names again, and toString gives a short summary.
 */
#include "panel/PanelConfig.h"

#include "base/JsonRead.h"
#include "models/PanelRecords.h"

#include <cmath>

using jsonread::member;
using jsonread::optText;

namespace {

// Returns a reference into parent, or empty itself when the member is missing or no object.
// Nothing is copied, so both parent and empty must outlive the result. Calls can be chained: a
// missing "auth" makes "email" below it empty too.
const Json& objectOr(const Json& parent, const char* key, const Json& empty) {
    if (!parent.is_object())
        return empty;
    const auto it = parent.find(key);
    return it != parent.end() && it->is_object() ? *it : empty;
}

// The number 1 and the text "true" count as false here, unlike a JSON true.
bool strictlyTrue(const Json& obj, const char* key) {
    const auto it = obj.find(key);
    return it != obj.end() && it->is_boolean() && it->get<bool>();
}

std::optional<qint64> interval(const Json& obj) {
    const Json* v = member(obj, "verify_code_interval");
    if (!v)
        return std::nullopt;
    if (!v->is_number())
        throw JsonFormatError("\"verify_code_interval\" is not a number");
    // A fraction is cut toward zero, so 59.9 gives 59.
    return v->is_number_integer() ? v->get<qint64>() : qint64(std::trunc(v->get<double>()));
}

QStringList suffixList(const Json& email) {
    const auto it = email.find("domain_suffix_list");
    QStringList raw;
    if (it == email.end())
        return {};
    // The list comes either as one text with a suffix per line or as an array of texts. Another
    // kind of value gives an empty list, but a non-text element inside an array throws.
    if (it->is_string()) {
        const QString text = QString::fromStdString(it->get<std::string>());
        if (!text.isEmpty())
            raw = text.split('\n');
    } else if (it->is_array()) {
        for (const Json& item : *it) {
            if (!item.is_string())
                throw JsonFormatError("a domain suffix is not a text");
            raw.append(QString::fromStdString(item.get<std::string>()));
        }
    }
    QStringList out;
    for (QString entry : raw) {
        // Trimming comes before the '@' test so that leading blanks cannot hide the sign: "
        // @Example.COM" ends as "example.com".
        entry = entry.trimmed();
        if (entry.isEmpty())
            continue;
        if (entry.startsWith('@'))
            entry.remove(0, 1);
        out.append(entry.toLower());
    }
    return out;
}

} // namespace

PanelConfig PanelConfig::fromJson(const Json& obj) {
    if (!obj.is_object())
        throw JsonFormatError("the panel configuration is not an object");
    PanelConfig c;
    c.isEmailVerify = readFlexibleBool(member(obj, "is_email_verify"));
    c.isInviteForce = readFlexibleBool(member(obj, "is_invite_force"));
    c.tosUrl = optText(obj, "tos_url");
    c.appName = optText(obj, "app_name");
    c.appDescription = optText(obj, "app_description");
    c.appUrl = optText(obj, "app_url");
    c.telegramBotName = optText(obj, "telegram_bot_name");
    const Json* reg = member(obj, "is_register");
    // Only a numeric 0 closes registration; a missing or non-numeric member leaves it open. The
    // is_number test must come first, because get<double> throws on a text.
    c.isRegister = !(reg && reg->is_number() && reg->get<double>() == 0.0);
    // Anything but an array means no whitelist. Entries are lower-cased, as in suffixList.
    if (const Json* list = member(obj, "email_whitelist_suffix"); list && list->is_array()) {
        for (const Json& item : *list)
            c.emailWhitelist.append(jsonread::textForm(&item).toLower());
    }
    c.verifyCodeInterval = interval(obj).value_or(60);
    // A CAPTCHA on registration and its e-mail code: v2board's "is_recaptcha", Xboard's
    // "is_captcha" (with "is_recaptcha" kept as its alias).
    c.registerVerify =
        readFlexibleBool(member(obj, "is_captcha")) || readFlexibleBool(member(obj, "is_recaptcha"));
    return c;
}

PanelConfig PanelConfig::fromPpanelSiteConfig(const Json& obj) {
    // Static because the section references below may point to it; it must stay empty, as every
    // call shares it.
    static const Json empty = Json::object();
    const Json& site = objectOr(obj, "site", empty);
    const Json& auth = objectOr(obj, "auth", empty);
    const Json& invite = objectOr(obj, "invite", empty);
    const Json& verify = objectOr(obj, "verify", empty);
    const Json& verifyCode = objectOr(obj, "verify_code", empty);
    const Json& email = objectOr(auth, "email", empty);
    const Json& reg = objectOr(auth, "register", empty);
    PanelConfig c;
    c.isEmailVerify = strictlyTrue(email, "enable_verify");
    c.isInviteForce = strictlyTrue(invite, "forced_invite");
    c.appName = optText(site, "site_name");
    c.appDescription = optText(site, "site_desc");
    c.appUrl = optText(site, "host");
    c.isRegister = !strictlyTrue(reg, "stop_register");
    // The suffixes are read only when the panel enforces them, so a list left in place with the
    // switch off restricts nothing.
    if (strictlyTrue(email, "enable_domain_suffix"))
        c.emailWhitelist = suffixList(email);
    // A missing interval becomes 60, and a negative one is raised to 0: -5 gives 0.
    c.verifyCodeInterval = std::max<qint64>(0, interval(verifyCode).value_or(60));
    c.loginVerify = strictlyTrue(verify, "enable_login_verify");
    c.registerVerify = strictlyTrue(verify, "enable_register_verify");
    c.resetPasswordVerify = strictlyTrue(verify, "enable_reset_password_verify");
    return c;
}

Json PanelConfig::toJson() const {
    // An unset text is written as JSON null, which keeps its key in the output.
    auto text = [](const std::optional<QString>& v) { return v ? Json(v->toStdString()) : Json(); };
    Json list = Json::array();
    for (const QString& d : emailWhitelist)
        list.push_back(d.toStdString());
    return Json{{"is_email_verify", isEmailVerify},
                {"is_invite_force", isInviteForce},
                {"tos_url", text(tosUrl)},
                {"app_name", text(appName)},
                {"app_description", text(appDescription)},
                {"app_url", text(appUrl)},
                {"is_register", isRegister},
                {"email_whitelist_suffix", emailWhitelist.isEmpty() ? Json(0) : list},
                {"telegram_bot_name", text(telegramBotName)}};
}

QString PanelConfig::toString() const {
    auto flag = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
    return QStringLiteral("PanelConfig(isEmailVerify: %1, isInviteForce: %2, isRegister: %3, appName: %4, "
                          "emailWhitelist: %5 items)")
        .arg(flag(isEmailVerify), flag(isInviteForce), flag(isRegister),
             appName.value_or(QStringLiteral("null")))
        .arg(emailWhitelist.size());
}
