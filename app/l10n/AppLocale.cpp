#include "l10n/AppLocale.h"

#include <QHash>
#include <QStringList>

namespace l10n {

QString canonicalLanguageCode(const QString& language) {
    // Deprecated language subtags of the IANA Language Subtag Registry and their preferred values.
    static const QHash<QString, QString> replacements{
        {"in", "id"},   {"iw", "he"},   {"ji", "yi"},   {"jw", "jv"},   {"mo", "ro"},   {"aam", "aas"},
        {"adp", "dz"},  {"aue", "ktz"}, {"ayx", "nun"}, {"bgm", "bcg"}, {"bjd", "drl"}, {"ccq", "rki"},
        {"cjr", "mom"}, {"cka", "cmr"}, {"cmk", "xch"}, {"coy", "pij"}, {"cqu", "quh"}, {"drh", "khk"},
        {"drw", "prs"}, {"gav", "dev"}, {"gfx", "vaj"}, {"ggn", "gvr"}, {"gti", "nyc"}, {"guv", "duz"},
        {"hrr", "jal"}, {"ibi", "opa"}, {"ilw", "gal"}, {"jeg", "oyb"}, {"kgc", "tdf"}, {"kgh", "kml"},
        {"koj", "kwv"}, {"krm", "bmf"}, {"ktr", "dtp"}, {"kvs", "gdj"}, {"kwq", "yam"}, {"kxe", "tvd"},
        {"kzj", "dtp"}, {"kzt", "dtp"}, {"lii", "raq"}, {"lmm", "rmx"}, {"meg", "cir"}, {"mst", "mry"},
        {"mwj", "vaj"}, {"myt", "mry"}, {"nad", "xny"}, {"ncp", "kdz"}, {"nnx", "ngv"}, {"nts", "pij"},
        {"oun", "vaj"}, {"pcr", "adx"}, {"pmc", "huw"}, {"pmu", "phr"}, {"ppa", "bfy"}, {"ppr", "lcq"},
        {"pry", "prt"}, {"puz", "pub"}, {"sca", "hle"}, {"skk", "oyb"}, {"tdu", "dtp"}, {"thc", "tpo"},
        {"thx", "oyb"}, {"tie", "ras"}, {"tkk", "twm"}, {"tlw", "weo"}, {"tmp", "tyj"}, {"tne", "kak"},
        {"tnf", "prs"}, {"tsf", "taj"}, {"uok", "ema"}, {"xba", "cax"}, {"xia", "acn"}, {"xkh", "waw"},
        {"xsj", "suj"}, {"ybd", "rki"}, {"yma", "lrr"}, {"ymt", "mtm"}, {"yos", "zom"}, {"yuu", "yug"},
    };
    return replacements.value(language, language);
}

QString canonicalCountryCode(const QString& country) {
    static const QHash<QString, QString> replacements{
        {"BU", "MM"}, {"DD", "DE"}, {"FX", "FR"}, {"TP", "TL"}, {"YD", "YE"}, {"ZR", "CD"},
    };
    return replacements.value(country, country);
}

} // namespace l10n

AppLocale AppLocale::fromTag(const QString& tag) {
    const QStringList parts = tag.split(u'_');
    return AppLocale(parts.value(0), parts.size() > 1 ? parts.at(1) : QString());
}

AppLocale AppLocale::fromQLocale(const QLocale& locale) {
    // QLocale::name() gives "language_TERRITORY", or "C" for the C locale.
    return fromTag(locale.name());
}

AppLocale AppLocale::canonical() const {
    return AppLocale(l10n::canonicalLanguageCode(languageCode), l10n::canonicalCountryCode(countryCode));
}

QString AppLocale::toString() const {
    return countryCode.isEmpty() ? languageCode : languageCode + u'_' + countryCode;
}
