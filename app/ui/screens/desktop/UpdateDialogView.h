#pragma once

#include "ui/kit/View.h"
#include "ui/theme/AppTheme.h"

#include "config/VersionService.h"

#include <QAbstractButton>
#include <QCoroTask>
#include <QPointer>

class Navigator;
class QBoxLayout;
class QLabel;
class QVBoxLayout;
class Spinner;
class UpdateDialogState;
class ConfigIncompatibilityState;
enum class Icon;

// The ring of the download's progress, with the whole percentage inside.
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

// The dialogs' flat buttons: filled in a colour, or outlined; an optional leading icon.
class DialogButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Style { filled, outlined, text };
    DialogButton(const QString& objectName, Style style, QWidget* parent = nullptr);
    void setLeadingIcon(Icon icon);
    // The fill of a filled button, the label of the others; read at paint time.
    std::function<QColor()> color;
    std::function<QColor()> labelColor;
    qreal labelSize = textSize().bodyMedium;
    int labelWeight = 600;
    qreal radius = radii().control;
    QMargins padding{spacing().wide, spacing().regular, spacing().wide, spacing().regular};
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Style m_style;
    std::optional<Icon> m_icon;
};

// The update dialog's card, bound to its state.
class UpdateDialogView : public View {
    Q_OBJECT
public:
    explicit UpdateDialogView(UpdateDialogState* state, QWidget* parent = nullptr);
    void retranslate() override;
    void restyle() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    void sync();
    void fillNotes();

    QPointer<UpdateDialogState> m_state;
    QLabel* m_title;
    QLabel* m_version;
    QWidget* m_notes;
    QVBoxLayout* m_noteRows;
    QVBoxLayout* m_body;
    QBoxLayout* m_header = nullptr;
    ProgressRing* m_ring;
    Spinner* m_spinner;
    QLabel* m_done;
    QLabel* m_text;
    QLabel* m_hint;
    QWidget* m_row;
    QWidget* m_column;
    DialogButton* m_dismiss;
    DialogButton* m_download;
    DialogButton* m_openFolder;
    DialogButton* m_close;
};

// Shows the update dialog over `navigator`; true when it closed with true. The barrier and the
// back key close it only while the state allows.
QCoro::Task<bool> showUpdateDialog(Navigator& navigator, AvailableUpdate update);

// The notice that the configuration is newer than this version understands; always dark.
class ConfigIncompatibilityView : public View {
    Q_OBJECT
public:
    explicit ConfigIncompatibilityView(ConfigIncompatibilityState* state, QWidget* parent = nullptr);
    void retranslate() override;
    void restyle() override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QPointer<ConfigIncompatibilityState> m_state;
    QLabel* m_icon;
    QLabel* m_title;
    QLabel* m_text;
    QLabel* m_advice;
    DialogButton* m_support;
    DialogButton* m_updateNow;
    DialogButton* m_notNow;
    QBoxLayout* m_actions = nullptr;
    int layoutMargins() const;
};
