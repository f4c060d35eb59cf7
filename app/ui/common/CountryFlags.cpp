#include "ui/common/CountryFlags.h"

#include "base/Async.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include <array>
#include <vector>

namespace {
struct Country {
    const char* code;
    std::initializer_list<const char*> aliases;
};

// Rows in the order they are tried; within a row, the aliases in the order they are tested.
const std::array<Country, 82> kCountries{{
    {"cn", {"中国", "China", "CN", "大陆", "🇨🇳"}},
    {"hk", {"香港", "Hong Kong", "HK", "港", "🇭🇰"}},
    {"tw", {"台湾", "Taiwan", "TW", "台", "🇹🇼"}},
    {"mo", {"澳门", "Macao", "Macau", "MO", "🇲🇴"}},
    {"jp", {"日本", "Japan", "JP", "东京", "Tokyo", "🇯🇵"}},
    {"kr", {"韩国", "Korea", "KR", "首尔", "Seoul", "南韩", "🇰🇷"}},
    {"sg", {"新加坡", "Singapore", "SG", "狮城", "🇸🇬"}},
    {"my", {"马来西亚", "Malaysia", "MY", "大马", "🇲🇾"}},
    {"th", {"泰国", "Thailand", "TH", "曼谷", "Bangkok", "🇹🇭"}},
    {"vn", {"越南", "Vietnam", "VN", "胡志明", "🇻🇳"}},
    {"in", {"印度", "India", "IN", "🇮🇳"}},
    {"id", {"印尼", "Indonesia", "ID", "印度尼西亚", "雅加达", "🇮🇩"}},
    {"ph", {"菲律宾", "Philippines", "PH", "马尼拉", "🇵🇭"}},
    {"kh", {"柬埔寨", "Cambodia", "KH", "金边", "🇰🇭"}},
    {"mm", {"缅甸", "Myanmar", "MM", "Burma", "🇲🇲"}},
    {"la", {"老挝", "Laos", "🇱🇦"}},
    {"bd", {"孟加拉", "Bangladesh", "BD", "🇧🇩"}},
    {"pk", {"巴基斯坦", "Pakistan", "PK", "🇵🇰"}},
    {"lk", {"斯里兰卡", "Sri Lanka", "LK", "🇱🇰"}},
    {"np", {"尼泊尔", "Nepal", "NP", "🇳🇵"}},
    {"mn", {"蒙古", "Mongolia", "MN", "🇲🇳"}},
    {"ae", {"阿联酋", "UAE", "United Arab Emirates", "AE", "迪拜", "Dubai", "🇦🇪"}},
    {"sa", {"沙特", "Saudi", "Saudi Arabia", "SA", "🇸🇦"}},
    {"il", {"以色列", "Israel", "IL", "🇮🇱"}},
    {"tr", {"土耳其", "Turkey", "TR", "Türkiye", "🇹🇷"}},
    {"qa", {"卡塔尔", "Qatar", "QA", "🇶🇦"}},
    {"kw", {"科威特", "Kuwait", "KW", "🇰🇼"}},
    {"bh", {"巴林", "Bahrain", "BH", "🇧🇭"}},
    {"om", {"阿曼", "Oman", "OM", "🇴🇲"}},
    {"ir", {"伊朗", "Iran", "IR", "🇮🇷"}},
    {"iq", {"伊拉克", "Iraq", "IQ", "🇮🇶"}},
    {"kz", {"哈萨克斯坦", "Kazakhstan", "KZ", "哈萨克", "🇰🇿"}},
    {"uz", {"乌兹别克斯坦", "Uzbekistan", "UZ", "🇺🇿"}},
    {"gb", {"英国", "UK", "United Kingdom", "GB", "Britain", "伦敦", "London", "🇬🇧"}},
    {"de", {"德国", "Germany", "DE", "法兰克福", "Frankfurt", "🇩🇪"}},
    {"fr", {"法国", "France", "FR", "巴黎", "Paris", "🇫🇷"}},
    {"nl", {"荷兰", "Netherlands", "NL", "Holland", "阿姆斯特丹", "🇳🇱"}},
    {"it", {"意大利", "Italy", "IT", "米兰", "Milan", "🇮🇹"}},
    {"es", {"西班牙", "Spain", "ES", "马德里", "Madrid", "🇪🇸"}},
    {"pt", {"葡萄牙", "Portugal", "PT", "🇵🇹"}},
    {"ch", {"瑞士", "Switzerland", "CH", "苏黎世", "Zurich", "🇨🇭"}},
    {"se", {"瑞典", "Sweden", "SE", "斯德哥尔摩", "🇸🇪"}},
    {"no", {"挪威", "Norway", "NO", "🇳🇴"}},
    {"fi", {"芬兰", "Finland", "FI", "赫尔辛基", "🇫🇮"}},
    {"dk", {"丹麦", "Denmark", "DK", "🇩🇰"}},
    {"ie", {"爱尔兰", "Ireland", "IE", "都柏林", "Dublin", "🇮🇪"}},
    {"be", {"比利时", "Belgium", "BE", "布鲁塞尔", "🇧🇪"}},
    {"at", {"奥地利", "Austria", "AT", "维也纳", "🇦🇹"}},
    {"pl", {"波兰", "Poland", "PL", "华沙", "🇵🇱"}},
    {"cz", {"捷克", "Czech", "CZ", "布拉格", "🇨🇿"}},
    {"hu", {"匈牙利", "Hungary", "HU", "布达佩斯", "🇭🇺"}},
    {"ua", {"乌克兰", "Ukraine", "UA", "基辅", "🇺🇦"}},
    {"ru", {"俄罗斯", "Russia", "RU", "莫斯科", "Moscow", "🇷🇺"}},
    {"ro", {"罗马尼亚", "Romania", "RO", "🇷🇴"}},
    {"bg", {"保加利亚", "Bulgaria", "BG", "🇧🇬"}},
    {"gr", {"希腊", "Greece", "GR", "雅典", "🇬🇷"}},
    {"rs", {"塞尔维亚", "Serbia", "RS", "🇷🇸"}},
    {"hr", {"克罗地亚", "Croatia", "HR", "🇭🇷"}},
    {"sk", {"斯洛伐克", "Slovakia", "SK", "🇸🇰"}},
    {"si", {"斯洛文尼亚", "Slovenia", "SI", "🇸🇮"}},
    {"ee", {"爱沙尼亚", "Estonia", "EE", "🇪🇪"}},
    {"lv", {"拉脱维亚", "Latvia", "LV", "🇱🇻"}},
    {"lt", {"立陶宛", "Lithuania", "LT", "🇱🇹"}},
    {"lu", {"卢森堡", "Luxembourg", "LU", "🇱🇺"}},
    {"is", {"冰岛", "Iceland", "IS", "🇮🇸"}},
    {"md", {"摩尔多瓦", "Moldova", "MD", "🇲🇩"}},
    {"us", {"美国",        "USA",      "US",     "United States",  "America", "洛杉矶",
            "Los Angeles", "LA",       "纽约",   "New York",       "旧金山",  "San Francisco",
            "西雅图",      "Seattle",  "芝加哥", "Chicago",        "达拉斯",  "Dallas",
            "圣何塞",      "San Jose", "硅谷",   "Silicon Valley", "凤凰城",  "Phoenix",
            "亚特兰大",    "Atlanta",  "迈阿密", "Miami",          "华盛顿",  "Washington",
            "🇺🇸"}},
    {"ca", {"加拿大", "Canada", "CA", "多伦多", "Toronto", "温哥华", "Vancouver", "蒙特利尔", "🇨🇦"}},
    {"mx", {"墨西哥", "Mexico", "MX", "🇲🇽"}},
    {"br", {"巴西", "Brazil", "BR", "圣保罗", "🇧🇷"}},
    {"ar", {"阿根廷", "Argentina", "AR", "布宜诺斯艾利斯", "🇦🇷"}},
    {"cl", {"智利", "Chile", "CL", "🇨🇱"}},
    {"pe", {"秘鲁", "Peru", "PE", "🇵🇪"}},
    {"co", {"哥伦比亚", "Colombia", "CO", "🇨🇴"}},
    {"ve", {"委内瑞拉", "Venezuela", "VE", "🇻🇪"}},
    {"au", {"澳大利亚", "Australia", "AU", "悉尼", "Sydney", "墨尔本", "Melbourne", "🇦🇺"}},
    {"nz", {"新西兰", "New Zealand", "NZ", "奥克兰", "Auckland", "🇳🇿"}},
    {"za", {"南非", "South Africa", "ZA", "约翰内斯堡", "🇿🇦"}},
    {"eg", {"埃及", "Egypt", "EG", "开罗", "🇪🇬"}},
    {"ng", {"尼日利亚", "Nigeria", "NG", "🇳🇬"}},
    {"ke", {"肯尼亚", "Kenya", "KE", "🇰🇪"}},
    {"ma", {"摩洛哥", "Morocco", "MA", "🇲🇦"}},
}};

// Codes that are also everyday English words ("in", "it", "no", ...): only the upper-case code
// standing on its own names the country.
bool isEnglishWord(const QString& alias) {
    static const QStringList words{"IN", "IT", "NO", "ID", "IS", "MY", "AT", "SA", "MA", "LA"};
    return words.contains(alias);
}

// The regions inside the first row: a name that carries one of them as well means that region
// ("香港 中国移动 01" is a Hong Kong node on a China Mobile line).
constexpr std::array<int, 3> kRegionsOfFirstRow{1, 2, 3};

bool isAsciiLetters(const QString& text) {
    for (QChar c : text)
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')))
            return false;
    return !text.isEmpty();
}

bool isHan(QChar c) {
    return c.script() == QChar::Script_Han;
}

QHash<QString, std::optional<QString>>& codeCache() {
    static QHash<QString, std::optional<QString>> cache;
    return cache;
}
QHash<QString, std::optional<QString>>& iconCache() {
    static QHash<QString, std::optional<QString>> cache;
    return cache;
}

// One-character Chinese aliases ("港", "台") stand for their region only where they do not end a
// longer word ("平台" is a platform).
bool containsSingleHan(const QString& name, const QString& alias) {
    for (qsizetype at = name.indexOf(alias); at >= 0; at = name.indexOf(alias, at + 1))
        if (at == 0 || !isHan(name.at(at - 1)))
            return true;
    return false;
}

// An alias as it is tested, worked out once for the run: a node page resolves every row it shows,
// and building the texts and patterns for each of the table's aliases cost more than the tests.
struct Alias {
    enum class Kind { singleHan, substring, upperWord, word };
    Kind kind;
    QString text;
    QString lower;
    QRegularExpression pattern; // the whole-word kinds
};
struct Row {
    QString code;
    std::vector<Alias> aliases;
};

Alias compiled(const QString& alias) {
    Alias a{Alias::Kind::substring, alias, alias.toLower(), {}};
    if (alias.size() == 1 && isHan(alias.at(0))) {
        a.kind = Alias::Kind::singleHan;
    } else if (alias.size() <= 3 && isAsciiLetters(alias)) {
        // Codes that are everyday words match only upper case; other short codes in any case.
        const bool upper = isEnglishWord(alias);
        a.kind = upper ? Alias::Kind::upperWord : Alias::Kind::word;
        a.pattern = QRegularExpression(
            QStringLiteral("\\b") + (upper ? alias : a.lower) + QStringLiteral("\\b"),
            upper ? QRegularExpression::NoPatternOption : QRegularExpression::CaseInsensitiveOption);
        a.pattern.optimize();
    }
    return a;
}

const std::vector<Row>& table() {
    static const std::vector<Row> rows = [] {
        std::vector<Row> out;
        out.reserve(kCountries.size());
        for (const Country& c : kCountries) {
            Row row{QString::fromLatin1(c.code), {}};
            for (const char* alias : c.aliases)
                row.aliases.push_back(compiled(QString::fromUtf8(alias)));
            out.push_back(std::move(row));
        }
        return out;
    }();
    return rows;
}

bool matches(const QString& name, const QString& lower, const Alias& alias) {
    switch (alias.kind) {
    case Alias::Kind::singleHan:
        return containsSingleHan(name, alias.text);
    case Alias::Kind::substring:
        return lower.contains(alias.lower) || name.contains(alias.text);
    case Alias::Kind::upperWord:
        return alias.pattern.match(name).hasMatch();
    case Alias::Kind::word:
        return alias.pattern.match(lower).hasMatch();
    }
    return false;
}

bool rowMatches(const Row& row, const QString& name, const QString& lower) {
    for (const Alias& alias : row.aliases)
        if (matches(name, lower, alias))
            return true;
    return false;
}

std::optional<QString> lookUp(const QString& name) {
    const QString lower = name.toLower();
    const std::vector<Row>& rows = table();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!rowMatches(rows[i], name, lower))
            continue;
        if (i == 0)
            for (int region : kRegionsOfFirstRow)
                if (rowMatches(rows[region], name, lower))
                    return rows[region].code;
        return rows[i].code;
    }
    return std::nullopt;
}

