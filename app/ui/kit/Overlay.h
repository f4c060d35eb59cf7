#pragma once

#include "ui/state/Ports.h"

#include <QPointer>
#include <QWidget>

class KitTimer;
class Tween;

// The one layer above the pages for sheets, dialogs and toasts. It lets clicks through unless an
// entry that takes input (a barrier) is on it.
class OverlayLayer : public QWidget {
    Q_OBJECT
public:
    explicit OverlayLayer(QWidget* parent);
    // Adds `entry` (the layer takes it as a child) on top; `modal` entries take the input.
    void addEntry(QWidget* entry, bool modal);
    void removeEntry(QWidget* entry);
    QList<QWidget*> entries() const;

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sync();
};

// One toast at a time: a new one replaces the visible one at once, without a fade-in; it stays its
// duration (3 s), then fades out over 200 ms. A loading toast stays until hide() or the next toast.
class Toast : public QObject, public ToastSink {
    Q_OBJECT
public:
    static constexpr int defaultMs = 3000;
    static constexpr int fadeOutMs = 200;
    static constexpr int loadingMs = 99'999'999;

    explicit Toast(OverlayLayer& layer);

    void show(const QString& text, int durationMs = defaultMs);
    void showSuccess(const QString& text);
    void showError(const QString& text);
    void showLoading(const QString& text);
    // A plain toast whose `text` names `path`: the path loses its middle, keeping the folder it
    // starts in and the file's name, so that it holds on one line of the toast.
    void showWithPath(const QString& text, const QString& path, int durationMs = defaultMs);
    void hide();
    // The common path: any view as the toast.
    void showWidget(QWidget* view, int durationMs);

    QWidget* current() const { return m_entry; }
    bool visibleFlag() const { return m_visible; }
    qreal opacity() const;

    void showToast(ToastKind kind, const QString& text) override;
    void hideToast() override { hide(); }

private:
    OverlayLayer& m_layer;
    QPointer<QWidget> m_entry;
    bool m_visible = false;
    KitTimer* m_hideTimer;
    KitTimer* m_removeTimer;
    Tween* m_fade;
};

// A bar at the bottom with a text and an optional action, 4 s.
class SnackBar : public QObject {
    Q_OBJECT
public:
    static constexpr int durationMs = 4000;
    explicit SnackBar(OverlayLayer& layer);
    void show(const QString& text, const QString& actionText = {}, std::function<void()> action = {});
    QWidget* current() const { return m_entry; }

private:
    OverlayLayer& m_layer;
    QPointer<QWidget> m_entry;
    KitTimer* m_timer;
};
