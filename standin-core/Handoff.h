#pragma once

#include <QByteArray>
#include <QString>

// Reading side of the configuration hand-off: an 88-byte key frame ("OVKH") followed by one
// cipher frame ("ORVN" + IV + AES-256-CTR ciphertext).
namespace Handoff {
inline constexpr int keyFrameSize = 88;
inline constexpr int cipherHeaderSize = 20;

struct Opened {
    bool ok = false;
    QString error;
    QByteArray plaintext;
};

// Authenticates the key frame with `authKey`, derives the frame key from the key material it
// carries and decrypts the cipher frame that follows it.
Opened open(const QByteArray& bytes, const QByteArray& authKey);

// The frame key derived from key material and IV material (32 and 16 bytes).
QByteArray deriveFrameKey(const QByteArray& keyMaterial, const QByteArray& ivMaterial);
} // namespace Handoff
