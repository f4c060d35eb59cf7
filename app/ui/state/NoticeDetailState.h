#pragma once

#include "models/AccountRecords.h"

#include <QList>

#include <functional>
#include <optional>

// The detail dialog's pages: one notice opened from the list, or the pop-ups paged newest first.
// Each page shown is reported, so every pop-up the user saw is marked read.
class NoticeDetailState {
public:
    enum class Action { none, nextPage, close };

    // `popups` set: the pages of a pop-up dialog; else `notice` alone.
    NoticeDetailState(Notice notice, std::optional<QList<Notice>> popups = std::nullopt,
                      std::function<void(const Notice&)> onShown = {});

    const Notice& current() const { return m_pages.at(m_pageIndex); }
    int pageIndex() const { return m_pageIndex; }
    int pageCount() const { return int(m_pages.size()); }
    bool isLastPage() const { return !m_paged || m_pageIndex >= pageCount() - 1; }
    // The title with " (page/count)" on pop-up dialogs of two pages or more.
    QString titleText() const;

    void nextPage();
    // The button: the next page, or closing on the last one.
    Action buttonAction() const { return isLastPage() ? Action::close : Action::nextPage; }
    // A click beside the card: the next pop-up while there is one, else closing.
    Action outsideTap();

private:
    QList<Notice> m_pages;
    bool m_paged;
    int m_pageIndex = 0;
    std::function<void(const Notice&)> m_onShown;
};
