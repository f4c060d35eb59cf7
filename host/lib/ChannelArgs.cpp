/*
 * Reads channel arguments by looking at the type a QVariant holds before converting it, because
 * QVariant's own conversions would happily turn the text "12" into a number. A handler gets its
 * map from map() and then passes it to the other readers with a key. A missing key and a value of
 * the wrong type both come back as nullopt, so callers cannot tell them apart.
 */
#include "ChannelArgs.h"

namespace ChannelArgs {

std::optional<QVariantMap> map(const QVariant& arguments) {
    switch (arguments.metaType().id()) {
    case QMetaType::QVariantMap:
        return arguments.toMap();
    // Copied into a map so that the other readers need to know one container type only.
    case QMetaType::QVariantHash: {
        QVariantMap out;
        const QVariantHash hash = arguments.toHash();
        for (auto it = hash.cbegin(); it != hash.cend(); ++it)
            out.insert(it.key(), it.value());
        return out;
    }
    default:
        return std::nullopt;
    }
}

std::optional<QString> text(const QVariantMap& args, const QString& key) {
    const auto it = args.constFind(key);
    // An empty text is still a text and comes back as a value, not as nullopt.
    if (it == args.cend() || it->metaType().id() != QMetaType::QString)
        return std::nullopt;
    return it->toString();
}

std::optional<qint64> integer(const QVariantMap& args, const QString& key) {
    const auto it = args.constFind(key);
    if (it == args.cend())
        return std::nullopt;
    // Bool and Double are not listed, so true and 3.0 both end in the default branch.
    switch (it->metaType().id()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Long:
        return it->toLongLong();
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::ULong: {
        const qulonglong n = it->toULongLong();
        // Beyond this limit the cast would change the value: 9223372036854775808 would come out
        // negative.
        if (n > qulonglong(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(n);
    }
    default:
        return std::nullopt;
    }
}

std::optional<QStringList> textList(const QVariantMap& args, const QString& key) {
    const auto it = args.constFind(key);
    if (it == args.cend())
        return std::nullopt;
    // A QStringList has a type id of its own and can hold nothing but texts, so its elements need
    // no check.
    if (it->metaType().id() == QMetaType::QStringList)
        return it->toStringList();
    if (it->metaType().id() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList out;
    for (const QVariant& v : it->toList()) {
        // One wrong element rejects the whole list: ["a", 1] gives nullopt, not ["a"]. An empty
        // list gives an empty result.
        if (v.metaType().id() != QMetaType::QString)
            return std::nullopt;
        out.append(v.toString());
    }
    return out;
}

} // namespace ChannelArgs
