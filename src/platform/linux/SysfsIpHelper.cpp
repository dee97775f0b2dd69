/*
 * Answers a two-step adapter query from a directory that holds one folder per network interface.
 * GetAdaptersInfo collects the kernel indexes, or reports the size needed when the caller's is too
 * small; GetIfEntry then takes one index and reads the folders again to fill in a byte counter and
 * a row name. The row name comes from a GUID that depends on the permanent hardware address, which
 * is asked of the kernel by ioctl, not read from the directory. Only the directory path is kept
 * between calls.
 */
#include "platform/linux/SysfsIpHelper.h"

#include "core/InterfaceGuid.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cstring>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korvan {

namespace {

QString entryPathIn(const QString& dir, const QString& interfaceName, const char* leaf) {
    return dir + QLatin1Char('/') + interfaceName + QLatin1Char('/') + QLatin1String(leaf);
}

// Callers chain a number conversion that writes the same flag again, so its final value tells
// whether a number came out. A file that cannot be opened gives empty bytes, which fail to convert
// as well.
QByteArray readSmallFile(const QString& path, bool* ok) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *ok = false;
        return {};
    }
    *ok = true;
    return f.read(256).trimmed();
}

// Lower-case colon form; empty for all zeros or all ones, which drivers
// report when they have no address (NetworkManager takes them as none too).
QString macText(const unsigned char* bytes, int length) {
    QStringList parts;
    // Both flags start true, so a length of 0 also ends as the empty string.
    bool allZero = true, allOnes = true;
    for (int i = 0; i < length; ++i) {
        parts << QStringLiteral("%1").arg(bytes[i], 2, 16, QLatin1Char('0'));
        allZero = allZero && bytes[i] == 0;
        allOnes = allOnes && bytes[i] == 0xff;
    }
    return allZero || allOnes ? QString() : parts.join(QLatin1Char(':'));
}

// The kernel's permanent hardware address (ETHTOOL_GPERMADDR), empty when the
// driver has none or the interface is unknown here.
QString kernelPermanentAddress(const QString& interfaceName) {
    const QByteArray name = interfaceName.toLocal8Bit();
    // IFNAMSIZ counts the terminating zero, so the longest name that fits has IFNAMSIZ - 1 bytes;
    // this also keeps the copy below inside ifr_name.
    if (name.isEmpty() || name.size() >= IFNAMSIZ)
        return {};
    // The socket is only a handle for the ioctl; nothing is sent through it.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    // The request is the header followed by room for the address.
    constexpr std::uint32_t kMaxAddrLen = 32;
    alignas(ethtool_perm_addr) unsigned char request[sizeof(ethtool_perm_addr) + kMaxAddrLen] = {};
    auto* head = reinterpret_cast<ethtool_perm_addr*>(request);
    head->cmd = ETHTOOL_GPERMADDR;
    head->size = kMaxAddrLen;
    ifreq ifr{};
    std::memcpy(ifr.ifr_name, name.constData(), static_cast<size_t>(name.size()));
    ifr.ifr_data = reinterpret_cast<char*>(request);
    const int rc = ::ioctl(fd, SIOCETHTOOL, &ifr);
    ::close(fd);
    // On return size holds the address's length, 6 for Ethernet, in place of the room offered. A
    // value above that room would make macText read past the request.
    if (rc != 0 || head->size > kMaxAddrLen)
        return {};
    return macText(request + sizeof(ethtool_perm_addr), static_cast<int>(head->size));
}

} // namespace

QString SysfsIpHelper::PermanentAddress(const QString& interfaceName) const {
    return kernelPermanentAddress(interfaceName);
}

QString SysfsIpHelper::InterfaceRowName(const QString& interfaceName) const {
    return QStringLiteral("\\DEVICE\\TCPIP_") +
           guidText(interfaceGuidFor(PermanentAddress(interfaceName), interfaceName));
}

std::uint32_t SysfsIpHelper::GetAdaptersInfo(std::vector<IpAdapterInfo>& buffer,
                                             std::uint32_t& sizeBytes) {
    std::vector<IpAdapterInfo> found;
    const QStringList names =
        QDir(dir_).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    for (const QString& name : names) {
        bool ok = false;
        const uint index = readSmallFile(entryPathIn(dir_, name, "ifindex"), &ok).toUInt(&ok);
        if (ok && index != 0)
            found.push_back(IpAdapterInfo{index});
    }
    if (found.empty())
        return kErrorNoData;
    // The folders come sorted by name; callers get them by index, so eth0 with 3 and lo with 1 are
    // listed as 1, 3.
    std::sort(found.begin(), found.end(), [](const IpAdapterInfo& a, const IpAdapterInfo& b) {
        return a.ComboIndex < b.ComboIndex;
    });
    const std::uint32_t needed = static_cast<std::uint32_t>(found.size()) * kAdapterInfoBytes;
    // The buffer stays untouched here. The caller retries with the size stored, and may be told a
    // larger one if interfaces were added meanwhile.
    if (sizeBytes < needed) {
        sizeBytes = needed;
        return kErrorBufferOverflow;
    }
    buffer = std::move(found);
    return kNoError;
}

// dwIndex is the input; the other fields are written only once the counter has been read, so a
// failed call leaves the row as it was.
std::uint32_t SysfsIpHelper::GetIfEntry(MibIfRow& row) {
    // The row is looked up afresh: an interface may have gone since the list
    // was read, and its index is not reused while we look.
    const QStringList names =
        QDir(dir_).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    for (const QString& name : names) {
        bool ok = false;
        const uint index = readSmallFile(entryPathIn(dir_, name, "ifindex"), &ok).toUInt(&ok);
        if (!ok || index != row.dwIndex)
            continue;
        const qulonglong rx =
            readSmallFile(entryPathIn(dir_, name, "statistics/rx_bytes"), &ok).toULongLong(&ok);
        if (!ok)
            return kErrorInvalidData;
        // A total of 4294967301 bytes is stored as 5. Subtracting two readings as unsigned 32-bit
        // numbers stays right across one wrap.
        row.dwInOctets = static_cast<std::uint32_t>(rx & 0xFFFFFFFFull);
        row.wszName = InterfaceRowName(name);
        return kNoError;
    }
    return kErrorNotFound;
}

} // namespace korvan
