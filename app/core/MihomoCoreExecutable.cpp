// Which core executable a start uses, and whether the file is a plausible core for this machine.
#include "core/MihomoCoreService.h"

#include "base/AppLog.h"
#include "base/AppPaths.h"
#include "base/Async.h"
#include "platform/CorePlatform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QtEndian>

#include <sys/utsname.h>

namespace {
constexpr qint64 minimumCoreSize = 1048576;

void log(const QString& line) {
    appLog(QStringLiteral("[MihomoCoreService] ") + line);
}

QString hex(quint32 value) {
    return QStringLiteral("0x") + QString::number(value, 16);
}

quint32 be32(const QByteArray& b, int at) {
    return qFromBigEndian<quint32>(b.constData() + at);
}
quint32 le32(const QByteArray& b, int at) {
    return qFromLittleEndian<quint32>(b.constData() + at);
}
quint16 le16(const QByteArray& b, int at) {
    return qFromLittleEndian<quint16>(b.constData() + at);
}
quint16 be16(const QByteArray& b, int at) {
    return qFromBigEndian<quint16>(b.constData() + at);
}

QString machoArch(quint32 cputype) {
    static const QHash<quint32, QString> names = {
        {7, "386"}, {16777223, "amd64"}, {12, "arm"}, {16777228, "arm64"}};
    return names.value(cputype);
}

QString elfArch(quint16 machine) {
    static const QHash<quint16, QString> names = {{3, "386"}, {62, "amd64"}, {40, "arm"}, {183, "arm64"}};
    return names.value(machine);
}

QString peArch(quint16 machine) {
    static const QHash<quint16, QString> names = {
        {332, "386"}, {34404, "amd64"}, {43620, "arm64"}, {452, "arm"}};
    return names.value(machine);
}

QString headerFormat(const QByteArray& h) {
    if (h.size() >= 2 && h.startsWith("MZ"))
        return QStringLiteral("pe");
    if (h.size() >= 4 && h.startsWith("\x7f"
                                      "ELF"))
        return QStringLiteral("elf");
    if (h.size() < 4)
        return QStringLiteral("unknown");
    static const QList<QByteArray> machoMagics = {"\xca\xfe\xba\xbe", "\xca\xfe\xba\xbf", "\xfe\xed\xfa\xce",
                                                  "\xfe\xed\xfa\xcf", "\xce\xfa\xed\xfe", "\xcf\xfa\xed\xfe"};
    for (const QByteArray& magic : machoMagics) {
        if (h.startsWith(magic))
            return QStringLiteral("macho");
    }
    return QStringLiteral("unknown");
}

std::optional<QString> checkMacho(const QByteArray& h, const QString& arch) {
    if (h.size() < 8)
        return QStringLiteral("file too small for Mach-O header");
    const bool fat32 = h.startsWith("\xca\xfe\xba\xbe");
    const bool fat64 = h.startsWith("\xca\xfe\xba\xbf");
    if (fat32 || fat64) {
        const int entrySize = fat32 ? 20 : 32;
        const quint32 count = be32(h, 4);
        if (count == 0 || count > 16)
            return QStringLiteral("implausible fat arch count: %1").arg(count);
        for (quint32 i = 0; i < count; ++i) {
            const int at = 8 + int(i) * entrySize;
            if (at + entrySize > h.size())
                return QStringLiteral("fat header truncated");
            if (machoArch(be32(h, at)) == arch)
                return std::nullopt;
        }
        return QStringLiteral("Mach-O fat arch mismatch: expected %1").arg(arch);
    }
    bool bigEndian = false;
    if (h.startsWith("\xfe\xed\xfa\xce") || h.startsWith("\xfe\xed\xfa\xcf"))
        bigEndian = true;
    else if (!h.startsWith("\xce\xfa\xed\xfe") && !h.startsWith("\xcf\xfa\xed\xfe"))
        return QStringLiteral("not a Mach-O: magic = ") + hex(le32(h, 0));
    const quint32 cputype = bigEndian ? be32(h, 4) : le32(h, 4);
    const QString actual = machoArch(cputype);
    if (actual.isEmpty())
        return QStringLiteral("unknown Mach-O cputype: ") + hex(cputype);
    if (actual != arch)
        return QStringLiteral("Mach-O arch mismatch: actual=%1, expected=%2").arg(actual, arch);
    return std::nullopt;
}

std::optional<QString> checkElf(const QByteArray& h, const QString& arch) {
    if (h.size() < 20)
        return QStringLiteral("file too small for ELF header");
    if (!h.startsWith("\x7f"
                      "ELF"))
        return QStringLiteral("not an ELF");
    const int data = quint8(h.at(5));
    if (data != 1 && data != 2)
        return QStringLiteral("invalid ELF ei_data: %1").arg(data);
    const quint16 machine = data == 1 ? le16(h, 18) : be16(h, 18);
    const QString actual = elfArch(machine);
    if (actual.isEmpty())
        return QStringLiteral("unknown ELF e_machine: ") + hex(machine);
    if (actual != arch)
        return QStringLiteral("ELF machine mismatch: actual=%1, expected=%2").arg(actual, arch);
    return std::nullopt;
}

std::optional<QString> checkPe(const QByteArray& h, const QString& arch) {
    if (h.size() < 64)
        return QStringLiteral("file too small for DOS header");
    const quint32 o = le32(h, 60);
    if (qint64(h.size()) < qint64(o) + 24)
        return QStringLiteral("PE header offset out of range: %1").arg(o);
    const quint32 signature = le32(h, int(o));
    if (signature != 0x4550)
        return QStringLiteral("not a PE: signature = ") + hex(signature);
    const quint16 machine = le16(h, int(o) + 4);
    const QString machineHex = QString::number(machine, 16).toUpper().rightJustified(4, QLatin1Char('0'));
    const QString actual = peArch(machine);
    if (actual.isEmpty())
        return QStringLiteral("unknown PE machine: 0x") + machineHex;
    if (actual != arch)
        return QStringLiteral("PE machine mismatch: actual=%1 (0x%2), expected=%3")
            .arg(actual, machineHex, arch);
    if (qint64(h.size()) >= qint64(o) + 74) {
        const quint16 major = le16(h, int(o) + 72);
        if (major > 10)
            return QStringLiteral("PE MajorSubsystemVersion=%1 > 10").arg(major);
    }
    return std::nullopt;
}
} // namespace

