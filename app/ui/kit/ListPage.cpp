/*
 * Drives a list page from a status: listShown() picks one view from the status and the reload
 * look, and present() puts it up. When present() returns true, the caller goes on to fill(), which
 * rebuilds the rows and brings the body to its content. Refresh clicks, pulls and retries all
 * leave as loadRequested; the page starts no load itself and changes its view when the owner next
 * calls in.
 */
#include "ui/kit/ListPage.h"

#include "ui/kit/Buttons.h"
#include "ui/kit/LoadablePage.h"
#include "ui/kit/Surfaces.h"
#include "ui/kit/View.h"

#include <QScrollBar>
#include <QVBoxLayout>

// The order of the tests decides. With rows present and a load running, keepRows gives keep and
// spinner gives spinner; after a failure the same rows give rows and failed.
ListShown listShown(const ListStatus& status, ReloadLook look) {
    if (look == ReloadLook::keepRows && !status.empty)
        return status.loading ? ListShown::keep : ListShown::rows;
    // Tested before the failure, so a retry shows the spinner even while the status still carries
    // the earlier failure.
    if (status.loading)
        return ListShown::spinner;
    if (status.failed)
        return ListShown::failed;
    return status.empty ? ListShown::empty : ListShown::rows;
}

ListPage::ListPage(QWidget* host, const QString& name, Icon emptyIcon, ReloadLook look)
    : QWidget(host), m_look(look), m_header(new PageHeader(name)), m_refresh(new RefreshIconButton),
      m_body(new LoadablePage(name, emptyIcon)) {
    // Installs the layout on the host, which must not have one yet.
    auto* hostLayout = new QVBoxLayout(host);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    hostLayout->addWidget(this);
    auto* background = new ThemedBackground(1, this);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(background);
    QVBoxLayout* column = background->contentLayout();
    column->addSpacing(kTopInset);
    column->addWidget(m_header);
    column->addWidget(m_body, 1);
    m_refresh->setObjectName(name + QStringLiteral(".refresh"));
    m_header->addAction(m_refresh);
    connect(m_refresh, &QAbstractButton::clicked, this, &ListPage::loadRequested);
    connect(m_body, &LoadablePage::reloadRequested, this, &ListPage::loadRequested);
}

QVBoxLayout* ListPage::rows() const {
    return m_body->rows();
}

// The empty and failed texts are only stored, so a view already on show keeps its old words until
// the next present().
void ListPage::setTexts(const Texts& texts) {
    m_texts = texts;
    m_header->setTitle(texts.title);
    m_body->setRetryText(texts.retry);
}

bool ListPage::present(const ListStatus& status) {
    m_refresh->setLoading(status.loading);
    m_refresh->setEnabled(!status.loading);
    const bool listed = m_body->phase() == LoadablePage::Phase::content;
    const ListShown shown = listShown(status, m_look);
    // A pull's spinner ends with the load it started (else the list would take no second pull);
    // only a reload under rows that stay keeps it above them.
    m_body->list()->setRefreshing(shown == ListShown::keep && listed);
    switch (shown) {
    case ListShown::spinner:
        m_body->showLoading();
        return false;
    // False here too: the caller must not rebuild rows during a reload that keeps them.
    case ListShown::keep:
        return false;
    case ListShown::empty:
        m_body->showEmpty(m_texts.emptyTitle, m_texts.emptyHint);
        return false;
    case ListShown::failed:
        m_body->showFailed(m_texts.failedTitle, m_texts.failedHint);
        return false;
    case ListShown::rows:
        // The body is not switched yet; fill() does that once the new rows are in place.
        break;
    }
    return true;
}

void ListPage::fill(const std::function<void(QVBoxLayout* rows)>& add) {
    QScrollBar* bar = m_body->list()->verticalScrollBar();
    // Read before the rows go, since an emptied list can shrink the bar's range and lose the
    // position.
    const int scroll = bar ? bar->value() : 0;
    m_body->clearRows();
    add(m_body->rows());
    // Takes the spare height so that a few rows stay at the top. clearRows() removes it with the
    // rows, so it is added on each fill.
    m_body->rows()->addStretch(1);
    m_body->showContent();
    if (bar)
        bar->setValue(scroll);
}

void ListPage::restyle() {
    m_header->restyle();
    m_body->restyle();
    update();
}
