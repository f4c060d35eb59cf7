#pragma once

#include <QString>

#include <optional>

// Protected text: Base64 of AES-256-CBC (PKCS7) ciphertext of UTF-8 text under a fixed key and IV.
namespace protectedcontent {
// The built-in pair is the configured one; the fallback pair is joined from its pieces per use.
QString fallbackKey();
QString fallbackIv();
// Whether the built-in pair counts as a custom one (then the fallback pair is tried after it).
bool customKeyConfigured();

// One attempt; none on any failure. With `logFailure` a failure writes one line (no key material).
std::optional<QString> tryDecrypt(const QString& text, const QString& keyText, const QString& ivText,
                                  bool logFailure = true);
} // namespace protectedcontent

// The configuration decoder: the built-in pair, then (when custom) the fallback pair; none when
// neither decrypts. The input is already trimmed.
std::optional<QString> decodeProtectedConfig(const QString& text);

// Assets that may ship plain or protected ("assets/data/r.dat", "assets/res/a.dat", ...).
class AssetDecoder {
public:
    // Reads the asset (its text is kept for the run) and decodes it when protected. Raises when
    // the asset cannot be read.
    static QString loadText(const QString& assetPath);
    static QString decodeIfProtected(const QString& text);
    static bool looksPlain(const QString& trimmed);
    // The plain text, or the input when no key fits.
    static QString decrypt(const QString& trimmed);
    static std::optional<QString> decryptWith(const QString& text, const QString& keyText,
                                              const QString& ivText) {
        return protectedcontent::tryDecrypt(text, keyText, ivText, false);
    }
    // The asset's raw text, read once per path per run.
    static QString readAssetText(const QString& assetPath);
};
