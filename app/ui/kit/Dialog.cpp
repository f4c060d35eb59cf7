/*
 * Builds the card of a modal dialog and turns a press on one of its buttons into the integer a
 * caller awaits. A press emits chosen with the button's index, askDialog's connection passes that
 * index to the navigator's pop, and the awaited presentDialog then yields it as a QVariant. Index
 * order is therefore the contract between the button list and the caller.
 */
#include "ui/kit/Dialog.h"

#include "ui/common/Colors.h"
#include "ui/kit/Buttons.h"
#include "ui/nav/Navigator.h"
#include "ui/theme/AppTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

DialogCard::DialogCard(const QString& name, const QString& title, const QString& message,
                       const QStringList& buttons, QWidget* parent)
    : View(parent), m_title(new QLabel(title, this)), m_message(new QLabel(message, this)) {
    setObjectName(name);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(12);
    m_title->setWordWrap(true);
    m_message->setWordWrap(true);
    layout->addWidget(m_title);
    layout->addWidget(m_message);
    auto* row = new QHBoxLayout;
    row->addStretch();
    // The index runs in list order: with three buttons 0 and 1 are flat and 2 is the primary; a
    // single button is the primary and reports 0. An empty list leaves only the stretch, so chosen
    // is never emitted.
    for (int i = 0; i < buttons.size(); ++i) {
        const bool primary = i == buttons.size() - 1;
        QAbstractButton* b = nullptr;
        if (primary) {
            auto* p = new PrimaryButton(buttons[i], 40, this);
            p->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
            p->setMinimumWidth(96);
            b = p;
        } else {
            auto* flat = new QPushButton(buttons[i], this);
            flat->setFlat(true);
            flat->setCursor(Qt::PointingHandCursor);
            flat->setFont(appFont(15, 500));
            flat->setMinimumHeight(40);
            b = flat;
        }
        b->setObjectName(name + QStringLiteral(".button") + QString::number(i));
        connect(b, &QAbstractButton::clicked, this, [this, i] { emit chosen(i); });
        row->addWidget(b);
    }
    layout->addLayout(row);
    restyle();
}

// The labels keep the colours they were given here, so this has to run again after a theme change;
// paintEvent reads the theme itself and needs only the update.
void DialogCard::restyle() {
    const AppTheme& t = AppTheme::current();
    styleLabel(m_title, 18, 600, t.colors.textA);
    styleLabel(m_message, 14, 400, t.colors.textB);
    update();
}

void DialogCard::paintEvent(QPaintEvent*) {
    const AppTheme& t = AppTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(t.colors.cardBorder, 1));
    p.setBrush(t.colors.surface);
    // The half-pixel inset puts the 1 px border on whole pixels: on a card 300 wide the outline
    // runs from 0.5 to 299.5 and its stroke covers 0 to 300.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
}

// The strings are taken by value because the coroutine outlives the call; the navigator is a
// reference and has to stay alive until a button is pressed.
QCoro::Task<int> askDialog(Navigator& navigator, QString name, QString title, QString message,
                           QStringList buttons) {
    auto* card = new DialogCard(name, title, message, buttons);
    Navigator* nav = &navigator;
    QObject::connect(card, &DialogCard::chosen, card, [nav](int index) { nav->pop(index); });
    QCoro::Task<QVariant> shown = navigator.presentDialog(card, name);
    const QVariant result = co_await std::move(shown);
    // A null result means that no button was pressed. It is tested first because toInt would turn
    // it into 0, the index of the first button.
    co_return result.isNull() ? -1 : result.toInt();
}
