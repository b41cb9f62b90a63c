/*
 * Finds the running program and its folder, looks up a folder entry by name regardless of case,
 * and builds the temp folders from one root. The look-up tries the exact name first and lists the
 * folder only when that fails; the temp folders are only composed, never created.
 */
#include "platform/base/Paths.h"

#include <cstdlib>
#include <string>
#include <vector>
#include <algorithm>

#include "platform/base/StrUtils.h"

namespace tolva::base {

std::filesystem::path programPath() {
    std::error_code ec;
    // Any failure (no /proc, unreadable link) leaves ec set and yields an empty path.
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : path;
}

std::filesystem::path programDir() { return programPath().parent_path(); }

bool sameFileName(std::string_view a, std::string_view b) noexcept { return AnsiSameText(a, b); }

std::optional<std::filesystem::path> findFileCaseInsensitive(const std::filesystem::path& dir,
                                                             std::string_view name) {
    if (name.empty()) return std::nullopt;
    std::error_code ec;
    const auto exact = dir / std::filesystem::path(std::string(name));
    // symlink_status does not follow links, so a dangling link of the exact name still counts as
    // found.
    if (std::filesystem::exists(std::filesystem::symlink_status(exact, ec))) return exact;
    std::vector<std::string> matches;
    // A folder that cannot be listed leaves matches empty, which gives nullopt.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        if (sameFileName(entry, name)) matches.push_back(entry);
    }
    if (matches.empty()) return std::nullopt;
    // The byte-wise smallest name wins: with "Tarvex.INI" and "Tarvex.ini" both present,
    // "Tarvex.INI" is returned, since 'I' sorts before 'i'.
    return dir / *std::min_element(matches.begin(), matches.end());
}

std::filesystem::path tempRoot() {
    if (const char* env = std::getenv("TOLVA_TEMP_DIR"); env && *env) return env;
    std::error_code ec;
    auto path = std::filesystem::temp_directory_path(ec);
    // The fallback is used only when the host's temp directory cannot be found.
    return ec ? std::filesystem::path("/tmp") : path;
}

std::filesystem::path tempLogDir() { return tempRoot() / "Log"; }

std::filesystem::path singleExecutionDir() { return tempRoot() / "SingleExecution"; }

}  // namespace tolva::base
