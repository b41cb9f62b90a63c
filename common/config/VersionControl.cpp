/*
 * Keeps one process-wide program version behind a mutex, with the pure parse, format and compare
 * helpers it relies on. Start-up sets the file version and the held version together;
 * SetVersionText and IsMainVersionNewerThan later replace only the held one from text, and every
 * comparison reads the held one under the lock. A text that fails to parse is shown to the user
 * once, tracked in a set guarded by the same mutex.
 */
#include "common/config/VersionControl.h"

#include "common/config/ProgramContext.h"
#include "common/config/TolvaIniFile.h"
#include "platform/base/FormatSettings.h"
#include "platform/base/VersionInfo.h"

#include <mutex>
#include <set>

namespace tolva::config {
namespace {

// file keeps the start-up version for FileVersion(); held is the value that Get() and the
// comparisons use.
struct HeldVersion {
    std::mutex mutex;
    VersionParts file;
    VersionParts held;
    // A bad ini value is asked about at every marker transaction; tell the operator once per text.
    std::set<std::string> reported;
};

HeldVersion& state() {
    static HeldVersion instance;
    return instance;
}

void reportParseFailure(std::string_view text) {
    {
        std::lock_guard lock(state().mutex);
        // emplace yields false for a text already in the set, so a repeated bad text returns
        // without a second notice; notifyUser then runs after the lock is released.
        if (!state().reported.emplace(text).second) return;
    }
    notifyUser("Unable to decipher version from " + std::string(text));
}

std::optional<VersionParts> parseOrReport(std::string_view text) {
    auto parsed = parseVersionText(text);
    if (!parsed) reportParseFailure(text);
    return parsed;
}

}  // namespace

std::string ReplaceAll(std::string_view source, std::string_view oldPattern, std::string_view newPattern) {
    if (oldPattern.empty()) return std::string(source);
    std::string out;
    std::size_t from = 0;
    // from moves past each match, so inserted text is never searched again: ReplaceAll("a.b.c",
    // ".", "_") gives "a_b_c" in two rounds.
    for (auto at = source.find(oldPattern); at != std::string_view::npos; at = source.find(oldPattern, from)) {
        out.append(source, from, at - from);
        out.append(newPattern);
        from = at + oldPattern.size();
    }
    out.append(source, from);
    return out;
}

std::optional<VersionParts> parseVersionText(std::string_view text) {
    // Dots become underscores so both separators split alike; mixed text such as "3.76_4.512" also
    // parses.
    const std::string normalized = ReplaceAll(text, ".", "_");
    std::string_view rest = normalized;
    int parts[4];
    for (int i = 0; i < 4; ++i) {
        std::string_view piece = rest;
        if (i < 3) {
            const auto sep = rest.find('_');
            if (sep == std::string_view::npos) return std::nullopt;
            piece = rest.substr(0, sep);
            rest.remove_prefix(sep + 1);
        }
        // The fourth part is the whole rest, so a fifth part stays attached and fails here.
        if (!base::TryStrToInt(piece, parts[i])) return std::nullopt;
    }
    return VersionParts{parts[0], parts[1], parts[2], parts[3]};
}

std::string versionText(const VersionParts& v) {
    return std::to_string(v.Major) + "." + std::to_string(v.Minor) + "." + std::to_string(v.Release) + "." +
           std::to_string(v.Build);
}

// Parts are compared most significant first: {3,76,4,512} against {3,75,9,999} is decided at Minor
// (76 > 75), so the result is true.
bool isNewer(const VersionParts& v, const VersionParts& than) {
    if (v.Major != than.Major) return v.Major > than.Major;
    if (v.Minor != than.Minor) return v.Minor > than.Minor;
    if (v.Release != than.Release) return v.Release > than.Release;
    return v.Build > than.Build;
}

void TVersion_Control::InitFileVersion(const VersionParts& fileVersion) {
    std::lock_guard lock(state().mutex);
    state().file = fileVersion;
    state().held = fileVersion;
}

// Without version info the parts stay at their zero defaults, and both file and held become
// 0.0.0.0.
void TVersion_Control::InitFromRunningProgram() {
    VersionParts parts;
    if (const auto& info = base::runningProgramVersionInfo()) {
        const auto& v = info->FileVersion;
        parts = {v.Major, v.Minor, v.Release, v.Build};
    }
    InitFileVersion(parts);
}

VersionParts TVersion_Control::FileVersion() {
    std::lock_guard lock(state().mutex);
    return state().file;
}

std::string TVersion_Control::FileVersionText() { return versionText(FileVersion()); }

VersionParts TVersion_Control::Get() {
    std::lock_guard lock(state().mutex);
    return state().held;
}

int TVersion_Control::GetMajor() { return Get().Major; }
int TVersion_Control::GetMinor() { return Get().Minor; }
int TVersion_Control::GetRelease() { return Get().Release; }
int TVersion_Control::GetBuild() { return Get().Build; }
std::string TVersion_Control::GetVersionText() { return versionText(Get()); }

void TVersion_Control::SetVersionText(std::string_view text) {
    // The parse runs outside the lock; the lock is taken only to store a successful result.
    if (auto parsed = parseOrReport(text)) {
        std::lock_guard lock(state().mutex);
        state().held = *parsed;
    }
}

bool TVersion_Control::IsNewerThanText(std::string_view text) {
    const auto parsed = parseOrReport(text);
    // An unparsable text yields false, after being reported.
    return parsed && isNewer(Get(), *parsed);
}

bool TVersion_Control::IsNewerThan(int major, int minor, int release, int build) {
    return isNewer(Get(), VersionParts{major, minor, release, build});
}

bool TVersion_Control::IsMainVersionNewerThan(int major, int minor, int release, int build) {
    // Except in a program whose path contains "tolva_med", the held version is first replaced by
    // the ini's ProgramVersion, so the comparison uses the installation's version.
    if (programFile().string().find("tolva_med") == std::string::npos)
        SetVersionText(TTolvaIniFile::GetProgramVersion());
    return IsNewerThan(major, minor, release, build);
}

void TVersion_Control::ResetReportedFailures() {
    std::lock_guard lock(state().mutex);
    state().reported.clear();
}

}  // namespace tolva::config
