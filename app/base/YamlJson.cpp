/*
 * Hands text to the YAML reader as UTF-8; the local byte array keeps the viewed bytes alive until
 * the reader returns.
 */
#include "base/YamlJson.h"

#include "base/YamlReader.h"

namespace yamljson {

Json parse(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return yamlread::parse(std::string_view(utf8.constData(), size_t(utf8.size())));
}

Json parseText(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return yamlread::parse(std::string_view(utf8.constData(), size_t(utf8.size())), yamlread::Scalars::text);
}

} // namespace yamljson
