#pragma once

#include "ui/kit/Icons.h"
#include "ui/kit/RefreshList.h"

class EmptyState;
class PrimaryButton;
class QStackedLayout;

// A list's empty or failed view inside a list that can be pulled to load again; after a failure it
// also offers a retry button. `name` prefixes the object names (".empty", ".retry").
class PullableEmpty : public RefreshList {
    Q_OBJECT
public:
    PullableEmpty(const QString& name, Icon icon, QWidget* parent = nullptr);
    void present(const QString& title, const QString& hint, bool failed);
    void setRetryText(const QString& text);
    void restyle();
    EmptyState* empty() const { return m_empty; }

signals:
    void retryRequested();

private:
    EmptyState* m_empty;
    PrimaryButton* m_retry;
};

// The body of a page that shows a loaded list: a spinner while it loads, the rows, or the empty or
// failed view. Pulling the list or the empty view, or the retry button, asks for a reload.
// `name` prefixes the object names (".list", ".empty", ".retry").
class LoadablePage : public QWidget {
    Q_OBJECT
public:
    enum class Phase { loading, content, empty, failed };
    LoadablePage(const QString& name, Icon emptyIcon, QWidget* parent = nullptr);
    RefreshList* list() const { return m_list; }
    QVBoxLayout* rows() const;
    PullableEmpty* emptyView() const { return m_empty; }
    Phase phase() const { return m_phase; }

    void showLoading();
    // Shows the rows; clearRows() empties them first when the caller rebuilds them.
    void showContent();
    void showEmpty(const QString& title, const QString& hint);
    void showFailed(const QString& title, const QString& hint);
    void clearRows();
    void setRetryText(const QString& text);
    void restyle();

signals:
    void reloadRequested();

private:
    QStackedLayout* m_stack;
    QWidget* m_loading;
    RefreshList* m_list;
    PullableEmpty* m_empty;
    Phase m_phase = Phase::loading;
};
