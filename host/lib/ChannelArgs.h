#pragma once

#include <QStringList>
#include <QVariantMap>

#include <optional>

// Strictly typed reads of a channel's argument map: a text is only a text, an integer only an
// integer (not a text, a truth value or a number with a fraction), a text list only a list whose
// every element is a text.
namespace ChannelArgs {
std::optional<QVariantMap> map(const QVariant& arguments);
std::optional<QString> text(const QVariantMap& args, const QString& key);
std::optional<qint64> integer(const QVariantMap& args, const QString& key);
std::optional<QStringList> textList(const QVariantMap& args, const QString& key);
} // namespace ChannelArgs
