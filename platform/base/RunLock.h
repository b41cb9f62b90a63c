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
    // why, for the log.
    Result Acquire(const std::filesystem::path& folder, std::string_view fileName, std::string& detail);
    bool Held() const { return fd_ >= 0; }
    void Release();

private:
    int fd_ = -1;
};

}  // namespace tolva::base
