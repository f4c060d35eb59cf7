/*
 * Derives what a notice list shows from a notice's body, date and tags, and places the panel that
 * holds it. The preview is a chain of replacements on a copy of the body, where each step relies
 * on the ones before it.
 */
#include "ui/common/NoticeText.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>

namespace {
// Matches part of a tag too, so "重要通知" counts as "重要"; a notice without tags gives false.
bool anyTagHolds(const Notice& notice, const QString& text) {
    return std::any_of(notice.tags.begin(), notice.tags.end(),
                       [&](const QString& tag) { return tag.contains(text); });
}
} // namespace

QString noticePreviewText(const Notice& notice, const QString& picture) {
    static const QRegularExpression markdownImage(QStringLiteral("!\\[[^\\]]*\\]\\([^)]+\\)"));
    static const QRegularExpression imgTag(QStringLiteral("<img[^>]*>"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression anyTag(QStringLiteral("<[^>]*>"));
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QString text = notice.content;
    text.replace(markdownImage, picture);
    // Has to run before anyTag, which matches <img> as well and would drop the picture without a
    // placeholder.
    text.replace(imgTag, picture);
    // Tags go before the entities are decoded, so an escaped "&lt;b&gt;" survives as the visible
    // text "<b>".
    text.remove(anyTag);
    // In this order: "&amp;lt;" stays "&lt;", nothing is decoded twice.
    text.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    text.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
    // Runs after the decoding so that blanks from "&nbsp;" are folded too.
    text = text.replace(blanks, QStringLiteral(" ")).trimmed();
    constexpr int kMax = 50;
    if (text.size() <= kMax)
        return text;
    return text.left(kMax) + QStringLiteral("...");
}

QString noticeDateText(const Notice& notice) {
    return QDateTime::fromSecsSinceEpoch(notice.createdAt).toString(QStringLiteral("yyyy-MM-dd"));
}

bool isImportantNotice(const Notice& notice) {
    return anyTagHolds(notice, QStringLiteral("重要"));
}

bool isPopupNotice(const Notice& notice) {
    return anyTagHolds(notice, QStringLiteral("弹窗"));
}

int noticePanelLeft(int anchorX, int screenWidth) {
    constexpr int kWidth = 320;
    constexpr int kMargin = 16;
    int left = anchorX + 40 - kWidth;
    if (left < kMargin)
        left = kMargin;
    // With anchorX 790 on a screen of 800, left starts at 510; 510 + 320 passes 784, so it becomes
    // 464.
    if (left + kWidth > screenWidth - kMargin)
        left = screenWidth - kWidth - kMargin;
    return left;
}
