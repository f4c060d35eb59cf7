#include "chat/ChatwootStore.h"

#include "base/AesUtil.h"
#include "base/AppLog.h"
#include "base/AppPaths.h"
#include "storage/SecureStorage.h"

#include <openssl/crypto.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QSaveFile>

namespace {
const QByteArray kMagic("TVCHAT01");
constexpr int kIvSize = 16;
constexpr int kMacSize = 32;

void logLine(const QString& line) {
    appLog(QStringLiteral("[ChatwootClient] ") + line);
}

std::string str(const QString& s) {
    return s.toStdString();
}
} // namespace

ChatwootStore::ChatwootStore(const QString& baseUrl, const QString& inbox, const QString& identifier,
                             QString directory)
    : m_dir(std::move(directory)) {
    const QByteArray scope = (baseUrl + '\n' + inbox + '\n' + identifier).toUtf8();
    m_key = QStringLiteral("chatwoot_contact_") +
            QString::fromLatin1(QCryptographicHash::hash(scope, QCryptographicHash::Sha256).toHex().left(32));
    if (m_dir.isEmpty())
        m_dir = AppPaths::supportDir() + QStringLiteral("/chatwoot");
}

QString ChatwootStore::filePath(const ChatwootContactRecord& record) const {
    return m_dir + '/' + record.messagesFile;
}

QCoro::Task<std::optional<ChatwootContactRecord>> ChatwootStore::loadRecord() {
    const std::optional<QString> text = co_await SecureStorage::read(m_key);
    if (!text)
        co_return std::nullopt;
    const std::optional<Json> doc = json::parse(*text);
    if (!doc || !doc->is_object())
        co_return std::nullopt;
    // A record of the wrong shape is treated as none: the client creates a new contact.
    ChatwootContactRecord r;
    try {
        r.sourceId = jsonread::optText(*doc, "source_id").value_or(QString());
        r.pubsubToken = jsonread::optText(*doc, "pubsub_token").value_or(QString());
        r.contactId = jsonread::optInt(*doc, "contact_id").value_or(0);
        r.conversationId = jsonread::optInt(*doc, "conversation_id").value_or(0);
        r.messagesFile = jsonread::optText(*doc, "messages_file").value_or(QString());
        r.messagesKey =
            QByteArray::fromBase64(jsonread::optText(*doc, "messages_key").value_or(QString()).toLatin1());
    } catch (const JsonFormatError&) {
        co_return std::nullopt;
    }
    if (r.sourceId.isEmpty() || r.pubsubToken.isEmpty())
        co_return std::nullopt;
    co_return ChatwootContactRecord(r);
}

QCoro::Task<bool> ChatwootStore::saveRecord(ChatwootContactRecord& record) {
    if (record.messagesFile.isEmpty())
        record.messagesFile = QString::fromLatin1(AesUtil::randomBytes(16).toHex()) + QStringLiteral(".dat");
    if (record.messagesKey.size() != 64)
        record.messagesKey = AesUtil::randomBytes(64);
    Json doc = {{"source_id", str(record.sourceId)},
                {"pubsub_token", str(record.pubsubToken)},
                {"contact_id", record.contactId},
                {"conversation_id", record.conversationId},
                {"messages_file", str(record.messagesFile)},
                {"messages_key", record.messagesKey.toBase64().toStdString()}};
    const bool ok = co_await SecureStorage::write(m_key, QString::fromStdString(doc.dump()));
    co_return ok;
}

QList<ChatwootMessage> ChatwootStore::loadMessages(const ChatwootContactRecord& record) const {
    if (record.messagesFile.isEmpty() || record.messagesKey.size() != 64)
        return {};
    QFile file(filePath(record));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    const int head = int(kMagic.size()) + kIvSize;
    if (!bytes.startsWith(kMagic) || bytes.size() < head + 16 + kMacSize) {
        logLine(QStringLiteral("⚠️ 本地聊天记录格式无效，已忽略"));
        return {};
    }
    const QByteArray signedPart = bytes.left(bytes.size() - kMacSize);
    const QByteArray mac = bytes.right(kMacSize);
    const QByteArray expected = AesUtil::hmacSha256(record.messagesKey.mid(32), signedPart);
    if (CRYPTO_memcmp(mac.constData(), expected.constData(), kMacSize) != 0) {
        logLine(QStringLiteral("⚠️ 本地聊天记录校验失败，已忽略"));
        return {};
    }
    try {
        const QByteArray plain = AesUtil::cbcDecrypt(record.messagesKey.left(32),
                                                     bytes.mid(kMagic.size(), kIvSize), signedPart.mid(head));
        const std::optional<Json> doc = json::parse(plain);
        if (!doc || !doc->is_object())
            return {};
        return chatwootMessagesFromJson(doc->value("messages", Json::array()));
    } catch (const std::exception& e) {
        logLine(QStringLiteral("⚠️ 本地聊天记录无法解密: ") + errorText(e));
        return {};
    }
}

bool ChatwootStore::saveMessages(const ChatwootContactRecord& record,
                                 const QList<ChatwootMessage>& messages) const {
    if (record.messagesFile.isEmpty() || record.messagesKey.size() != 64)
        return false;
    Json list = Json::array();
    for (const auto& m : messages)
        list.push_back(m.toJson());
    const QByteArray plain = QByteArray::fromStdString(Json({{"messages", list}}).dump());
    const QByteArray iv = AesUtil::randomBytes(kIvSize);
    QByteArray out = kMagic + iv + AesUtil::cbcEncrypt(record.messagesKey.left(32), iv, plain);
    out += AesUtil::hmacSha256(record.messagesKey.mid(32), out);
    QDir().mkpath(m_dir);
    QSaveFile file(filePath(record));
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size() || !file.commit()) {
        logLine(QStringLiteral("⚠️ 本地聊天记录写入失败"));
        return false;
    }
    return true;
}

QCoro::Task<> ChatwootStore::clear() {
    const std::optional<ChatwootContactRecord> record = co_await loadRecord();
    if (record && !record->messagesFile.isEmpty())
        QFile::remove(filePath(*record));
    co_await SecureStorage::remove(m_key);
}

QList<ChatwootMessage> mergeChatwootMessages(const QList<ChatwootMessage>& stored,
                                             const QList<ChatwootMessage>& fresh, int limit) {
    QMap<qint64, ChatwootMessage> byId;
    for (const auto& m : stored) {
        if (m.id)
            byId.insert(*m.id, m);
    }
    for (ChatwootMessage m : fresh) {
        if (!m.id)
            continue;
        const auto old = byId.constFind(*m.id);
        if (m.echoId.isEmpty() && old != byId.constEnd())
            m.echoId = old->echoId;
        byId.insert(*m.id, m);
    }
    QList<ChatwootMessage> out = byId.values();
    if (out.size() > limit)
        out = out.mid(out.size() - limit);
    return out;
}
