#pragma once

#include <QString>
#include <cstdint>
#include <vector>

namespace korvan {

// One entry of the adapter list. The sampler only needs the interface index
// it hands on to GetIfEntry.
struct IpAdapterInfo {
    std::uint32_t ComboIndex = 0;
};

// One interface row: dwIndex goes in, the name and the received-octet counter
// come out. dwInOctets is an unsigned 32-bit counter that wraps.
struct MibIfRow {
    std::uint32_t dwIndex = 0;
    QString wszName;
    std::uint32_t dwInOctets = 0;
};

// Per-adapter receive counters (the IP Helper's adapter list and interface
// rows). Linux: /sys/class/net. Every call returns a 32-bit code, 0 on
// success, with the same meanings as on Windows.
class IpHelper {
public:
    // Returned codes.
    static constexpr std::uint32_t kNoError = 0;
    static constexpr std::uint32_t kErrorInvalidData = 13;
    static constexpr std::uint32_t kErrorInvalidParameter = 87;
    static constexpr std::uint32_t kErrorBufferOverflow = 111;
    static constexpr std::uint32_t kErrorNoData = 232;
    static constexpr std::uint32_t kErrorNotFound = 1168;

    // What one adapter entry occupies in the caller's buffer; the sizes the
    // adapter list asks for are counted in these.
    static constexpr std::uint32_t kAdapterInfoBytes = 640;

    virtual ~IpHelper() = default;

    // Fills buffer with the adapter list when sizeBytes is large enough for
    // it. When it is not, returns kErrorBufferOverflow and sets sizeBytes to
    // what is needed; with no adapter at all, returns kErrorNoData.
    virtual std::uint32_t GetAdaptersInfo(std::vector<IpAdapterInfo>& buffer,
                                          std::uint32_t& sizeBytes) = 0;

    // Fills the row of the interface whose index is preset in row.dwIndex.
    virtual std::uint32_t GetIfEntry(MibIfRow& row) = 0;
};

} // namespace korvan
