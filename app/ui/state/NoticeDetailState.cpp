/*
 * Steps through a fixed list of notices and calls m_onShown for the first one on construction and
 * for each later one in nextPage.
 */
#include "ui/state/NoticeDetailState.h"

NoticeDetailState::NoticeDetailState(Notice notice, std::optional<QList<Notice>> popups,
                                     std::function<void(const Notice&)> onShown)
    : m_paged(popups.has_value() && !popups->isEmpty()), m_onShown(std::move(onShown)) {
    // An empty pop-up list falls back to `notice`, so current() has a page to return.
    m_pages = m_paged ? *popups : QList<Notice>{std::move(notice)};
    if (m_onShown)
        m_onShown(current());
}

QString NoticeDetailState::titleText() const {
    if (!m_paged || pageCount() < 2)
        return current().title;
    return QStringLiteral("%1 (%2/%3)").arg(current().title).arg(m_pageIndex + 1).arg(pageCount());
}

void NoticeDetailState::nextPage() {
    // Nothing is reported again on the last page.
    if (m_pageIndex >= pageCount() - 1)
        return;
    ++m_pageIndex;
    if (m_onShown)
        m_onShown(current());
}

NoticeDetailState::Action NoticeDetailState::outsideTap() {
    if (m_paged && !isLastPage()) {
        nextPage();
        return Action::nextPage;
    }
    return Action::close;
}
