#pragma once

#include <QHash>
#include <QSet>
#include <QTextBrowser>

#include <functional>

class ImageSource;

// A panel-written body as rich text: grows to its whole height (the page around it scrolls), shows
// only pictures it was handed inline or fetched itself through a bounded image source, runs no
// script, and sends links and picture taps out instead of following them.
class RichTextBody : public QTextBrowser {
public:
    // `failurePrefix` starts the log line of a picture that fails to load.
    RichTextBody(ImageSource& images, QString failurePrefix, QWidget* parent = nullptr);

    std::function<void(const QString&)> onLink;
    std::function<void(const QString&)> onImage;

    // The height of the whole text laid out `width` wide.
    int heightAt(int width);
    void show(const QString& html, const QString& css);

    QVariant loadResource(int type, const QUrl& url) override;

protected:
    void resizeEvent(QResizeEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    QVariant fitted(const QImage& image) const;
    void fitHeight();
    void fetch(const QString& url);

    ImageSource& m_images;
    QString m_failurePrefix;
    QString m_html;
    QHash<QString, QImage> m_loaded;
    QSet<QString> m_fetching;
};
