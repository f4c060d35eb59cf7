/*
 * Turns untrusted picture bytes into images, with a null image as the one answer to every failure.
 * Data URIs are decoded in place and web addresses are fetched first; both end in the same bounded
 * decoder.
 */
#include "ui/state/ImageLoader.h"

#include "base/AppLog.h"
#include "net/AppHttpClient.h"

#include <QBuffer>
#include <QImageReader>
#include <QUrl>

QImage decodeImageBytes(const QByteArray& bytes) {
    if (bytes.isEmpty() || bytes.size() > imagelimits::maxBytes)
        return {};
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The size is asked for before the pixels are decoded, so an oversized picture costs no pixel
    // memory. A picture whose size the reader cannot tell is refused too.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > imagelimits::maxSide || size.height() > imagelimits::maxSide)
        return {};
    return reader.read();
}

QImage decodeDataImage(const QString& uri) {
    if (!uri.startsWith(QLatin1String("data:image/"), Qt::CaseInsensitive))
        return {};
    const qsizetype comma = uri.indexOf(QLatin1Char(','));
    if (comma < 0 || !uri.left(comma).endsWith(QLatin1String(";base64"), Qt::CaseInsensitive))
        return {};
    // Base64 grows the bytes by a third: refuse before decoding what could only be too large.
    if ((uri.size() - comma - 1) / 4 * 3 > imagelimits::maxBytes)
        return {};
    // Without the abort option, stray characters would be skipped and damaged input decoded
    // anyway.
    const auto decoded = QByteArray::fromBase64Encoding(uri.mid(comma + 1).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {};
    return decodeImageBytes(*decoded);
}

QCoro::Task<QImage> HttpImageSource::load(QString url, std::function<void(qint64, qint64)> progress) {
    // Comes before the client check, so a source without a client still shows inline pictures.
    if (url.startsWith(QLatin1String("data:"), Qt::CaseInsensitive))
        co_return decodeDataImage(url);
    const QUrl parsed(url);
    if (!m_http || (parsed.scheme() != QLatin1String("http") && parsed.scheme() != QLatin1String("https")))
        co_return QImage();
    HttpGetOptions options;
    options.receiveTimeoutMs = 15000;
    options.onProgress = std::move(progress);
    try {
        const HttpResponse response = co_await m_http->get(url, options);
        if (!response.isSuccess())
            co_return QImage();
        co_return decodeImageBytes(response.body);
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[ImageLoader] 图片加载失败: ") + errorText(e));
        co_return QImage();
    }
}

HttpImageSource& HttpImageSource::inlineOnly() {
    // One instance, built on first use, serves all callers; it has no client and so never reaches
    // the network.
    static HttpImageSource source(nullptr);
    return source;
}
