/*
 * Switches launch at login on and off by writing or deleting one desktop entry in the autostart
 * folder. The file itself is the only state: isEnabled looks for it on each call and nothing is
 * cached. The channel handler reads the request, calls these methods and sends one reply on each
 * path. The entry's text is built by desktopEntry, which leaves the quoting of the program path to
 * execValue.
 */
#include "LoginItem.h"

#include "ChannelArgs.h"
#include "HostLog.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

LoginItem::LoginItem(QString executablePath, QString autostartDir)
    : m_executable(std::move(executablePath)), m_dir(std::move(autostartDir)) {
    if (m_dir.isEmpty()) {
        QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
        // The XDG base directory rules have relative paths ignored, so such a value is treated
        // like an unset one.
        if (config.isEmpty() || !QDir::isAbsolutePath(config))
            config = QDir::homePath() + QStringLiteral("/.config");
        m_dir = config + QStringLiteral("/autostart");
    }
}

QString LoginItem::filePath() const {
    return m_dir + QLatin1Char('/') + kFileName;
}

bool LoginItem::isEnabled() const {
    // Presence alone decides; the content is not read.
    return QFile::exists(filePath());
}

bool LoginItem::setEnabled(bool enabled) {
    // Switching off what is already off counts as success.
    if (!enabled)
        return !QFile::exists(filePath()) || QFile::remove(filePath());
    if (!QDir().mkpath(m_dir))
        return false;
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failure leaves an
    // earlier entry intact. commit also reports a failed write, which is why the result of write
    // is not looked at.
    QSaveFile file(filePath());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(desktopEntry(m_executable).toUtf8());
    return file.commit();
}

QString LoginItem::execValue(const QString& path) {
    // Inside double quotes ", `, $ and \ take a backslash; the string escape then doubles every
    // backslash once more, and % is doubled for the field codes.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // The original path is tested here. A percent sign is not among the reserved characters, so
    // "/opt/50%/app" stays unquoted and becomes "/opt/50%%/app".
    bool needsQuotes = false;
    for (const QChar c : path)
        needsQuotes = needsQuotes || reserved.contains(c);
    QString value = path;
    value.replace(QLatin1Char('%'), QStringLiteral("%%"));
    if (!needsQuotes)
        return value;
    QString quoted;
    for (const QChar c : value) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    // The order matters. Doubling must come after the loop, so that the backslashes added there
    // are doubled too, and before the next replacements, whose own backslashes must stay single.
    // The path /a b$c becomes /a b\$c in the loop and "/a b\\$c" in the end; a backslash in the
    // path ends up as four.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    quoted.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    quoted.replace(QLatin1Char('\t'), QStringLiteral("\\t"));
    quoted.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString LoginItem::desktopEntry(const QString& executablePath) {
    // The entry names the current executable, so switching on again after the program has moved
    // updates the path.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Telvo\n"
                          "Exec=%1\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(execValue(executablePath));
}

void LoginItem::handle(const MethodCall& call, MethodChannel::ReplyFn reply) {
    if (call.method == QLatin1String("launchAtStartupIsEnabled")) {
        reply(MethodResponse::success(isEnabled()));
        return;
    }
    if (call.method == QLatin1String("launchAtStartupSetEnabled")) {
        // Arguments that are not a map, or that lack a boolean value, leave the file alone and
        // still get the success reply below.
        if (const auto args = ChannelArgs::map(call.arguments)) {
            const QVariant value = args->value(QStringLiteral("setEnabledValue"));
            // Only a truth value changes anything.
            if (value.metaType().id() == QMetaType::Bool && !setEnabled(value.toBool())) {
                hostLog(QStringLiteral("[LoginItem] cannot change %1").arg(filePath()));
                // The caller's cache must not claim a change that did not happen.
                reply(MethodResponse::error(QStringLiteral("login_item_failed"),
                                            QStringLiteral("cannot change the autostart entry")));
                return;
            }
        }
        reply(MethodResponse::success());
        return;
    }
    reply(MethodResponse::notImplemented());
}
