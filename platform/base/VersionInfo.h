#pragma once
// Version information of our own programs, written into each executable at build time
// (cmake/TolvaVersion.cmake, tolva_add_version_info) and read back from any file. It carries what a
// Windows version resource holds: the fixed four-part file and product versions, the file flags, one
// translation (language and code page) and the string table (CompanyName, FileDescription,
// FileVersion, InternalName, LegalCopyright, OriginalFilename, ProductName, ProductVersion,
// Comments). A file without the block is a file without version information.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolva::base {

struct VersionNumber {
    std::uint16_t Major = 0, Minor = 0, Release = 0, Build = 0;

    // "4.0.0.12"
    std::string text() const;
    friend constexpr bool operator==(const VersionNumber&, const VersionNumber&) = default;
};

// Bits of VersionInfo::FileFlags, as in a Windows version resource.
enum VersionFileFlag : std::uint32_t {
    vffDebug = 1,
    vffPreRelease = 2,
    vffPatched = 4,
    vffPrivateBuild = 8,
    vffInfoInferred = 16,
    vffSpecialBuild = 32,
};

struct VersionInfo {
    VersionNumber FileVersion;
    VersionNumber ProductVersion;
    std::uint32_t FileFlags = 0;
    std::uint16_t Language = 0;  // e.g. 0x0407 German
    std::uint16_t CodePage = 0;  // e.g. 1252
    std::vector<std::pair<std::string, std::string>> Strings;  // in stored order

    // The value of a string-table key, matched without regard to case.
    std::optional<std::string> value(std::string_view key) const;
    // The string-table block name: language and code page as lower-case hexadecimal, "040704e4".
    std::string translationBlock() const;
};

// nullopt for a missing or unreadable file, a file without the block, or a block that is cut off or
// malformed; never reads past the end of the file.
std::optional<VersionInfo> readVersionInfo(const std::filesystem::path& file);

// The block of the running executable; read once per process.
const std::optional<VersionInfo>& runningProgramVersionInfo();

}  // namespace tolva::base
