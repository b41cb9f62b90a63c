#pragma once
// An exclusive lock on a file in a shared folder, held for the whole of a run so that two processes
// (of one operator or of two) never work the same files. flock: the system drops it when the
// process ends, however it ends, so a lock file left behind locks nothing.
#include <filesystem>
#include <string>
#include <string_view>

namespace tolva::base {

class RunLock {
public:
    enum class Result {
        Held,        // the lock is ours
        Busy,        // another process holds it
        NoFolder,    // the folder does not exist or cannot be reached
        CannotOpen,  // the lock file can neither be made nor opened (a read-only folder)
        CannotLock,  // the system refused the lock for another reason
    };

    RunLock() = default;
    ~RunLock();
    RunLock(RunLock&& other) noexcept;
    RunLock& operator=(RunLock&& other) noexcept;
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    // Tries once, without waiting, to take the lock of `folder`/`fileName` (made when missing; it
    // stays after the run). Anything but Held leaves this object without a lock; `detail` then says
    // why (the system's reason for the file that could not be made), for the log.
    //
    // With `fallbackFolder`: a folder in which the lock file cannot be made (read-only, no write
    // permission) is locked in fallbackFolder instead, under a name made of the folder's device and
    // inode, so every run on that folder on this machine meets the same lock. `detail` then says
    // so; LockFile() names the file.
    Result Acquire(const std::filesystem::path& folder, std::string_view fileName, std::string& detail,
                   const std::filesystem::path& fallbackFolder = {});
    bool Held() const { return fd_ >= 0; }
    const std::filesystem::path& LockFile() const { return file_; }
    void Release();

private:
    Result lockOpened(int fd, const std::filesystem::path& file, std::string& detail);

    int fd_ = -1;
    std::filesystem::path file_;
};

}  // namespace tolva::base
