/*
 * Wraps `Yaml::doubleQuoted` for QString callers, going through UTF-8 both ways.
 */
#include "coreconfig/YamlQuote.h"

#include "coreconfig/Yaml.h"

QString quoteYamlString(const QString& text) {
    return QString::fromStdString(Yaml::doubleQuoted(text.toStdString()));
}
