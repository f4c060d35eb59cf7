#include "MainWindow.h"

#include <QVBoxLayout>

MainWindow::MainWindow(QWidget* parent) : QWidget(parent), m_rootView(new QWidget(this)) {
    setWindowTitle(QString());
    setMinimumSize(400, 480);
    setFixedSize(400, 700);
    m_rootView->setObjectName(QStringLiteral("rootView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_rootView);
}
