#include "FuzzSupport.h"

#include "panel/sspanel/SSPanelMetronTicketApi.h"

// The SSPanel-Metron ticket page as the client scrapes it: title, author, state and the comments.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet();
    const QString page = fuzz::text(data, size);
    const SspanelTicket ticket = SspanelTicket::fromHtml(7, page);
    (void)scrapeComments(page, std::nullopt);
    (void)scrapeComments(page, QStringLiteral("mia"));
    (void)TicketView::fromSspanel(ticket, QStringLiteral("mia"));
    return 0;
}
