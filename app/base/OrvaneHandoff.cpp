/*
 * Builds and opens the hand-off, a fixed-size key frame followed by the cipher frame. Opening
 * checks size and tag, then version and lengths, then the HMAC, and only then derives the frame
 * key and decrypts, so the carried key material is not used before it is authenticated.
 */
#include "base/OrvaneHandoff.h"

#include "base/AesUtil.h"
#include "base/OrvaneCrypto.h"

#include <BuildSettings.h>

#include <openssl/crypto.h>

namespace {
const QByteArray kTag("OVKH", 4);
constexpr char kVersion = 1;

QByteArray hmacSha256(const QByteArray& key, const QByteArray& data) {
    try {
        return AesUtil::hmacSha256(key, data);
    } catch (const std::runtime_error&) {
        throw std::runtime_error("OrvaneHandoff: HMAC failed");
    }
}
} // namespace

QByteArray OrvaneHandoff::authKey() {
    return QByteArray::fromHex(BuildSettings::handoffAuthKeyHex);
}

QByteArray OrvaneHandoff::buildKeyFrame(const QString& keyText, const QString& ivText,
                                        const QByteArray& auth) {
    const QByteArray key = keyText.toUtf8();
    const QByteArray iv = ivText.toUtf8();
    OrvaneCrypto::checkKeyMaterial("OrvaneHandoff", "utf8", key, iv);
    QByteArray frame;
    frame.reserve(keyFrameSize);
    frame += kTag;
    frame += kVersion;
    frame += char(32);
    frame += char(16);
    frame += char(0);
    frame += key;
    frame += iv;
    // The HMAC covers the 56 bytes appended so far (4 + 4 + 32 + 16); its own 32 complete the 88.
    frame += hmacSha256(auth, frame);
    return frame;
}

QByteArray OrvaneHandoff::buildKeyFrame() {
    return buildKeyFrame(AesUtil::builtinAesKey(), AesUtil::builtinAesIv(), authKey());
}

QByteArray OrvaneHandoff::joinFrames(const QByteArray& cipherFrame) {
    return buildKeyFrame() + cipherFrame;
}

QByteArray OrvaneHandoff::open(const QByteArray& handoff, const QByteArray& auth) {
    // The size check comes first so that the fixed offsets below stay inside the buffer.
    if (handoff.size() < keyFrameSize || !handoff.startsWith(kTag))
        throw HandoffFormatError("OrvaneHandoff: missing key frame");
    if (handoff[4] != kVersion || handoff[5] != char(32) || handoff[6] != char(16))
        throw HandoffFormatError("OrvaneHandoff: unsupported key frame");
    const QByteArray expected = hmacSha256(auth, handoff.left(macOffset));
    // Compares in constant time, so the duration does not tell how many leading bytes matched.
    if (CRYPTO_memcmp(expected.constData(), handoff.constData() + macOffset, 32) != 0)
        throw HandoffFormatError("OrvaneHandoff: key frame authentication failed");
    // The carried bytes are the material, never the frame key itself.
    const QByteArray frameKey =
        OrvaneCrypto::deriveFrameKeyFromBytes(handoff.mid(8, 32), handoff.mid(40, 16));
    // With nothing after the key frame this passes an empty array, which is refused as not
    // encrypted.
    return OrvaneCrypto::decryptWithKey(frameKey, handoff.mid(keyFrameSize));
}
