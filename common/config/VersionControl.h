#pragma once
// The process-wide program version: at start-up the running file's version, later (for the marker
// gate) the product version recorded in the product ini. Parsing, comparing and formatting are pure
// functions below; TVersion_Control keeps the one held value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolva::config {

struct VersionParts {
    std::int32_t Major = 0;
    std::int32_t Minor = 0;
    std::int32_t Release = 0;
    std::int32_t Build = 0;
    friend bool operator==(const VersionParts&, const VersionParts&) = default;
};

// "3.76.4.512" and "3_76_4_512" both give 3, 76, 4, 512. Exactly four integers; anything else
// (fewer or more parts, an empty part, letters) gives nothing.
std::optional<VersionParts> parseVersionText(std::string_view text);
std::string versionText(const VersionParts& version);
// Part by part as signed integers; equal versions are not newer.
bool isNewer(const VersionParts& version, const VersionParts& than);

// Replaces each occurrence of oldPattern (case-sensitive, left to right, replaced text not searched
// again). An empty oldPattern leaves the source unchanged.
std::string ReplaceAll(std::string_view source, std::string_view oldPattern, std::string_view newPattern);

// Thread affinity: GUI thread (the held value is guarded all the same, worker threads may ask).
class TVersion_Control {
public:
    TVersion_Control() = delete;

    // The running program's file version; start-up sets it, the held version starts from it.
    static void InitFileVersion(const VersionParts& fileVersion);
    // The version block of the running executable; all parts 0 for a file without one.
    static void InitFromRunningProgram();
    static VersionParts FileVersion();
    static std::string FileVersionText();

    static int GetMajor();
    static int GetMinor();
    static int GetRelease();
    static int GetBuild();
    static VersionParts Get();
    static std::string GetVersionText();

    // An unparsable text leaves the held version wholly unchanged and reports the failure.
    static void SetVersionText(std::string_view versionText);
    static bool IsNewerThanText(std::string_view versionText);
    static bool IsNewerThan(int major, int minor, int release, int build);
    // Unless the program's path contains "tolva_med", the held version first becomes the product
    // ini's ProgramVersion (loading the ini on first use).
    static bool IsMainVersionNewerThan(int major, int minor, int release, int build);

    // Tests: forget the texts already reported.
    static void ResetReportedFailures();
};

}  // namespace tolva::config
