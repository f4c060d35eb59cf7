/*
 * Switches one stack between a spinner, the row list and a view shared by the empty and failed
 * cases. The show methods set the phase together with the visible widget, so phase() can tell
 * apart the two cases that share a view. Pulls and the retry button are passed outward as
 * reloadRequested, and the phase stays as it is until the owner calls a show method.
 */
#include "ui/kit/LoadablePage.h"

#include "ui/kit/Buttons.h"
#include "ui/kit/Spinner.h"
#include "ui/kit/Surfaces.h"
#include "ui/theme/AppTheme.h"

#include <QLayoutItem>
#include <QStackedLayout>
#include <QVBoxLayout>

PullableEmpty::PullableEmpty(const QString& name, Icon icon, QWidget* parent)
    : RefreshList(parent), m_empty(new EmptyState(name + QStringLiteral(".empty"), icon)),
      m_retry(new PrimaryButton(QString(), 44)) {
    setObjectName(name + QStringLiteral(".emptyList"));
    m_retry->setObjectName(name + QStringLiteral(".retry"));
    m_retry->setRadius(12);
    m_retry->setFixedWidth(160);
    m_empty->setAction(m_retry);
    rows()->addWidget(m_empty);
    rows()->addStretch(1);
    connect(m_retry, &QAbstractButton::clicked, this, &PullableEmpty::retryRequested);
    // A pull counts as a retry even when the list is merely empty and the button is hidden.
    connect(this, &RefreshList::refreshRequested, this, &PullableEmpty::retryRequested);
}

// Sets the button's visibility on every call, so one left from an earlier failure does not stay in
// an empty view.
void PullableEmpty::present(const QString& title, const QString& hint, bool failed) {
    m_empty->setTexts(title, hint);
    m_retry->setVisible(failed);
}

void PullableEmpty::setRetryText(const QString& text) {
    m_retry->setText(text);
}

void PullableEmpty::restyle() {
    m_empty->restyle();
    update();
}

LoadablePage::LoadablePage(const QString& name, Icon emptyIcon, QWidget* parent)
    : QWidget(parent), m_stack(new QStackedLayout(this)), m_loading(new QWidget), m_list(new RefreshList),
      m_empty(new PullableEmpty(name, emptyIcon)) {
    setObjectName(name + QStringLiteral(".page"));
    auto* spinner = new Spinner(32, 3);
    // A function rather than a fixed colour lets the spinner ask for the current theme's primary,
    // so restyle() has no colour to hand it.
    spinner->setColorFunction([] { return AppTheme::current().colors.primary; });
    auto* spinLayout = new QVBoxLayout(m_loading);
    spinLayout->addWidget(spinner, 0, Qt::AlignCenter);
    m_list->setObjectName(name + QStringLiteral(".list"));
    // The first widget added becomes the stack's current one, which matches the initial loading
    // phase.
    m_stack->addWidget(m_loading);
    m_stack->addWidget(m_list);
    m_stack->addWidget(m_empty);
    connect(m_list, &RefreshList::refreshRequested, this, &LoadablePage::reloadRequested);
    connect(m_empty, &PullableEmpty::retryRequested, this, &LoadablePage::reloadRequested);
}

QVBoxLayout* LoadablePage::rows() const {
    return m_list->rows();
}

// The rows stay in the hidden list, so showContent() can bring them back without a rebuild.
void LoadablePage::showLoading() {
    m_phase = Phase::loading;
    m_stack->setCurrentWidget(m_loading);
}

void LoadablePage::showContent() {
    m_phase = Phase::content;
    m_stack->setCurrentWidget(m_list);
}

void LoadablePage::showEmpty(const QString& title, const QString& hint) {
    m_phase = Phase::empty;
    // Texts and button are set before the switch, so the view does not come up with those of an
    // earlier case.
    m_empty->present(title, hint, false);
    m_stack->setCurrentWidget(m_empty);
}

void LoadablePage::showFailed(const QString& title, const QString& hint) {
    m_phase = Phase::failed;
    m_empty->present(title, hint, true);
    m_stack->setCurrentWidget(m_empty);
}

// Unlike clearLayout(), this deletes the widgets at once: pointers to old rows are dangling
// afterwards, and no row may still be running its own handler.
void LoadablePage::clearRows() {
    QVBoxLayout* column = m_list->rows();
    while (QLayoutItem* item = column->takeAt(0)) {
        // Null for a stretch, where the delete does nothing.
        delete item->widget();
        delete item;
    }
}

void LoadablePage::setRetryText(const QString& text) {
    m_empty->setRetryText(text);
}

// Rows are not restyled here; that is left to whoever built them.
void LoadablePage::restyle() {
    m_empty->restyle();
    update();
}
