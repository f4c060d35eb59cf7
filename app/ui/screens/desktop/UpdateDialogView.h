#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class UpdateDialogState;
class ConfigIncompatibilityState;

// The ring of the download's progress.
class ProgressRing : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    void setProgress(double progress);
    QSize sizeHint() const override { return {64, 64}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double m_progress = 0;
};

// The update dialog's card, bound to its state. Plain widgets for now, kept small to move onto
// the look kit's sheet and buttons.
class UpdateDialogView : public QWidget {
    Q_OBJECT
public:
    explicit UpdateDialogView(UpdateDialogState* state, QWidget* parent = nullptr);
    void retranslate();
    void restyle();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void sync();

    QPointer<UpdateDialogState> m_state;
    QLabel* m_title;
    QLabel* m_version;
    QLabel* m_body;
    ProgressRing* m_ring;
    QPushButton* m_dismiss;
    QPushButton* m_download;
    QPushButton* m_openFolder;
    QPushButton* m_close;
};

// The notice that the configuration is newer than this version understands; always dark.
class ConfigIncompatibilityView : public QWidget {
    Q_OBJECT
public:
    explicit ConfigIncompatibilityView(ConfigIncompatibilityState* state, QWidget* parent = nullptr);
    void retranslate();
    void restyle();

private:
    QPointer<ConfigIncompatibilityState> m_state;
    QLabel* m_title;
    QLabel* m_text;
    QPushButton* m_support;
    QPushButton* m_updateNow;
    QPushButton* m_notNow;
};
