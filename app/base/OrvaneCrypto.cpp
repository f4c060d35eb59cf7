/*
 * Wraps plaintext in a tagged counter-mode frame and unwraps it again. Encryption takes the frame
 * key, draws a random IV and writes tag and IV ahead of the ciphertext; decryption checks tag and
 * length, then reads the IV back from the frame. The frame key is derived from the built-in
 * material on first use and kept in a function-local static.
 */
#include "base/OrvaneCrypto.h"

#include "base/AesUtil.h"

#include <QStringDecoder>

#include <openssl/rand.h>

#include <algorithm>
#include <optional>

namespace {
const QByteArray kTag("ORVN", 4);

std::optional<QByteArray>& cachedKey() {
    static std::optional<QByteArray> key;
    return key;
}

QByteArray reversed(QByteArray bytes) {
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

QByteArray randomIv() {
    QByteArray iv(16, Qt::Uninitialized);
    // RAND_bytes reports success as 1; going on after a failure would use uninitialised bytes as
    // the IV.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), 16) != 1)
        throw std::runtime_error("OrvaneCrypto: secure random source failed");
    return iv;
}
} // namespace

QByteArray OrvaneCrypto::deriveFrameKey(const QString& keyText, const QString& ivText) {
    return deriveFrameKeyFromBytes(keyText.toUtf8(), ivText.toUtf8());
}

void OrvaneCrypto::checkKeyMaterial(const char* owner, const char* unit, const QByteArray& key,
                                    const QByteArray& iv) {
    const auto check = [&](const char* what, const QByteArray& bytes, qsizetype want) {
        if (bytes.size() != want)
            throw HandoffStateError(std::string(owner) + ": " + what + " must be exactly " +
                                    std::to_string(want) + " " + unit + " bytes (got " +
                                    std::to_string(bytes.size()) + ")");
    };
    // Sizes count bytes, not characters: 32 characters, one of them two bytes long in UTF-8, make
    // 33 and are refused.
    check("AES_KEY", key, 32);
    check("AES_IV", iv, 16);
}

QByteArray OrvaneCrypto::deriveFrameKeyFromBytes(const QByteArray& key, const QByteArray& iv) {
    checkKeyMaterial("OrvaneCrypto", "UTF-8", key, iv);
    const QByteArray rk = reversed(key);
    // Two chained blocks under the reversed key: the reversed IV encrypts to bytes 0-15, and that
    // result encrypts again to bytes 16-31.
    const QByteArray first = AesUtil::encryptBlock(rk, reversed(iv));
    return first + AesUtil::encryptBlock(rk, first);
}

QByteArray OrvaneCrypto::keyBytes() {
    auto& cached = cachedKey();
    if (!cached)
        cached = deriveFrameKey(AesUtil::builtinAesKey(), AesUtil::builtinAesIv());
    return *cached;
}

QByteArray OrvaneCrypto::encryptWithKey(const QByteArray& frameKey, const QByteArray& iv,
                                        const QByteArray& plain) {
    // The IV must be 16 bytes, since decryption finds the ciphertext by that length, and new for
    // this key, since counter mode would otherwise repeat its keystream.
    return kTag + iv + AesUtil::ctrProcess(frameKey, iv, plain);
}

QByteArray OrvaneCrypto::encrypt(const QByteArray& plain) {
    const QByteArray key = keyBytes();
    return encryptWithKey(key, randomIv(), plain);
}

QByteArray OrvaneCrypto::encryptString(const QString& text) {
    return encrypt(text.toUtf8());
}

bool OrvaneCrypto::isEncrypted(const QByteArray& bytes) {
    return bytes.size() >= 4 && bytes.startsWith(kTag);
}

namespace {
void checkFrame(const QByteArray& frame) {
    if (!OrvaneCrypto::isEncrypted(frame))
        throw HandoffFormatError("OrvaneCrypto.decrypt: not encrypted");
    if (frame.size() < OrvaneCrypto::headerSize)
        throw HandoffFormatError("OrvaneCrypto.decrypt: too short");
}
} // namespace

QByteArray OrvaneCrypto::decryptWithKey(const QByteArray& frameKey, const QByteArray& frame) {
    checkFrame(frame);
    // Counter mode runs the same way in both directions. A frame of exactly 20 bytes carries an
    // empty plaintext.
    return AesUtil::ctrProcess(frameKey, frame.mid(4, 16), frame.mid(headerSize));
}

QByteArray OrvaneCrypto::decrypt(const QByteArray& frame) {
    checkFrame(frame); // before touching the key, so format errors come first
    return decryptWithKey(keyBytes(), frame);
}

QString OrvaneCrypto::decryptToString(const QByteArray& frame) {
    const QByteArray plain = decrypt(frame);
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // The decoder is lazy: converting to QString does the work, so hasError has an answer only
    // after this line. Stateless makes a sequence cut off at the end an error.
    QString text = decoder(plain);
    if (decoder.hasError())
        throw HandoffFormatError("OrvaneCrypto.decryptToString: invalid UTF-8");
    return text;
}
