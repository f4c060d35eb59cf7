#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <stdexcept>

// Raised by every AES helper that cannot do its job (bad key size, bad Base64, bad padding).
class AesError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A cipher set-up prepared by the caller: key bytes (16 or 32) and the mode. Both modes use
// PKCS7 padding when they go through decryptBase64.
struct AesCipher {
    enum class Mode { cbc, ctr };
    QByteArray key;
    Mode mode = Mode::cbc;
};

// AES counter mode as every user in the app applies it: the 16-byte IV is the initial counter
// block, incremented as a 128-bit big-endian number per block. The object keeps its position, so
// successive calls continue one key stream. Owned by one user, never shared.
class AesCtrStream {
public:
    AesCtrStream(const QByteArray& key, const QByteArray& initialCounter);
    ~AesCtrStream();
    AesCtrStream(const AesCtrStream&) = delete;
    AesCtrStream& operator=(const AesCtrStream&) = delete;

    // XORs the bytes with the next key-stream bytes.
    QByteArray process(const QByteArray& data);
    // XORs in place; len bytes at data.
    void processInPlace(char* data, qsizetype len);
    // Moves the key stream to an absolute position without generating the bytes in between.
    void seek(qint64 position);
    qint64 position() const { return m_position; }

private:
    void reset(qint64 position);
    QByteArray m_key;
    QByteArray m_iv;
    void* m_ctx = nullptr; // EVP_CIPHER_CTX
    qint64 m_position = 0;
};

class AesUtil {
public:
    // The built-in key material (build settings): 32 and 16 UTF-8 bytes.
    static QString builtinAesKey();
    static QString builtinAesIv();

    // CBC with PKCS7 under normalised key and IV; Base64 in and out. Log and rethrow failures.
    static QString encrypt(const QString& plaintext, const QString& keyText, const QString& ivText);
    static QString decrypt(const QString& base64, const QString& keyText, const QString& ivText);

    // >= 32 bytes: the first 32 (AES-256); fewer: normalizeIv of them (AES-128, never AES-192).
    static QByteArray normalizeKey(const QString& keyText);
    // The first 16 bytes, zero-padded to 16.
    static QByteArray normalizeIv(const QByteArray& bytes);

    // Base64-decodes, decrypts with the prepared cipher and the IV, strips PKCS7 and returns
    // lenient UTF-8. Throws AesError; does not log.
    static QString decryptBase64(const AesCipher& cipher, const QString& base64, const QByteArray& iv);

    // AES-256 in counter mode with PKCS7 padding under the built-in key text and IV text (no
    // normalisation). Used by the secure store. Throw AesError; do not log.
    static QString encryptWithBuiltinKey(const QString& plaintext);
    static QString decryptWithBuiltinKey(const QString& base64);

    // Runs the stream over the bytes (no padding); the stream advances.
    static QByteArray streamCipherProcess(AesCtrStream& stream, const QByteArray& data);

    // Nothing to set up; kept so start-up and reloads have one place to await.
    static QCoro::Task<> init();

    // Primitives over bytes. The key must be 16 or 32 bytes and the IV 16, else AesError.
    static QByteArray cbcEncrypt(const QByteArray& key, const QByteArray& iv, const QByteArray& plain);
    static QByteArray cbcDecrypt(const QByteArray& key, const QByteArray& iv, const QByteArray& cipher);
    // Counter mode over PKCS7-padded bytes (the ciphertext is a whole number of blocks).
    static QByteArray ctrPaddedEncrypt(const QByteArray& key, const QByteArray& iv, const QByteArray& plain);
    static QByteArray ctrPaddedDecrypt(const QByteArray& key, const QByteArray& iv, const QByteArray& cipher);
    // Counter mode without padding from key-stream position 0.
    static QByteArray ctrProcess(const QByteArray& key, const QByteArray& iv, const QByteArray& data);
    // One AES block (16 bytes) encrypted under the key, no chaining, no padding.
    static QByteArray encryptBlock(const QByteArray& key, const QByteArray& block);

    // HMAC-SHA-256 (32 bytes) and bytes from the secure random source; std::runtime_error on failure.
    static QByteArray hmacSha256(const QByteArray& key, const QByteArray& data);
    static QByteArray randomBytes(int count);

    static QByteArray pkcs7Pad(const QByteArray& data);
    static QByteArray pkcs7Unpad(const QByteArray& data);
    // Strict standard Base64 (no line breaks accepted); AesError when invalid.
    static QByteArray fromBase64Strict(const QString& base64);
};
