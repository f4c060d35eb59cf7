#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>

// A key-material fault (wrong length of the built-in key or IV); a programming error of the build.
class HandoffStateError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// A byte list that is not a readable cipher frame.
class HandoffFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The cipher frame that carries the core configuration: "ORVN", a random 16-byte IV, then the
// plaintext under AES-256 in counter mode with the frame key. No padding, no length, no MAC.
class OrvaneCrypto {
public:
    static constexpr int headerSize = 20;

    static QByteArray encryptString(const QString& text);
    static QByteArray encrypt(const QByteArray& plain);
    static bool isEncrypted(const QByteArray& bytes);
    // HandoffFormatError "OrvaneCrypto.decrypt: not encrypted" / "OrvaneCrypto.decrypt: too short".
    static QByteArray decrypt(const QByteArray& frame);
    // As decrypt, then strict UTF-8 (an invalid sequence is a HandoffFormatError).
    static QString decryptToString(const QByteArray& frame);

    // The frame key derived from the built-in key material, computed once per run.
    static QByteArray keyBytes();
    // The derivation itself, for any key and IV text (HandoffStateError on wrong lengths).
    static QByteArray deriveFrameKey(const QString& keyText, const QString& ivText);
    static QByteArray deriveFrameKeyFromBytes(const QByteArray& key, const QByteArray& iv);
    // HandoffStateError "<owner>: AES_KEY must be exactly 32 <unit> bytes (got <n>)", key first.
    static void checkKeyMaterial(const char* owner, const char* unit, const QByteArray& key,
                                 const QByteArray& iv);
    // Frame operations under an explicit frame key (the receiver derives it from the key frame).
    static QByteArray encryptWithKey(const QByteArray& frameKey, const QByteArray& iv,
                                     const QByteArray& plain);
    static QByteArray decryptWithKey(const QByteArray& frameKey, const QByteArray& frame);
};
