#pragma once

#include "coreconfig/ConfigBuilderEnv.h"
#include "support/ScopedInstance.h"

#include <QFile>
#include <QRegularExpression>

#include <stdexcept>

// A builder environment the test scripts: configuration sections, the packaged template text
// (none: the asset is missing) and canned campus probe answers.
class FakeBuilderEnv : public ConfigBuilderEnv {
public:
    BuilderConfig cfg;
    std::optional<QString> templateText;
    QHash<QString, QString> probeAnswers; // domain -> target
    QStringList probes;                   // "domain:port" in call order

    BuilderConfig config() const override { return cfg; }
    QCoro::Task<QString> loadAsset(QString path) override {
        if (!templateText)
            throw std::runtime_error(("asset missing: " + path).toStdString());
        // A copy: QCoro moves from an lvalue given to co_return, and the next load would read an
        // emptied text.
        co_return QString(*templateText);
    }
    QCoro::Task<std::optional<QString>> probeCampus(CampusNetworkMapping, QString domain, int port) override {
        probes << QStringLiteral("%1:%2").arg(domain).arg(port);
        if (probeAnswers.contains(domain))
            co_return probeAnswers.value(domain);
        co_return std::nullopt;
    }

private:
    ScopedInstance<ConfigBuilderEnv> m_scope{this};
};

inline QString fixture(const QString& name) {
    QFile f(QStringLiteral(TELVO_TEST_FIXTURES "/coreconfig/") + name);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(("missing fixture " + name).toStdString());
    return QString::fromUtf8(f.readAll());
}

// The run's random secret and the machine's core architecture are the only parts that vary.
inline QString stable(QString text) {
    // A secret that reads like a number ("0x12...", "123e4...") is written quoted.
    text.replace(QRegularExpression(QStringLiteral("(?m)^secret: (\"?)[A-Za-z0-9]{16}\\1$")),
                 QStringLiteral("secret: <secret>"));
    text.replace(QRegularExpression(QStringLiteral("OrvaneCore_(amd64|arm64)")),
                 QStringLiteral("OrvaneCore_<arch>"));
    return text;
}
