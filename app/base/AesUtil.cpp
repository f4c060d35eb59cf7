/*
 * Wraps OpenSSL's EVP and HMAC functions in byte-array helpers that throw on failure. The one-shot
 * CBC and counter-mode functions share runCipher, which never pads, so PKCS7 padding is added
 * before it and checked and removed after it. The text functions sit on top: they turn key, IV and
 * text into UTF-8 bytes and carry ciphertext as Base64. AesCtrStream works apart from these: it
 * keeps a live context and a position, so data can be processed in pieces and the key stream
 * restarted at a chosen offset.
 */
#include "base/AesUtil.h"

#include "base/AppLog.h"

#include <BuildSettings.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

struct CtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

// The key length alone picks the variant: 16 bytes give AES-128, 32 give AES-256, and 24 is
// refused although AES itself defines it. This is also the key check, since EVP gets a bare
// pointer and would read as many bytes as the cipher expects.
const EVP_CIPHER* cipherFor(const QByteArray& key, AesCipher::Mode mode) {
    if (key.size() == 16)
        return mode == AesCipher::Mode::cbc ? EVP_aes_128_cbc() : EVP_aes_128_ctr();
    if (key.size() == 32)
        return mode == AesCipher::Mode::cbc ? EVP_aes_256_cbc() : EVP_aes_256_ctr();
    throw AesError("Invalid AES key length: " + std::to_string(key.size()));
}

void checkIv(const QByteArray& iv) {
    if (iv.size() != 16)
        throw AesError("Invalid AES IV length: " + std::to_string(iv.size()));
}

// One pass of EVP without padding; the caller pads. Counter-mode and CBC alike.
QByteArray runCipher(const EVP_CIPHER* cipher, const QByteArray& key, const QByteArray& iv,
                     const QByteArray& in, bool encrypt) {
    // EVP reads 16 bytes from the IV pointer without knowing its length, so a shorter array has to
    // be stopped here.
    checkIv(iv);
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        throw AesError("EVP_CIPHER_CTX_new failed");
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    const auto* v = reinterpret_cast<const unsigned char*>(iv.constData());
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, k, v, encrypt ? 1 : 0) != 1)
        throw AesError("AES init failed");
    // With padding off, the final call adds no bytes, and in CBC mode it fails if the input was
    // not a whole number of blocks.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // EVP may need room for up to a block beyond the input; the resize below cuts the array to
    // what was really written.
    QByteArray out(in.size() + 16, Qt::Uninitialized);
    int len = 0;
    int tail = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_CipherUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char*>(in.constData()),
                         int(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), o + len, &tail) != 1)
        throw AesError("AES operation failed");
    out.resize(len + tail);
    return out;
}

QByteArray utf8(const QString& s) {
    return s.toUtf8();
}

} // namespace

// ---- AesCtrStream ----

AesCtrStream::AesCtrStream(const QByteArray& key, const QByteArray& initialCounter)
    : m_key(key), m_iv(initialCounter) {
    // Called only for its throw: a wrong key length fails at construction. The IV check must
    // likewise precede reset(), which copies 16 bytes from m_iv.
    cipherFor(m_key, AesCipher::Mode::ctr);
    checkIv(m_iv);
    reset(0);
}

AesCtrStream::~AesCtrStream() {
    EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(m_ctx));
}

// Restarts the key stream at a byte position, with a negative one taken as 0. The context is set
// to the enclosing block and the bytes before the position are then used up. Position 37, for
// example, gives counter IV + 2 and m_position 32, and skipping 5 bytes brings it to 37.
void AesCtrStream::reset(qint64 position) {
    if (position < 0)
        position = 0;
    // Counter block for the block holding `position`: IV + position / 16, 128-bit big-endian, wrapping.
    unsigned char counter[16];
    std::memcpy(counter, m_iv.constData(), 16);
    quint64 add = quint64(position) / 16;
    unsigned carry = 0;
    // Adds from the last, least significant byte upwards. After eight rounds `add` is used up and
    // only the carry travels on: a last byte of 0xff plus 1 becomes 0 and carries 1 into byte 14.
    // A carry out of byte 0 is dropped, which is the wrap.
    for (int i = 15; i >= 0; --i) {
        const unsigned sum = unsigned(counter[i]) + unsigned(add & 0xff) + carry;
        counter[i] = static_cast<unsigned char>(sum & 0xff);
        carry = sum >> 8;
        add >>= 8;
    }
    auto* ctx = static_cast<EVP_CIPHER_CTX*>(m_ctx);
    // Created on the first reset and reused afterwards; later resets only load a new counter into
    // it.
    if (!ctx) {
        ctx = EVP_CIPHER_CTX_new();
        if (!ctx)
            throw AesError("EVP_CIPHER_CTX_new failed");
        m_ctx = ctx;
    }
    if (EVP_EncryptInit_ex(ctx, cipherFor(m_key, AesCipher::Mode::ctr), nullptr,
                           reinterpret_cast<const unsigned char*>(m_key.constData()), counter) != 1)
        throw AesError("AES init failed");
    // Set to the start of the block, not to `position`, because processInPlace below adds the
    // skipped bytes itself.
    m_position = position - position % 16;
    const int skip = int(position % 16);
    if (skip > 0) {
        // The output is thrown away; encrypting these bytes only moves the key stream forward.
        char scratch[16] = {};
        processInPlace(scratch, skip);
    }
}

