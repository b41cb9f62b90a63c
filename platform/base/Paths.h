#pragma once
// The running program's location, case-insensitive name look-up for files that Windows found in any
// spelling ("Tarvex.ini" / "Tarvex.Ini"), and the host folders that stand in for the fixed Windows
// folders (c:\temp\Log, C:\Temp\SingleExecution).
#include <filesystem>
#include <optional>
#include <string_view>

namespace tolva::base {

// The resolved path of the running executable (what Windows' ParamStr(0) gives), from
// /proc/self/exe; empty if the link cannot be read.
std::filesystem::path programPath();
// The folder of programPath().
std::filesystem::path programDir();

// True when two file names are equal apart from letter case (ASCII and Windows-1252 letters).
bool sameFileName(std::string_view a, std::string_view b) noexcept;

// The entry `name` of `dir`: the exact name if it exists, else the first entry (by sorted name, so
// the answer does not depend on directory order) whose name equals `name` apart from case. nullopt
// when there is none or `dir` cannot be listed. Files and folders alike.
std::optional<std::filesystem::path> findFileCaseInsensitive(const std::filesystem::path& dir,
                                                             std::string_view name);

// Root of the folders that stand in for c:\temp: the environment variable TOLVA_TEMP_DIR when set
// and not empty, else the host's temp directory. Other users share these folders: nothing is made
// or written there by path (a planted link would be followed); logs and reports go to the user's
// own folder (TSystemSettings::ownFolder, makePrivateFolder in FileWrite.h).
std::filesystem::path tempRoot();
// <tempRoot>/Log (c:\temp\Log) and <tempRoot>/SingleExecution (C:\Temp\SingleExecution). Not created.
std::filesystem::path tempLogDir();
std::filesystem::path singleExecutionDir();

}  // namespace tolva::base
