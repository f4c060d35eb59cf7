#include "net/HttpTypes.h"

#include <QRegularExpression>
#include <QStringDecoder>

QString HttpResponse::text() const {
    static const QRegularExpression charsetRe(QStringLiteral("charset\\s*=\\s*\"?([^\";\\s]+)"),
                                              QRegularExpression::CaseInsensitiveOption);
    const auto m = charsetRe.match(header(QStringLiteral("content-type")));
    if (m.hasMatch()) {
        QStringDecoder decoder(m.captured(1).toLatin1().constData());
        if (decoder.isValid())
            return decoder.decode(body);
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8.decode(body);
    if (!utf8.hasError())
        return decoded;
    return QString::fromLatin1(body);
}

QString transportErrorKindName(TransportErrorKind kind) {
    switch (kind) {
    case TransportErrorKind::connectionTimeout:
        return QStringLiteral("connectionTimeout");
    case TransportErrorKind::sendTimeout:
        return QStringLiteral("sendTimeout");
    case TransportErrorKind::receiveTimeout:
        return QStringLiteral("receiveTimeout");
    case TransportErrorKind::badCertificate:
        return QStringLiteral("badCertificate");
    case TransportErrorKind::badResponse:
        return QStringLiteral("badResponse");
    case TransportErrorKind::cancel:
        return QStringLiteral("cancel");
    case TransportErrorKind::connectionError:
        return QStringLiteral("connectionError");
    case TransportErrorKind::unknown:
        break;
    }
    return QStringLiteral("unknown");
}
