#include "YamlQuote.h"

#include "Yaml.h"

QString quoteYamlString(const QString& text) {
    return QString::fromStdString(Yaml::doubleQuoted(text.toStdString()));
}