QString MihomoCoreService::archFromMachine(const QString& machine) {
    const QString m = machine.trimmed();
    return (m == QLatin1String("arm64") || m == QLatin1String("aarch64")) ? QStringLiteral("arm64")
                                                                          : QStringLiteral("amd64");
}

QString MihomoCoreService::machineArch() {
    // The machine name "uname -m" prints, read without a child process.
    utsname info{};
    if (::uname(&info) != 0)
        return QStringLiteral("amd64");
    return archFromMachine(QString::fromLatin1(info.machine));
}

QString MihomoCoreService::coreFileName() {
    return QStringLiteral("OrvaneCore_") + machineArch();
}

QString MihomoCoreService::shippedCorePath() {
    return CorePlatform::instance()->shippedCorePath(coreFileName());
}

QString MihomoCoreService::installedCorePath(const QString& fileName) {
    return CorePlatform::instance()->installedCoreDir() + QLatin1Char('/') + fileName;
}

std::optional<QString> MihomoCoreService::validateCoreHeader(const QByteArray& header,
                                                             const QString& expectedOs, const QString& arch) {
    static const QHash<QString, QString> formats = {{"windows", "pe"}, {"darwin", "macho"}, {"linux", "elf"}};
    const QString expected = formats.value(expectedOs);
    if (expected.isEmpty())
        return QStringLiteral("unknown expected OS: ") + expectedOs;
    const QString format = headerFormat(header);
    if (format != expected)
        return QStringLiteral("format mismatch: file is %1, expected %2 for %3")
            .arg(format, expected, expectedOs);
    if (format == QLatin1String("macho"))
        return checkMacho(header, arch);
    if (format == QLatin1String("elf"))
        return checkElf(header, arch);
    if (format == QLatin1String("pe"))
        return checkPe(header, arch);
    return QStringLiteral("unhandled format: ") + format;
}