const QRegularExpression& flagPair() {
    static const QRegularExpression re(QStringLiteral("[\\x{1F1E6}-\\x{1F1FF}]{2}"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}
const QRegularExpression& leadingFlag() {
    static const QRegularExpression re(QStringLiteral("^[\\x{1F1E6}-\\x{1F1FF}]{2}\\s*"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}
} // namespace

std::optional<QString> CountryFlagResolver::countryCode(const QString& name) {
    auto& cache = codeCache();
    if (auto it = cache.constFind(name); it != cache.constEnd())
        return *it;
    std::optional<QString> code = lookUp(name);
    cache.insert(name, code);
    return code;
}

std::optional<QString> CountryFlagResolver::iconPath(const QString& name) {
    auto& cache = iconCache();
    if (auto it = cache.constFind(name); it != cache.constEnd())
        return *it;
    std::optional<QString> path;
    if (const auto code = countryCode(name))
        path = QStringLiteral("assets/images/icon/svg/country/") + *code + QStringLiteral(".svg");
    cache.insert(name, path);
    return path;
}

std::optional<QString> CountryFlagResolver::flagEmoji(const QString& name) {
    const QRegularExpressionMatch m = flagPair().match(name);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(0);
}

QString CountryFlagResolver::stripFlag(const QString& name) {
    QString text = name;
    for (QRegularExpressionMatch m = leadingFlag().match(text); m.hasMatch(); m = leadingFlag().match(text))
        text.remove(0, m.capturedLength(0));
    return text.trimmed();
}

void CountryFlagResolver::clearCaches() {
    // One entry per node name: freeing those of a large subscription takes longer than a frame.
    releaseOnWorker(std::make_pair(std::exchange(codeCache(), {}), std::exchange(iconCache(), {})));
}

QStringList CountryFlagResolver::codes() {
    QStringList out;
    for (const Country& row : kCountries)
        out << QString::fromLatin1(row.code);
    return out;
}
