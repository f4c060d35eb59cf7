#include "FuzzSupport.h"

#include "models/AccountRecords.h"
#include "ui/common/NoticeText.h"
#include "ui/common/RichText.h"
#include "ui/state/shop/ShopCatalog.h"

// A panel-written body (a notice, a plan's description): its Markdown as HTML, the one-line
// preview, the notice's flags, and a plan's content kind and feature list.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet();
    const QString text = fuzz::text(data, size);
    (void)markdownToHtml(text);
    Notice notice;
    notice.content = text;
    notice.tags = text.left(64).split(QLatin1Char(','));
    (void)noticePreviewText(notice);
    (void)isImportantNotice(notice);
    (void)isPopupNotice(notice);
    (void)emojiForShortCode(text.left(64));
    Plan plan;
    plan.content = text;
    (void)shop::contentType(plan);
    (void)shop::features(plan);
    return 0;
}
