#pragma once

#include "ui/kit/View.h"
#include "ui/state/NoticeDetailState.h"

#include <QCoroTask>
#include <QPointer>

#include <memory>

class ImageSource;
class Navigator;
class QVBoxLayout;
class UrlOpener;

// A tag's look: its colour and icon, by what the tag holds.
struct NoticeTagLook {
    QColor color;
    int icon; // an Icon
};
NoticeTagLook noticeTagLook(const QString& tag);

// One notice in full: the title bar (with the page on pop-up dialogs), the date, the picture, the
// body from Markdown or panel HTML with working links and zoomable pictures, the tag chips, and the
// button that pages on or closes.
class NoticeDetailDialog : public View {
    Q_OBJECT
public:
    NoticeDetailDialog(std::unique_ptr<NoticeDetailState> state, ImageSource& images, UrlOpener* opener,
                       QWidget* parent = nullptr);
    ~NoticeDetailDialog() override;

    const NoticeDetailState& state() const { return *m_state; }
    void nextPage();
    void onOutsideTap();
    void openLink(const QString& url);

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    // The card's height `w` wide: all of its content, at most 80 % of the area it is shown in.
    int heightForWidth(int w) const override;
    void retranslate() override { rebuild(); }
    void restyle() override { rebuild(); }

signals:
    void closeRequested();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void rebuild();
    void showImage(const QString& url);

    std::unique_ptr<NoticeDetailState> m_state;
    ImageSource& m_images;
    UrlOpener* m_opener;
    QVBoxLayout* m_column;
};

// The notice tapped in the list, over a barrier that a tap dismisses.
QCoro::Task<> showNoticeDetail(Navigator& navigator, Notice notice);
// The pop-ups, newest first, as pages of one dialog that closes only from its last page; each page
// shown goes to `onShown`.
QCoro::Task<> showPopupNoticeDialog(Navigator& navigator, QList<Notice> newestFirst,
                                    std::function<void(const Notice&)> onShown);