QCoro::Task<std::optional<QString>> MihomoCoreService::validateCoreExecutable(QString path, QString arch) {
    const QFileInfo info(path);
    if (!info.exists())
        co_return QStringLiteral("file not found: ") + path;
    if (info.size() < minimumCoreSize)
        co_return QStringLiteral("file too small: %1 bytes (min %2)").arg(info.size()).arg(minimumCoreSize);
    QByteArray header;
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            co_return QStringLiteral("cannot read: ") + path;
        header = file.read(512);
    }
    co_return validateCoreHeader(header, CorePlatform::instance()->expectedOs(), arch);
}

std::optional<QString> MihomoCoreService::versionFromOutput(const QString& output) {
    // The real core prints "v1.19.2"; a bare "1.19.2" is accepted as well. The version is the
    // three numbers, so both forms compare equal.
    static const QRegularExpression pattern(QStringLiteral("(?<![\\w.])v?(\\d+\\.\\d+\\.\\d+)\\b"));
    const auto match = pattern.match(output.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

QCoro::Task<std::optional<QString>> MihomoCoreService::readCoreVersion(QString path) {
    const QStringList args = {QStringLiteral("-v")};
    const ToolResult r = co_await ToolRunner::instance()->run(path, args, 10000);
    if (!r.started || r.timedOut)
        co_return std::nullopt;
    const QString out = QString::fromUtf8(r.stdoutData).trimmed();
    if (out.isEmpty())
        co_return std::nullopt;
    co_return versionFromOutput(out);
}

QCoro::Task<bool> MihomoCoreService::hasSetuidRoot(QString path) {
    CorePlatform* platform = CorePlatform::instance();
    const ToolResult r =
        co_await ToolRunner::instance()->run(platform->statProgram(), platform->statArguments(path), 10000);
    if (!r.ok())
        co_return false;
    co_return platform->statShowsSetuidRoot(QString::fromUtf8(r.stdoutData).trimmed());
}

QCoro::Task<bool> MihomoCoreService::isInstalledCoreUsable(QString shippedPath, QString installedPath) {
    if (!QFileInfo::exists(installedPath))
        co_return false;
    const bool setuid = co_await hasSetuidRoot(installedPath);
    if (!setuid)
        co_return false;
    const std::optional<QString> installed = co_await readCoreVersion(installedPath);
    const std::optional<QString> shipped = co_await readCoreVersion(shippedPath);
    co_return installed&& shipped&&* installed == *shipped;
}

QCoro::Task<std::optional<QString>> MihomoCoreService::findUsableInstalledCore(QString shippedPath,
                                                                               QString fileName) {
    const QString installed = installedCorePath(fileName);
    if (co_await isInstalledCoreUsable(shippedPath, installed))
        co_return installed;
    co_return std::nullopt;
}

QCoro::Task<> MihomoCoreService::removeOldUserCores() {
    const QString dir = AppPaths::supportDir() + QStringLiteral("/cores");
    if (!QFileInfo(dir).isDir())
        co_return;
    if (QDir(dir).removeRecursively())
        log(QStringLiteral("🗑️ 已清理旧 user core 目录: ") + dir);
    else
        log(QStringLiteral("清理旧 user core 失败 (忽略): cannot remove ") + dir);
}

QCoro::Task<QString> MihomoCoreService::resolveCorePath() {
    const QString shipped = shippedCorePath();
    const QString arch = machineArch();
    if (!QFileInfo::exists(shipped))
        throw std::runtime_error((QStringLiteral("bundled mihomo 核心不存在: ") + shipped).toStdString());
    if (const auto why = co_await validateCoreExecutable(shipped, arch))
        throw std::runtime_error(
            QStringLiteral("bundled mihomo 核心校验失败: %1 (%2)").arg(shipped, *why).toStdString());
    startDetached(QStringLiteral("[MihomoCoreService] 清理旧 user core 失败 (忽略): "),
                  []() -> QCoro::Task<> { co_await removeOldUserCores(); });
    if (const auto installed = co_await findUsableInstalledCore(shipped, coreFileName())) {
        log(QStringLiteral("核心解析决策: useInstalled (arch=%1, path=%2)").arg(arch, *installed));
        co_return *installed;
    }
    log(QStringLiteral("核心解析决策: useBundled (arch=%1)").arg(arch));
    co_return shipped;
}
