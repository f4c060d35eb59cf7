#pragma once

#include <QByteArray>
#include <QString>

// What the core runtime needs of the hand-off frames: read a cipher frame back (the plausibility
// check) and frame a rewritten configuration (the controller-port move).
namespace HandoffCodec {
inline constexpr int keyFrameSize = 88;
bool isEncrypted(const QByteArray& bytes);
// The plaintext of a cipher frame as strict UTF-8; throws on a bad frame or invalid UTF-8.
QString decryptToString(const QByteArray& cipherFrame);
// Key frame followed by a fresh cipher frame of `text`; throws when the key material is bad.
QByteArray frame(const QString& text);
} // namespace HandoffCodec
