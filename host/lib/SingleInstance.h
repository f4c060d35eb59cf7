#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// One running window per user and profile: the first launch listens on a local socket under the
// user's runtime directory; a later launch finds it, asks it to bring its window forward and exits.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `socketPath` empty: the user's own path (the runtime directory, else the temporary one, named
    // after the user and the data folder).
    explicit SingleInstance(QString socketPath = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the one to run: no other answered, and this one now listens.
    // False when a running one was asked to show its window.
    bool claim();
    QString socketPath() const { return m_path; }
    static QString defaultSocketPath();

signals:
    // A later launch asked for the window.
    void activationRequested();

private:
    QString m_path;
    QLocalServer* m_server = nullptr;
};
