#include "gallery/KnownFaults.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace {
// "<shot>-<variant>: <fault>", one a line.
const char* const kKnown = R"(
about-no-core-downloading-ru: qt_scrollarea_viewport/QWidget: at 0,88 530x815 lies outside the scroll view
about-up-to-date-ru: qt_scrollarea_viewport/QWidget: at 0,88 530x1194 lies outside the scroll view
about-update-available-ru: qt_scrollarea_viewport/QWidget: at 0,88 530x1194 lies outside the scroll view
checkin-done-ru: qt_scrollarea_viewport/QWidget: at 0,88 402x848 lies outside the scroll view
checkin-ru: qt_scrollarea_viewport/QWidget: at 0,88 402x848 lies outside the scroll view
community-empty-vi: qt_scrollarea_viewport/QWidget: at 0,88 413x612 lies outside the scroll view
core-warning-antivirus-fa: coreWarning.antivirusBlocked: at 24,-5 352x711 lies outside the window
core-warning-os-fa: coreWarning.osVersionUnsupported: at 24,-5 352x711 lies outside the window
order-detail-shop-closed-fa: orderDetail.shopClosed/QLabel: wrapped text "در حال حاضر امکان پرداخت این سفارش در برنامه وجود ندارد" needs 72 px of height, has 59
)";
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
