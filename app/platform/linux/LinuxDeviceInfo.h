#pragma once

#include "platform/DeviceInfo.h"

// The DMI product name stands in for the Mac model identifier.
class LinuxDeviceInfo : public DeviceInfo {
public:
    explicit LinuxDeviceInfo(QString productNameFile = QStringLiteral("/sys/class/dmi/id/product_name"))
        : m_file(std::move(productNameFile)) {}
    QString osName() const override { return QStringLiteral("Linux"); }
    QCoro::Task<QString> modelIdentifier() override;

private:
    QString m_file;
};
