/*
 * Reads the machine's model from a one-line text file, and reports an unreadable or blank file as
 * an exception rather than an empty model.
 */
#include "platform/linux/LinuxDeviceInfo.h"

#include <QFile>

#include <stdexcept>

QCoro::Task<QString> LinuxDeviceInfo::modelIdentifier() {
    QFile f(m_file);
    if (!f.open(QIODevice::ReadOnly)) {
        const QString error =
            QStringLiteral("cannot read ") + m_file + QStringLiteral(": ") + f.errorString();
        // Thrown inside a coroutine, so it reaches the caller when the task is awaited.
        throw std::runtime_error(error.toStdString());
    }
    const QString model = QString::fromUtf8(f.readAll()).trimmed();
    if (model.isEmpty()) {
        const QString error = QStringLiteral("empty product name in ") + m_file;
        throw std::runtime_error(error.toStdString());
    }
    co_return model;
}