void AesCtrStream::seek(qint64 position) {
    // Already being there costs nothing, so a caller may seek before each sequential piece without
    // restarting the cipher.
    if (position != m_position)
        reset(position);
}

void AesCtrStream::processInPlace(char* data, qsizetype len) {
    auto* ctx = static_cast<EVP_CIPHER_CTX*>(m_ctx);
    auto* p = reinterpret_cast<unsigned char*>(data);
    while (len > 0) {
        // EVP takes an int length, so longer data goes through in pieces of at most 1 GiB. The
        // position moves after each piece, in step with the key stream.
        const int chunk = int(std::min<qsizetype>(len, 1 << 30));
        int outLen = 0;
        if (EVP_EncryptUpdate(ctx, p, &outLen, p, chunk) != 1 || outLen != chunk)
            throw AesError("AES-CTR update failed");
        p += chunk;
        len -= chunk;
        m_position += chunk;
    }
}

QByteArray AesCtrStream::process(const QByteArray& data) {
    QByteArray out = data;
    // The copy shares its buffer with the argument until it is detached; the in-place XOR must not
    // reach the caller's bytes.
    out.detach();
    processInPlace(out.data(), out.size());
    return out;
}

// ---- AesUtil ----

QString AesUtil::builtinAesKey() {
    return QString::fromUtf8(BuildSettings::aesKeyText);
}
QString AesUtil::builtinAesIv() {
    return QString::fromUtf8(BuildSettings::aesIvText);
}

QByteArray AesUtil::normalizeIv(const QByteArray& bytes) {
    QByteArray out = bytes.left(16);
    if (out.size() < 16)
        out.append(QByteArray(16 - out.size(), '\0'));
    return out;
}

// Lengths count UTF-8 bytes, not characters. A 40-byte text is cut to 32, a 20-byte one to 16, and
// a 10-byte one gains six zero bytes, so the result always has a length cipherFor accepts.
QByteArray AesUtil::normalizeKey(const QString& keyText) {
    const QByteArray bytes = utf8(keyText);
    if (bytes.size() >= 32)
        return bytes.left(32);
    return normalizeIv(bytes);
}

QByteArray AesUtil::pkcs7Pad(const QByteArray& data) {
    // Ranges from 1 to 16: 20 bytes gain twelve bytes of value 12, while 16 bytes gain a whole
    // extra block. Padding is thus present even on empty or aligned input, and the last byte
    // always tells how much to remove.
    const int pad = 16 - int(data.size() % 16);
    QByteArray out = data;
    out.append(QByteArray(pad, char(pad)));
    return out;
}

QByteArray AesUtil::pkcs7Unpad(const QByteArray& data) {
    // Rejecting empty input first makes back() valid, and whole blocks guarantee that a pad of up
    // to 16 fits inside the data.
    if (data.isEmpty() || data.size() % 16 != 0)
        throw AesError("Invalid ciphertext length: " + std::to_string(data.size()));
    const int pad = static_cast<unsigned char>(data.back());
    if (pad < 1 || pad > 16)
        throw AesError("Invalid PKCS7 padding");
    for (qsizetype i = data.size() - pad; i < data.size(); ++i) {
        if (static_cast<unsigned char>(data[i]) != pad)
            throw AesError("Invalid PKCS7 padding");
    }
    return data.left(data.size() - pad);
}

QByteArray AesUtil::fromBase64Strict(const QString& base64) {
    const QByteArray ascii = base64.trimmed().toLatin1();
    auto result = QByteArray::fromBase64Encoding(ascii, QByteArray::AbortOnBase64DecodingErrors);
    // The decoder's abort option rejects foreign characters but lets missing "=" padding through,
    // so the length test refuses text such as "QUI". Outer whitespace was trimmed before; empty
    // text passes and yields empty bytes.
    if (!result || (ascii.size() % 4) != 0)
        throw AesError("Invalid Base64 text");
    return *result;
}

QByteArray AesUtil::cbcEncrypt(const QByteArray& key, const QByteArray& iv, const QByteArray& plain) {
    return runCipher(cipherFor(key, AesCipher::Mode::cbc), key, iv, pkcs7Pad(plain), true);
}

QByteArray AesUtil::cbcDecrypt(const QByteArray& key, const QByteArray& iv, const QByteArray& cipher) {
    if (cipher.isEmpty() || cipher.size() % 16 != 0)
        throw AesError("Invalid ciphertext length: " + std::to_string(cipher.size()));
    return pkcs7Unpad(runCipher(cipherFor(key, AesCipher::Mode::cbc), key, iv, cipher, false));
}

