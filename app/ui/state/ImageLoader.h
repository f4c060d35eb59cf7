#pragma once

#include "ui/state/Ports.h"

#include <QImage>
#include <QString>

// Pictures that panels write into notices and plans: inline data URIs and web addresses. Both are
// bounded, so a hostile body cannot make the app decode a huge picture.
namespace imagelimits {
constexpr qint64 maxBytes = 8 * 1024 * 1024;
constexpr int maxSide = 4096;
} // namespace imagelimits

// A "data:image/...;base64," URI decoded, or a null image when it is not one, is too large or does
// not decode.
QImage decodeDataImage(const QString& uri);
// Decodes picture bytes within the limits; a null image otherwise.
QImage decodeImageBytes(const QByteArray& bytes);

class AppHttpClient;

// Loads http(s) pictures through the HTTP client it is given and data URIs in place; any other
// scheme (file:, qrc:) gives a null image, and so do web addresses without a client.
class HttpImageSource : public ImageSource {
public:
    explicit HttpImageSource(AppHttpClient* http) : m_http(http) {}
    QCoro::Task<QImage> load(QString url, std::function<void(qint64, qint64)> progress) override;
    // Data URIs only: for a view given no source.
    static HttpImageSource& inlineOnly();

private:
    AppHttpClient* m_http;
};
