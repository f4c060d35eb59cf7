#include "models/NoticeRecords.h"

#include "base/JsonRead.h"

using namespace jsonread;

Notice Notice::fromTokenJson(const Json& obj) {
    if (!obj.is_object())
        throw JsonFormatError("a notice is not an object");
    Notice n;
    n.id = integer(obj, "id");
    n.title = optText(obj, "title").value_or(QString());
    n.content = optText(obj, "content").value_or(QString());
    n.imgUrl = optText(obj, "img_url");
    if (const Json* tags = member(obj, "tags"); tags && tags->is_array()) {
        for (const Json& tag : *tags)
            n.tags.append(textForm(&tag));
    }
    if (const Json* show = member(obj, "show")) {
        if (show->is_boolean())
            n.show = show->get<bool>();
        else if (show->is_number())
            n.show = show->get<double>() == 1.0;
    }
    n.sort = optInt(obj, "sort");
    n.createdAt = optInt(obj, "created_at").value_or(0);
    n.updatedAt = optInt(obj, "updated_at").value_or(0);
    return n;
}

bool Notice::isPinned() const {
    for (const QString& tag : tags) {
        if (tag.contains(kPinnedTag) || tag.compare(QLatin1String("pinned"), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}
