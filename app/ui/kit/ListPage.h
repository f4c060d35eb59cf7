#pragma once

#include "ui/kit/Icons.h"

#include <QString>
#include <QWidget>

#include <functional>

class LoadablePage;
class PageHeader;
class RefreshIconButton;
class QVBoxLayout;

// What a loaded list holds now: whether a load runs, whether the last one failed, whether it has
// rows to show.
struct ListStatus {
    bool loading = false;
    bool failed = false;
    bool empty = true;
};

// How a page shows a reload of a list it already shows.
enum class ReloadLook {
    // The spinner in the rows' place; a failed load shows the failed view even over earlier rows.
    spinner,
    // The rows stay, under the pull's spinner while shown, and stay after a failed reload; only a
    // list without rows shows the spinner or the failed view.
    keepRows,
};

// What a page shows for a status; `keep` leaves the page as it is (a reload under rows that stay).
enum class ListShown { spinner, rows, keep, empty, failed };
ListShown listShown(const ListStatus& status, ReloadLook look);

// A page of one loaded list: the themed background under the window's top inset, a header with the
// title and a refresh action, then the loadable body (spinner, rows, empty or failed view). The
// refresh action, a pull and the retry button each ask for a load. The page fills `host`, the view it
// belongs to. `name` prefixes the object names (".header", ".refresh", ".page", ".list", ".empty",
// ".retry").
class ListPage : public QWidget {
    Q_OBJECT
public:
    struct Texts {
        QString title;
        QString retry;
        QString emptyTitle;
        QString emptyHint;
        QString failedTitle;
        QString failedHint;
    };

    ListPage(QWidget* host, const QString& name, Icon emptyIcon, ReloadLook look);
    LoadablePage* body() const { return m_body; }
    // The rows' column, for its margins and spacing.
    QVBoxLayout* rows() const;

    void setTexts(const Texts& texts);
    // Shows `status`; true when the rows are to be built, which the caller then does through fill().
    bool present(const ListStatus& status);
    // Puts the rows `add` makes in place of the old ones and shows them at the scroll position the
    // list had.
    void fill(const std::function<void(QVBoxLayout* rows)>& add);
    void restyle();

signals:
    void loadRequested();

private:
    ReloadLook m_look;
    Texts m_texts;
    PageHeader* m_header;
    RefreshIconButton* m_refresh;
    LoadablePage* m_body;
};
