#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

// The desktop's browser and pay apps for a test: every URL of the given schemes that the app hands
// QDesktopServices lands in `opened` instead of leaving the process.
class DesktopUrlRecorder : public QObject {
    Q_OBJECT
public:
    explicit DesktopUrlRecorder(QStringList schemes);
    ~DesktopUrlRecorder() override;
    QList<QUrl> opened;

public slots:
    void take(const QUrl& url);

private:
    QStringList m_schemes;
};
