#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <stdexcept>

// The engine's standard binary method codec. Values are carried as QVariant:
//   invalid QVariant        null
//   bool                    true / false
//   int, qlonglong, uint... int32 when the value fits, otherwise int64
//   double                  float64
//   QString                 UTF-8 string
//   QByteArray              uint8 list
//   QList<qint32>           int32 list
//   QList<qint64>           int64 list
//   QList<float>            float32 list
//   QList<double>           float64 list
//   QVariantList            list
//   QVariantMap/Hash        map with string keys
struct MethodCall {
    QString method;
    QVariant arguments;
};

struct MethodResponse {
    enum class Kind { success, error, notImplemented };
    Kind kind = Kind::notImplemented;
    QVariant result;
    QString errorCode;
    QString errorMessage;
    QVariant errorDetails;

    bool isSuccess() const { return kind == Kind::success; }
    static MethodResponse success(QVariant value = {}) {
        return {Kind::success, std::move(value), {}, {}, {}};
    }
    static MethodResponse error(QString code, QString message = {}, QVariant details = {}) {
        return {Kind::error, {}, std::move(code), std::move(message), std::move(details)};
    }
    static MethodResponse notImplemented() { return {}; }
};

class CodecError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class StandardMethodCodec {
public:
    static QByteArray encodeValue(const QVariant& value);
    static QVariant decodeValue(const QByteArray& bytes); // throws CodecError

    static QByteArray encodeMethodCall(const MethodCall& call);
    static MethodCall decodeMethodCall(const QByteArray& bytes); // throws CodecError

    static QByteArray encodeSuccessEnvelope(const QVariant& result);
    static QByteArray encodeErrorEnvelope(const QString& code, const QString& message,
                                          const QVariant& details);
    // An empty reply means the other side has no handler for the method.
    static QByteArray encodeResponse(const MethodResponse& response);
    static MethodResponse decodeEnvelope(const QByteArray& bytes); // throws CodecError
};