QByteArray AesUtil::ctrProcess(const QByteArray& key, const QByteArray& iv, const QByteArray& data) {
    // Counter mode XORs with the same key stream in both directions, so the fixed encrypt flag
    // serves decryption too.
    return runCipher(cipherFor(key, AesCipher::Mode::ctr), key, iv, data, true);
}

QByteArray AesUtil::ctrPaddedEncrypt(const QByteArray& key, const QByteArray& iv, const QByteArray& plain) {
    return ctrProcess(key, iv, pkcs7Pad(plain));
}

QByteArray AesUtil::ctrPaddedDecrypt(const QByteArray& key, const QByteArray& iv, const QByteArray& cipher) {
    // Counter mode itself takes any length; whole blocks are required here because the plaintext
    // was padded before encryption.
    if (cipher.isEmpty() || cipher.size() % 16 != 0)
        throw AesError("Invalid ciphertext length: " + std::to_string(cipher.size()));
    return pkcs7Unpad(ctrProcess(key, iv, cipher));
}

QByteArray AesUtil::hmacSha256(const QByteArray& key, const QByteArray& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), key.constData(), int(key.size()),
              reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()), out, &len))
        throw std::runtime_error("HMAC failed");
    return QByteArray(reinterpret_cast<const char*>(out), int(len));
}

QByteArray AesUtil::randomBytes(int count) {
    QByteArray out(count, '\0');
    // A count of zero or less returns an empty array without asking the random source.
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), count) != 1)
        throw std::runtime_error("secure random source failed");
    return out;
}

QByteArray AesUtil::encryptBlock(const QByteArray& key, const QByteArray& block) {
    if (block.size() != 16)
        throw AesError("AES block must be 16 bytes");
    // Chooses the cipher itself because cipherFor knows only CBC and counter mode. On a single
    // block ECB is the bare AES operation.
    const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_ecb()
                               : key.size() == 32 ? EVP_aes_256_ecb()
                                                  : nullptr;
    if (!cipher)
        throw AesError("Invalid AES key length: " + std::to_string(key.size()));
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    unsigned char out[32];
    int len = 0;
    int tail = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), cipher, nullptr,
                                   reinterpret_cast<const unsigned char*>(key.constData()), nullptr) != 1)
        throw AesError("AES init failed");
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    if (EVP_EncryptUpdate(ctx.get(), out, &len, reinterpret_cast<const unsigned char*>(block.constData()),
                          16) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out + len, &tail) != 1)
        throw AesError("AES block encryption failed");
    return QByteArray(reinterpret_cast<const char*>(out), len + tail);
}

QString AesUtil::encrypt(const QString& plaintext, const QString& keyText, const QString& ivText) {
    try {
        const QByteArray cipher =
            cbcEncrypt(normalizeKey(keyText), normalizeIv(utf8(ivText)), utf8(plaintext));
        return QString::fromLatin1(cipher.toBase64());
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[AesUtil] Encryption error: ") + errorText(e));
        // Rethrows the same exception with its type intact, so the caller still has to handle the
        // failure after it is logged.
        throw;
    }
}

QString AesUtil::decrypt(const QString& base64, const QString& keyText, const QString& ivText) {
    try {
        return decryptBase64({normalizeKey(keyText), AesCipher::Mode::cbc}, base64,
                             normalizeIv(utf8(ivText)));
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[AesUtil] Decryption error: ") + errorText(e));
        throw;
    }
}

// The IV is used as given and must be 16 bytes; decrypt() normalises its own before coming here.
QString AesUtil::decryptBase64(const AesCipher& cipher, const QString& base64, const QByteArray& iv) {
    const QByteArray bytes = fromBase64Strict(base64);
    const QByteArray plain = cipher.mode == AesCipher::Mode::cbc ? cbcDecrypt(cipher.key, iv, bytes)
                                                                 : ctrPaddedDecrypt(cipher.key, iv, bytes);
    return QString::fromUtf8(plain); // lenient: invalid sequences become U+FFFD
}

QString AesUtil::encryptWithBuiltinKey(const QString& plaintext) {
    // Key and IV texts go in unnormalised, so a wrong length throws instead of being cut or
    // filled. Mode and padding must stay matched with decryptWithBuiltinKey, or stored text can no
    // longer be read.
    const QByteArray cipher = ctrPaddedEncrypt(utf8(builtinAesKey()), utf8(builtinAesIv()), utf8(plaintext));
    return QString::fromLatin1(cipher.toBase64());
}

QString AesUtil::decryptWithBuiltinKey(const QString& base64) {
    return decryptBase64({utf8(builtinAesKey()), AesCipher::Mode::ctr}, base64, utf8(builtinAesIv()));
}

QByteArray AesUtil::streamCipherProcess(AesCtrStream& stream, const QByteArray& data) {
    return stream.process(data);
}

QCoro::Task<> AesUtil::init() {
    co_return;
}
