#include "FuzzSupport.h"

#include "models/CommerceRecords.h"
#include "ui/common/ExternalUrl.h"
#include "ui/common/QrCode.h"
#include "ui/state/shop/PaymentService.h"

#include <QUrl>

namespace {
// Records what would open instead of opening it.
class NoOpener : public UrlOpener {
public:
    bool open(const QUrl&) override { return true; }
};
} // namespace

// A payment link or QR content from a checkout reply, and a link from a panel's text: the checks
// that decide what may leave the app, and the QR code made of the content.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quiet();
    const QString text = fuzz::text(data, size);
    NoOpener opener;
    (void)openExternalUrl(opener, text);
    (void)openExternalUrl(opener, text, pay::payAppSchemes());
    (void)isExternalUrlAllowed(QUrl(text, QUrl::StrictMode));
    (void)pay::isHttpLink(text);
    (void)pay::isPayAppLink(text);
    for (const char* kind : {"0", "1", "url", "qrcode", "-1"}) {
        CheckoutResult r;
        r.type = QString::fromLatin1(kind);
        r.data = text;
        (void)pay::isUrlCheckout(r);
        (void)pay::isQrCheckout(r);
        (void)pay::isBalancePaidCheckout(r);
    }
    (void)pay::qrFileName(text);
    const QrMatrix qr = encodeQr(text);
    if (!qr.isEmpty())
        (void)renderQr(qr, 64);
    return 0;
}
