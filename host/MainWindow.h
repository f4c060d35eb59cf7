#pragma once

#include <QWidget>

// The application window: fixed content size of 400 x 700, not resizable.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    QWidget* rootView() const { return m_rootView; }

private:
    QWidget* m_rootView;
};
