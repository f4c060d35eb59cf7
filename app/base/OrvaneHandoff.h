#pragma once

#include <QByteArray>
#include <QString>

// The key frame that precedes the cipher frame on the core's standard input:
// "OVKH", 1, 32, 16, 0, the 32 key bytes, the 16 IV bytes, HMAC-SHA-256 of bytes 0-55.
class OrvaneHandoff {
public:
    static constexpr int keyFrameSize = 88;
    static constexpr int macOffset = 56;

    // The 32-byte authentication key shared with the core (a build setting).
    static QByteArray authKey();
    static QByteArray buildKeyFrame();
    // HandoffStateError "OrvaneHandoff: AES_KEY must be exactly 32 utf8 bytes (got <n>)" and
    // the AES_IV counterpart; the key is checked first.
    static QByteArray buildKeyFrame(const QString& keyText, const QString& ivText, const QByteArray& authKey);
    // The key frame followed by the cipher frame: the whole hand-off.
    static QByteArray joinFrames(const QByteArray& cipherFrame);

    // The receiver's side: checks the key frame (tag, version, lengths, HMAC) and decrypts the
    // cipher frame with the key derived from the carried material. HandoffFormatError on failure.
    static QByteArray open(const QByteArray& handoff, const QByteArray& authKey);
};
