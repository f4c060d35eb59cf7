#include "ui/screens/desktop/UpdateDialogView.h"

#include "l10n/Localizations.h"
#include "ui/state/desktop/UpdateDialogState.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const QColor kAccent(0x00, 0x52, 0xD9);

// The view tree's locale; a dialog shown outside it takes the app's current table.
const S& messagesFor(const QWidget* view) {
    try {
        return S::of(view);
    } catch (const std::logic_error&) {
        return currentMessages();
    }
}

QPushButton* button(const QString& objectName, QWidget* parent) {
    auto* b = new QPushButton(parent);
    b->setObjectName(objectName);
    return b;
}
} // namespace

void ProgressRing::setProgress(double progress) {
    m_progress = std::clamp(progress, 0.0, 1.0);
    update();
}

void ProgressRing::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF ring = QRectF(rect()).adjusted(4, 4, -4, -4);
    QPen track(palette().color(QPalette::Mid), 4);
    p.setPen(track);
    p.drawEllipse(ring);
    QPen value(kAccent, 4);
    value.setCapStyle(Qt::RoundCap);
    p.setPen(value);
    p.drawArc(ring, 90 * 16, -int(m_progress * 360 * 16));
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(rect(), Qt::AlignCenter, QStringLiteral("%1%").arg(int(m_progress * 100)));
}

