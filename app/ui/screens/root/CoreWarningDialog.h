#pragma once

#include "ui/kit/View.h"
#include "ui/state/root/CoreWarningContent.h"

// The card of one core warning: the icon and title row, the explanation, the steps, the tip box and
// the buttons. `chosen` carries the action pressed, `none` for the dismiss button.
class CoreWarningCard : public View {
    Q_OBJECT
public:
    explicit CoreWarningCard(const CoreWarningContent& content, QWidget* parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

signals:
    void chosen(CoreWarningContent::Action action);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QWidget* m_body;
    QWidget* m_buttons;
};
