#pragma once

#include "ui/kit/Icons.h"
#include "ui/kit/View.h"

#include <QMargins>

#include <functional>

class QLabel;
class QHBoxLayout;
class QVBoxLayout;
class IconButton;
class QAbstractButton;
class QScrollArea;

// The themed page background: the configured gradient with soft colour orbs, scaled by intensity.
class ThemedBackground : public QWidget {
    Q_OBJECT
public:
    explicit ThemedBackground(qreal intensity = 1, QWidget* parent = nullptr);
    void setIntensity(qreal intensity) {
        m_intensity = intensity;
        update();
    }
    QVBoxLayout* contentLayout() const { return m_layout; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    qreal m_intensity;
    QVBoxLayout* m_layout;
};

// The themed card: a translucent rounded panel with a hairline border and one soft shadow.
class ThemedCard : public QWidget {
    Q_OBJECT
public:
    explicit ThemedCard(QWidget* parent = nullptr, QMargins padding = {16, 16, 16, 16},
                        QMargins margin = {16, 8, 16, 8});
    QVBoxLayout* contentLayout() const { return m_layout; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QMargins m_margin;
    QVBoxLayout* m_layout;
};

// The page header: back button, title (or a widget in its place), then actions. The back button
// closes the current route unless onBack says otherwise. `name` prefixes the object names.
class PageHeader : public View {
    Q_OBJECT
public:
    PageHeader(const QString& name, QWidget* parent = nullptr);
    void setTitle(const QString& title);
    void setTitleWidget(QWidget* widget);
    void addAction(QWidget* action);
    std::function<void()> onBack;
    QAbstractButton* backButton() const;
    void restyle() override;

private:
    IconButton* m_back;
    QLabel* m_title;
    QHBoxLayout* m_row;
};

// An empty list or page: icon, title, hint and an optional action.
class EmptyState : public View {
    Q_OBJECT
public:
    EmptyState(const QString& name, Icon icon, QWidget* parent = nullptr);
    void setTexts(const QString& title, const QString& hint);
    void setAction(QWidget* action);
    void restyle() override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Icon m_icon;
    QLabel* m_title;
    QLabel* m_hint;
    QVBoxLayout* m_layout;
};

// The first view at start-up, before the root view: the platform's brightness, a small spinner,
// always left to right.
class StartupSplash : public QWidget {
    Q_OBJECT
public:
    explicit StartupSplash(bool systemDark, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool m_dark;
};

// A vertical scroll area that shows the page's background through it: no frame, no horizontal bar,
// its content as wide as the viewport.
QScrollArea* transparentScrollArea(const QString& objectName = QString());
