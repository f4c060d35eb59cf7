#pragma once

#include "ui/kit/View.h"

#include <QCoroTask>
#include <QStringList>

class Navigator;
class QLabel;

// The card of a modal dialog: title, message and a row of buttons (the last one the primary).
class DialogCard : public View {
    Q_OBJECT
public:
    DialogCard(const QString& name, const QString& title, const QString& message, const QStringList& buttons,
               QWidget* parent = nullptr);
    void restyle() override;

signals:
    void chosen(int index);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QLabel* m_title;
    QLabel* m_message;
};

// Shows a modal dialog over the current route; completes with the index of the button pressed,
// or -1 when it was dismissed (barrier, keyboard back, the navigator gone).
QCoro::Task<int> askDialog(Navigator& navigator, QString name, QString title, QString message,
                           QStringList buttons);
