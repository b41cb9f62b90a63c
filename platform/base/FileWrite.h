#pragma once
// Report files in shared folders: made only under a name that nothing holds yet, so a planted
// symbolic link (dangling or not) is never followed and no earlier report is replaced.
#include <filesystem>
#include <string>
#include <string_view>

namespace tolva::base {

// Creates `file` (`mode` before the umask; 0600 for reports) and writes `bytes`; a termination
// signal waits until the file is complete. False with the reason in `error` when the name is taken
// or the write fails; a file that could not be written completely is removed again.
bool writeNewFile(const std::filesystem::path& file, std::string_view bytes, std::string& error,
                  unsigned mode = 0600);

}  // namespace tolva::base
