#pragma once

#include <MethodChannel.h>

// Launch at login as an XDG autostart entry, "io.telvo.app.desktop" in the user's autostart folder.
class LoginItem {
public:
    // `autostartDir` empty: $XDG_CONFIG_HOME/autostart (~/.config/autostart).
    explicit LoginItem(QString executablePath, QString autostartDir = {});

    QString filePath() const;
    bool isEnabled() const;
    bool setEnabled(bool enabled);

    // The handler of the login-item channel.
    void handle(const MethodCall& call, MethodChannel::ReplyFn reply);

    static QString desktopEntry(const QString& executablePath);
    // The Exec key's form of a program path: quoted and escaped where the path needs it.
    static QString execValue(const QString& executablePath);

    static inline const QString kFileName = QStringLiteral("io.telvo.app.desktop");

private:
    QString m_executable;
    QString m_dir;
};
