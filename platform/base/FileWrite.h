#pragma once
// Report files in shared folders: made only under a name that nothing holds yet, so a planted
// symbolic link (dangling or not) is never followed and no earlier report is replaced.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// An open folder: its descriptor (closed with the object) and the path it was reached by, which
// only names it in messages. Files are made in it through the descriptor (writeNewFileAt, openat),
// so they land in the folder that was opened, whatever its path names by then.
class FolderHandle {
public:
    FolderHandle() = default;
    FolderHandle(int fd, std::filesystem::path path) noexcept : fd_(fd), path_(std::move(path)) {}
    FolderHandle(FolderHandle&& other) noexcept;
    FolderHandle& operator=(FolderHandle&& other) noexcept;
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    ~FolderHandle();

    int fd() const noexcept { return fd_; }
    const std::filesystem::path& path() const noexcept { return path_; }

private:
    int fd_ = -1;
    std::filesystem::path path_;
};

// A folder of this user's own, for reports and logs that must not go to a place other users share:
// `base`/`relative`, its missing components below `base` made (mode 0700). Refused (nullopt,
// `error` says why, English, for the log) unless no other user can have planted or can change
// anything on the way: every folder on the path is owned by the superuser or by this user and
// writable by nobody else (a sticky folder such as /tmp may be: what lies on the path in it is then
// owned by the superuser or this user), every symbolic link on the way is owned by one of them, and
// the folder itself is this user's real directory. Its mode is set to 0700 through its handle, never
// through a path. The folder is returned open: use it through its descriptor, never through its
// path, which names the folder as it was reached (links followed, ".." taken after them) and can
// name another one by the time it is read. `relative` holds no "..".
std::optional<FolderHandle> makePrivateFolder(const std::filesystem::path& base, const std::filesystem::path& relative,
                                              std::string& error);

}  // namespace tolva::base
