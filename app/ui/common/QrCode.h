#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QVector>

// A QR code of a text: black square modules, the version chosen by the length, error correction
// level L. An empty matrix when the text cannot be encoded.
struct QrMatrix {
    int size = 0;       // modules per side
    QVector<bool> dark; // row by row
    bool isEmpty() const { return size == 0; }
    bool at(int x, int y) const { return dark[y * size + x]; }
};
QrMatrix encodeQr(const QString& text);

// The code drawn on a white square of `side` pixels with a quiet margin of `margin` modules
// around it (modules as large as the side allows, the code centred); a null image when the text
// cannot be encoded.
QImage renderQr(const QrMatrix& qr, int side, int margin = 4);
// The PNG bytes of that image; empty on failure.
QByteArray qrPng(const QString& text, int side);
