#include "HandoffCodec.h"

#include <BuildSettings.h>

#include <QStringDecoder>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

// Temporary: the shell's OrvaneCrypto/OrvaneHandoff take this over once they land.
namespace {
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

QByteArray run(const EVP_CIPHER* cipher, const QByteArray& key, const QByteArray& iv, const QByteArray& in) {
    Ctx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    QByteArray out(in.size() + 16, '\0');
    int len = 0;
    int tail = 0;
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, reinterpret_cast<const uchar*>(key.constData()),
                           iv.isEmpty() ? nullptr : reinterpret_cast<const uchar*>(iv.constData())) != 1)
        throw std::runtime_error("OrvaneCrypto: cipher unavailable");
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    if ((!in.isEmpty() && EVP_EncryptUpdate(ctx.get(), reinterpret_cast<uchar*>(out.data()), &len,
                                            reinterpret_cast<const uchar*>(in.constData()), int(in.size())) != 1) ||
        EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<uchar*>(out.data()) + len, &tail) != 1)
        throw std::runtime_error("OrvaneCrypto: cipher failed");
    out.resize(len + tail);
    return out;
}

QByteArray frameKey() {
    QByteArray key(BuildSettings::aesKeyText);
    QByteArray iv(BuildSettings::aesIvText);
    std::reverse(key.begin(), key.end());
    std::reverse(iv.begin(), iv.end());
    const QByteArray first = run(EVP_aes_256_ecb(), key, {}, iv);
    return first + run(EVP_aes_256_ecb(), key, {}, first);
}
} // namespace

bool HandoffCodec::isEncrypted(const QByteArray& bytes) { return bytes.size() >= 4 && bytes.startsWith("ORVN"); }

QString HandoffCodec::decryptToString(const QByteArray& cipherFrame) {
    if (!isEncrypted(cipherFrame))
        throw std::runtime_error("OrvaneCrypto.decrypt: not encrypted");
    if (cipherFrame.size() < 20)
        throw std::runtime_error("OrvaneCrypto.decrypt: too short");
    const QByteArray plain = run(EVP_aes_256_ctr(), frameKey(), cipherFrame.mid(4, 16), cipherFrame.mid(20));
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(plain);
    if (decoder.hasError())
        throw std::runtime_error("OrvaneCrypto.decryptToString: invalid UTF-8");
    return text;
}

QByteArray HandoffCodec::frame(const QString& text) {
    const QByteArray key(BuildSettings::aesKeyText);
    const QByteArray ivText(BuildSettings::aesIvText);
    QByteArray head = QByteArray("OVKH") + char(1) + char(32) + char(16) + char(0) + key + ivText;
    const QByteArray auth = QByteArray::fromHex(BuildSettings::handoffAuthKeyHex);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLen = 0;
    HMAC(EVP_sha256(), auth.constData(), int(auth.size()), reinterpret_cast<const uchar*>(head.constData()), 56, mac,
         &macLen);
    QByteArray iv(16, '\0');
    if (RAND_bytes(reinterpret_cast<uchar*>(iv.data()), 16) != 1)
        throw std::runtime_error("OrvaneCrypto: no random bytes");
    return head + QByteArray(reinterpret_cast<const char*>(mac), int(macLen)) + "ORVN" + iv +
           run(EVP_aes_256_ctr(), frameKey(), iv, text.toUtf8());
}
