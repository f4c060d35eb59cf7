/*
 * Opens a hand-off made of a key frame followed by a cipher frame. open() checks the key frame's
 * layout, authenticates it with HMAC-SHA256, derives an AES key from its contents through
 * deriveFrameKey() and decrypts the second frame in CTR mode. The order matters: sizes are checked
 * before fixed offsets are read, and no key is derived until authentication has passed. The first
 * failing step ends the work with its own error text.
 */
#include "Handoff.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <memory>

namespace {
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Encrypts one 16-byte block with AES-256 and returns an empty array on failure. The key must hold
// 32 bytes, because OpenSSL reads that many from the bare pointer.
QByteArray aesBlock(const QByteArray& key, const QByteArray& block) {
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    QByteArray out(32, '\0');
    int len = 0;
    int tail = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr,
                                   reinterpret_cast<const unsigned char*>(key.constData()), nullptr) != 1)
        return {};
    // With padding left on, a 16-byte block would come out as 32 bytes and fail the size check in
    // deriveFrameKey().
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    if (EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                          reinterpret_cast<const unsigned char*>(block.constData()),
                          int(block.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &tail) != 1)
        return {};
    out.resize(len + tail);
    return out;
}

QByteArray reversed(QByteArray bytes) {
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}
} // namespace

// Both inputs are byte-reversed, then the IV is encrypted once for the first half and that result
// encrypted again for the second: 16 + 16 gives the 32 bytes AES-256 needs.
QByteArray Handoff::deriveFrameKey(const QByteArray& keyMaterial, const QByteArray& ivMaterial) {
    const QByteArray key = reversed(keyMaterial);
    const QByteArray first = aesBlock(key, reversed(ivMaterial));
    const QByteArray second = aesBlock(key, first);
    // Failures of both calls are caught here, as aesBlock() reports them only through an empty
    // result.
    if (first.size() != 16 || second.size() != 16)
        return {};
    return first + second;
}

Handoff::Opened Handoff::open(const QByteArray& bytes, const QByteArray& authKey) {
    Opened result;
    auto fail = [&result](const QString& why) {
        result.error = why;
        return result;
    };
    if (bytes.isEmpty())
        return fail(QStringLiteral("empty hand-off on stdin"));
    if (bytes.size() < keyFrameSize || !bytes.startsWith("OVKH"))
        return fail(QStringLiteral("missing key frame"));
    const auto* head = reinterpret_cast<const unsigned char*>(bytes.constData());
    if (head[4] != 1)
        return fail(QStringLiteral("unsupported key frame version %1").arg(head[4]));
    if (head[5] != 32 || head[6] != 16)
        return fail(QStringLiteral("bad key frame lengths %1/%2").arg(head[5]).arg(head[6]));

    // The MAC covers bytes 0 to 55, which are 8 header bytes, 32 of key material and 16 of IV
    // material; the 32-byte tag follows at offset 56.
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLen = 0;
    if (!HMAC(EVP_sha256(), authKey.constData(), int(authKey.size()), head, 56, mac, &macLen) || macLen != 32)
        return fail(QStringLiteral("key frame authentication unavailable"));
    // CRYPTO_memcmp takes the same time wherever the first difference lies, unlike memcmp.
    if (CRYPTO_memcmp(mac, head + 56, 32) != 0)
        return fail(QStringLiteral("key frame authentication failed"));

    const QByteArray cipher = bytes.mid(keyFrameSize);
    if (cipher.size() < 4 || !cipher.startsWith("ORVN"))
        return fail(QStringLiteral("missing cipher frame"));
    // Must come before the plaintext buffer is sized, or the subtraction there could go negative.
    if (cipher.size() < cipherHeaderSize)
        return fail(QStringLiteral("cipher frame too short"));

    QByteArray frameKey = deriveFrameKey(bytes.mid(8, 32), bytes.mid(40, 16));
    if (frameKey.size() != 32)
        return fail(QStringLiteral("frame key derivation failed"));
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    QByteArray plain(cipher.size() - cipherHeaderSize, '\0');
    int len = 0;
    // The chain stops at the first failing call. CTR keeps the length unchanged, so the buffer
    // matches the payload exactly and no final padding step is needed; an empty payload skips the
    // update and still succeeds.
    const bool decrypted =
        ctx &&
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr,
                           reinterpret_cast<const unsigned char*>(frameKey.constData()),
                           reinterpret_cast<const unsigned char*>(cipher.constData() + 4)) == 1 &&
        (plain.isEmpty() ||
         EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                           reinterpret_cast<const unsigned char*>(cipher.constData() + cipherHeaderSize),
                           int(plain.size())) == 1);
    // The derived key is wiped before the result is checked, so the failure path clears it too.
    OPENSSL_cleanse(frameKey.data(), size_t(frameKey.size()));
    if (!decrypted)
        return fail(QStringLiteral("cipher frame decryption failed"));
    result.ok = true;
    result.plaintext = plain;
    return result;
}
