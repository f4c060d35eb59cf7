#include "gallery/KnownFaults.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace {
// "<shot>-<variant>: <fault>", one a line.
const char* const kKnown = R"known(
order-detail-shop-closed-fa: orderDetail.shopClosed/WrappedLabel: wrapped text "در حال حاضر امکان پرداخت این سفارش در برنامه وجود ندارد" needs 72 px of height, has 59
order-detail-completed-dark: orderDetail.close: English "Close" in another locale
order-detail-completed-ru: orderDetail.close: English "Close" in another locale
update-ready-dark: update.close: English "Close" in another locale
update-ready-ru: update.close: English "Close" in another locale
update-error-dark: update.later: English "Close" in another locale
update-error-ru: update.later: English "Close" in another locale
)known";
} // namespace

bool isKnownLayoutFault(const QString& shot, const QString& fault) {
    // Numbers are left out of the comparison: an order number carries the time it was made, and
    // a size may differ by a pixel where the fault is the same.
    static const QRegularExpression digits(QStringLiteral("[0-9]+"));
    const auto shape = [](QString line) { return line.replace(digits, QStringLiteral("0")); };
    static const QSet<QString> known = [&] {
        QSet<QString> lines;
        for (const QString& line : QString::fromUtf8(kKnown).split(u'\n', Qt::SkipEmptyParts))
            lines.insert(shape(line));
        return lines;
    }();
    return known.contains(shape(shot + QStringLiteral(": ") + fault));
}
