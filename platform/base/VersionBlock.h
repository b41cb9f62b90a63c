#pragma once
// Layout of the version block that the build writes into each program (cmake/TolvaVersion.cmake),
// and the compile-time builder the generated source uses. The block can be found by scanning any
// file for the marker, so reading it needs no knowledge of the executable format.
//
// All numbers little-endian:
//   marker (16 bytes) | u32 payload length | payload
//   payload: u16 layout (1) | 4 x u16 file version | 4 x u16 product version | u32 file flags |
//            u16 language | u16 code page | u16 string count |
//            count x (u16 key length | key bytes | u16 value length | value bytes (UTF-8))
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tolva::base::versionblock {

inline constexpr std::size_t kMarkerSize = 16;
inline constexpr std::uint16_t kLayout = 1;
inline constexpr std::size_t kFixedPayloadSize = 2 + 8 + 8 + 4 + 2 + 2 + 2;
inline constexpr std::uint32_t kMaxPayload = 64 * 1024;

// The marker is kept XOR-ed with this mask everywhere except in the block itself, so that code
// which looks for blocks does not carry a second copy of the marker.
inline constexpr unsigned char kMarkerMask = 0x5A;
inline constexpr std::array<unsigned char, kMarkerSize> kMaskedMarker = {
    0x7F ^ 0x5A, 'T' ^ 0x5A, 'O' ^ 0x5A, 'L' ^ 0x5A, 'V' ^ 0x5A, 'A' ^ 0x5A,
    '-' ^ 0x5A,  'V' ^ 0x5A, 'E' ^ 0x5A, 'R' ^ 0x5A, 'I' ^ 0x5A, 'N' ^ 0x5A,
    'F' ^ 0x5A,  'O' ^ 0x5A, 0x00 ^ 0x5A, 0x01 ^ 0x5A};

struct Entry {
    std::string_view key;
    std::string_view value;
};

struct Fixed {
    std::array<std::uint16_t, 4> fileVersion;
    std::array<std::uint16_t, 4> productVersion;
    std::uint32_t fileFlags;
    std::uint16_t language;
    std::uint16_t codePage;
};

template <std::size_t Count>
constexpr std::size_t blockSize(const Entry (&entries)[Count]) {
    std::size_t size = kMarkerSize + 4 + kFixedPayloadSize;
    for (const Entry& e : entries) size += 4 + e.key.size() + e.value.size();
    return size;
}

template <std::size_t Size, std::size_t Count>
consteval std::array<unsigned char, Size> build(const Fixed& fixed, const Entry (&entries)[Count]) {
    static_assert(Count < 0x10000);
    std::array<unsigned char, Size> out{};
    std::size_t pos = 0;
    auto u8 = [&](unsigned v) { out[pos++] = static_cast<unsigned char>(v & 0xFF); };
    auto u16 = [&](unsigned v) {
        u8(v);
        u8(v >> 8);
    };
    auto u32 = [&](std::uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    auto text = [&](std::string_view s) {
        if (s.size() > 0xFFFF) throw "version text too long";
        u16(static_cast<unsigned>(s.size()));
        for (char c : s) u8(static_cast<unsigned char>(c));
    };
    for (unsigned char m : kMaskedMarker) u8(m ^ kMarkerMask);
    const std::size_t payload = Size - kMarkerSize - 4;
    if (payload > kMaxPayload) throw "version block too large";
    u32(static_cast<std::uint32_t>(payload));
    u16(kLayout);
    for (auto v : fixed.fileVersion) u16(v);
    for (auto v : fixed.productVersion) u16(v);
    u32(fixed.fileFlags);
    u16(fixed.language);
    u16(fixed.codePage);
    u16(static_cast<unsigned>(Count));
    for (const Entry& e : entries) {
        text(e.key);
        text(e.value);
    }
    if (pos != Size) throw "version block size mismatch";
    return out;
}

}  // namespace tolva::base::versionblock
