/*
 * Encodes a text with libqrencode, paints the modules into an image and saves that as PNG. A
 * failure travels down the chain as an empty value: empty matrix, null image, empty bytes.
 */
#include "ui/common/QrCode.h"

#include <QBuffer>
#include <QPainter>

#include <qrencode.h>

QrMatrix encodeQr(const QString& text) {
    QrMatrix out;
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty())
        return out;
    // Bytes as they are: the payload is a link or the panel's own text.
    QRcode* code = QRcode_encodeData(
        int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0, QR_ECLEVEL_L);
    // Null when encoding fails, for instance when the bytes exceed what the largest QR version
    // holds.
    if (!code)
        return out;
    out.size = code->width;
    out.dark.resize(out.size * out.size);
    // The library gives one byte per module, row by row; only the lowest bit is its colour, the
    // others describe its role.
    for (int i = 0; i < out.size * out.size; ++i)
        out.dark[i] = (code->data[i] & 1) != 0;
    QRcode_free(code);
    return out;
}

QImage renderQr(const QrMatrix& qr, int side, int margin) {
    if (qr.isEmpty() || side <= 0)
        return {};
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    const int modules = qr.size + 2 * margin;
    // Whole pixels per module keep the edges sharp. For 21 modules, margin 4 and side 200: 200 /
    // 29 gives 6, and the code starts at (200 - 126) / 2 = 37.
    const int cell = side / modules;
    if (cell < 1)
        return {};
    const int origin = (side - cell * qr.size) / 2;
    QPainter p(&image);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    for (int y = 0; y < qr.size; ++y)
        for (int x = 0; x < qr.size; ++x)
            if (qr.at(x, y))
                p.drawRect(origin + x * cell, origin + y * cell, cell, cell);
    return image;
}

QByteArray qrPng(const QString& text, int side) {
    const QImage image = renderQr(encodeQr(text), side);
    if (image.isNull())
        return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return {};
    return bytes;
}