UpdateDialogView::UpdateDialogView(UpdateDialogState* state, QWidget* parent)
    : QWidget(parent), m_state(state), m_title(new QLabel(this)), m_version(new QLabel(this)),
      m_body(new QLabel(this)), m_ring(new ProgressRing(this)), m_dismiss(button("update.later", this)),
      m_download(button("update.download", this)), m_openFolder(button("update.openFolder", this)),
      m_close(button("update.close", this)) {
    setObjectName(QStringLiteral("update.dialog"));
    setMaximumWidth(300);
    m_title->setObjectName(QStringLiteral("update.title"));
    m_version->setObjectName(QStringLiteral("update.version"));
    m_body->setObjectName(QStringLiteral("update.body"));
    m_body->setWordWrap(true);
    m_body->setAlignment(Qt::AlignCenter);
    m_ring->setObjectName(QStringLiteral("update.progress"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    auto* header = new QHBoxLayout;
    header->addWidget(m_title);
    header->addWidget(m_version);
    header->addStretch();
    layout->addLayout(header);
    layout->addWidget(m_ring, 0, Qt::AlignHCenter);
    layout->addWidget(m_body);
    auto* row = new QHBoxLayout;
    row->addWidget(m_dismiss, 1);
    row->addWidget(m_download, 1);
    layout->addLayout(row);
    layout->addWidget(m_openFolder);
    layout->addWidget(m_close);

    if (m_state) {
        connect(m_state, &UpdateDialogState::changed, this, &UpdateDialogView::sync);
        connect(m_download, &QPushButton::clicked, m_state, &UpdateDialogState::startDownload);
        connect(m_dismiss, &QPushButton::clicked, m_state, [s = m_state] { s->close(false); });
        connect(m_close, &QPushButton::clicked, m_state, [s = m_state] { s->close(false); });
        connect(m_openFolder, &QPushButton::clicked, m_state, &UpdateDialogState::revealDownloadedFile);
    }
    restyle();
    retranslate();
}

void UpdateDialogView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && m_state) {
        m_state->requestDismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

void UpdateDialogView::retranslate() {
    sync();
}

void UpdateDialogView::restyle() {
    QFont title = font();
    title.setPointSize(18);
    title.setWeight(QFont::DemiBold);
    m_title->setFont(title);
    QPalette chip = m_version->palette();
    chip.setColor(QPalette::WindowText, kAccent);
    m_version->setPalette(chip);
    for (QPushButton* filled : {m_download, m_openFolder}) {
        QPalette p = filled->palette();
        p.setColor(QPalette::Button, kAccent);
        p.setColor(QPalette::ButtonText, Qt::white);
        filled->setPalette(p);
    }
}

void UpdateDialogView::sync() {
    if (!m_state)
        return;
    const S& s = messagesFor(this);
    const AvailableUpdate& update = m_state->update();
    const UpdateState state = m_state->state();
    switch (state) {
    case UpdateState::info:
        m_title->setText(update.isMandatory ? s.importantUpdate() : s.newVersionAvailable());
        m_body->setText(QStringLiteral("• ") + update.noteLines().join(QStringLiteral("\n• ")));
        m_body->setVisible(!update.noteLines().isEmpty());
        break;
    case UpdateState::downloading:
        m_title->setText(s.downloading());
        m_body->setText(s.pleaseWait());
        m_body->show();
        break;
    case UpdateState::downloaded:
    case UpdateState::installing:
        m_title->setText(s.installing());
        m_body->setText(s.preparingToInstall());
        m_body->show();
        break;
    case UpdateState::readyToInstall: {
        const QString file = m_state->downloadedFileName();
        m_title->setText(s.downloadComplete());
        m_body->setText(s.downloadedFile(file.isEmpty() ? s.installPackage() : file) + QLatin1Char('\n') +
                        s.quitAndInstallManually());
        m_body->show();
        break;
    }
    case UpdateState::error:
        m_title->setText(s.downloadFailedRetry());
        m_body->setText(m_state->errorMessage().value_or(s.downloadFailedRetry()));
        m_body->show();
        break;
    }
    m_version->setText(QStringLiteral("v") + update.latestVersion);
    m_version->setVisible(state == UpdateState::info);
    m_ring->setVisible(state == UpdateState::downloading);
    m_ring->setProgress(m_state->progress());
    m_dismiss->setVisible(m_state->showsDismissButton());
    m_dismiss->setText(state == UpdateState::error ? s.closeButton() : s.later());
    m_download->setVisible(m_state->showsDownloadButton());
    m_download->setText(state == UpdateState::error ? s.retry() : s.update());
    m_openFolder->setVisible(state == UpdateState::readyToInstall);
    m_openFolder->setText(s.openFolder());
    m_close->setVisible(state == UpdateState::readyToInstall);
    m_close->setText(s.closeButton());
}

ConfigIncompatibilityView::ConfigIncompatibilityView(ConfigIncompatibilityState* state, QWidget* parent)
    : QWidget(parent), m_state(state), m_title(new QLabel(this)), m_text(new QLabel(this)),
      m_support(button("configNotice.contactSupport", this)),
      m_updateNow(button("configNotice.updateNow", this)), m_notNow(button("configNotice.notNow", this)) {
    setObjectName(QStringLiteral("configNotice.dialog"));
    m_title->setObjectName(QStringLiteral("configNotice.title"));
    m_text->setObjectName(QStringLiteral("configNotice.text"));
    m_text->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_title);
    layout->addWidget(m_text);
    auto* row = new QHBoxLayout;
    row->addWidget(m_support);
    row->addWidget(m_updateNow);
    row->addWidget(m_notNow);
    layout->addLayout(row);
    if (m_state) {
        connect(m_support, &QPushButton::clicked, m_state, &ConfigIncompatibilityState::contactSupport);
        connect(m_updateNow, &QPushButton::clicked, m_state, &ConfigIncompatibilityState::updateNow);
        connect(m_notNow, &QPushButton::clicked, m_state, &ConfigIncompatibilityState::notNow);
    }
    restyle();
    retranslate();
}

void ConfigIncompatibilityView::retranslate() {
    const S& s = messagesFor(this);
    m_title->setText(s.importantUpdate());
    m_text->setText(s.serverConfigUpdated() + QStringLiteral("\n\n") + s.updateOrContactSupport());
    m_support->setText(s.contactSupport());
    m_updateNow->setText(s.updateNow());
    m_notNow->setText(s.notNow());
}

void ConfigIncompatibilityView::restyle() {
    // Always the dark look, whatever the theme.
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(0x1A, 0x1A, 0x2E));
    p.setColor(QPalette::WindowText, QColor(0xB3, 0xB3, 0xB3));
    setAutoFillBackground(true);
    setPalette(p);
    QPalette title = m_title->palette();
    title.setColor(QPalette::WindowText, Qt::white);
    m_title->setPalette(title);
    QPalette primary = m_updateNow->palette();
    primary.setColor(QPalette::Button, QColor(0x4A, 0xDE, 0x80));
    primary.setColor(QPalette::ButtonText, Qt::black);
    m_updateNow->setPalette(primary);
}
