#pragma once
// Report files in shared folders: made only under a name that nothing holds yet, so a planted
// symbolic link (dangling or not) is never followed and no earlier report is replaced.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolva::base {

// Creates `file` (`mode` before the umask; 0600 for reports) and writes `bytes`; a termination
// signal waits until the file is complete. False with the reason in `error` when the name is taken
// or the write fails; a file that could not be written completely is removed again.
bool writeNewFile(const std::filesystem::path& file, std::string_view bytes, std::string& error,
                  unsigned mode = 0600);
// The same for the entry `name` of the folder open as `folder` (a descriptor), so that the file is
// made in the folder that was checked, whatever its path names by then.
bool writeNewFileAt(int folder, const std::string& name, std::string_view bytes, std::string& error,
                    unsigned mode = 0600);

// A folder of this user's own, for reports and logs that must not go to a place other users share:
// `base`/`relative`, its missing components below `base` made (mode 0700). Refused (nullopt,
// `error` says why, English, for the log) unless no other user can have planted or can change
// anything on the way: every folder on the path is owned by the superuser or by this user and
// writable by nobody else (a sticky folder such as /tmp may be: what lies on the path in it is then
// owned by the superuser or this user), every symbolic link on the way is owned by one of them, and
// the folder itself is this user's real directory. Its mode is set to 0700 through its handle, never
// through a path. Names below the folder can then be used as they are: only this user can change it.
// `relative` holds no "..".
std::optional<std::filesystem::path> makePrivateFolder(const std::filesystem::path& base,
                                                       const std::filesystem::path& relative, std::string& error);

}  // namespace tolva::base
