#include "FuzzSupport.h"

#include "chat/ChatwootCable.h"
#include "chat/ChatwootTypes.h"

// The chat service's socket frames and REST replies. Reading a frame never raises (it runs in the
// socket's slot); the reply readers raise only JsonFormatError, which their callers turn into a
// failed operation.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet();
    const QString text = fuzz::text(data, size);
    QString why;
    if (const auto frame = ChatwootCable::readFrame(text, why))
        (void)ChatwootMessage::fromJson(frame->data);
    const std::optional<Json> doc = json::parse(text);
    if (!doc)
        return 0;
    (void)chatwootMessagesFromJson(*doc);
    if (const auto message = ChatwootMessage::fromJson(*doc)) {
        (void)message->createdAtText();
        (void)ChatwootMessage::fromJson(message->toJson());
    }
    const auto reading = [](auto read) {
        try {
            read();
        } catch (const JsonFormatError&) {
        }
    };
    reading([&] { (void)chatwootContactFromJson(*doc); });
    reading([&] { (void)chatwootLatestConversation(*doc); });
    reading([&] { (void)chatwootConversationId(*doc); });
    reading([&] { (void)chatwootFlag(*doc, "private", false); });
    return 0;
}
