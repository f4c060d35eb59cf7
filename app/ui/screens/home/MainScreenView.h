#pragma once

#include "ui/kit/Icons.h"
#include "ui/kit/View.h"
#include "ui/state/home/MainTabs.h"

#include <QList>
#include <QPointer>

#include <functional>

class MainScreenState;
class Navigator;
class QStackedWidget;
class Tween;
struct AppServices;

// The floating bottom bar: icons only, a pill under the selected one that slides over 150 ms.
// With 3 or more items it is min(0.8 × window width, 400) wide, else min(0.5 × window width, 240).
class FloatingNavBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 64, kAreaHeight = 104, kBottomGap = 40, kPadding = 16;
    static constexpr int kSlideMs = 150;

    explicit FloatingNavBar(QList<Icon> items, QWidget* parent = nullptr);

    static qreal barWidth(int items, qreal windowWidth);
    void setCurrentIndex(int index);
    int currentIndex() const { return m_current; }
    qreal barWidth() const;
    qreal itemWidth() const;
    // The bar's rectangle in this widget (the 104-high area at the bottom of the window).
    QRectF barRect() const;
    // The pill's horizontal offset from the bar's inner start, in item widths.
    qreal pillPosition() const;

    std::function<void(int index)> onTap;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QList<Icon> m_items;
    int m_current = 0;
    int m_previous = 0;
    Tween* m_slide;
};

// Builds the page of a tab other than home; the shop and profile screens install theirs (their
// page may implement ShopTabPort / ProfileTabPort). Without one the tab shows a placeholder.
using MainTabFactory = std::function<QWidget*(AppServices& services, MainNavigation& main)>;
void setMainTabFactory(MainTab tab, MainTabFactory factory);

// The screen of "/main": the themed background, the tab pages kept alive in a stack 28 points
// below the window top and running under the bar, and the floating bar. Back requests never pop
// it; they go to the press-again-to-exit rule.
class MainScreenView : public View {
    Q_OBJECT
public:
    MainScreenView(MainScreenState& state, AppServices& services, QWidget* parent = nullptr);
    ~MainScreenView() override;

    // The main screen around `widget`, or none.
    static MainScreenView* of(const QWidget* widget);
    MainScreenState& state() const { return m_state; }
    QWidget* page(MainTab tab) const;
    FloatingNavBar* navBar() const { return m_bar; }
    // The places of the chat banner and the subscription picker, above the pages.
    QWidget* bannerSlot() const { return m_bannerSlot; }
    QWidget* pickerSlot() const { return m_pickerSlot; }

    void retranslate() override;
    void restyle() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void sync();

    MainScreenState& m_state;
    QWidget* m_background;
    QStackedWidget* m_pages;
    FloatingNavBar* m_bar;
    QWidget* m_bannerSlot;
    QWidget* m_pickerSlot;
    QList<QPointer<QWidget>> m_tabPages;
};

// "/main", with the home tab and the placeholders of the tabs not installed yet; `leaveApp`
// leaves the application after its clean-up (the second back press).
void registerMainRoutes(Navigator& navigator, std::function<void()> leaveApp);
