#pragma once
// An exclusive lock on a folder, held for the whole of a run so that two processes (of one operator
// or of two) never work the same files. The lock is taken on the folder itself (flock on the
// directory): nothing is made for it, so a read-only folder is locked as well as a writable one, no
// other user can plant, delete or replace the lock, and the system drops it when the process ends,
// however it ends. Only a file system that refuses locks on directories gets a lock file in the
// folder instead.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace tolva::base {

class RunLock {
public:
    enum class Result {
        Held,        // the lock is ours
        Busy,        // another process holds it
        NoFolder,    // the folder does not exist or cannot be reached
        CannotOpen,  // the folder cannot be opened (this user may not read it), or on a file system
                     // without directory locks no lock file in it can be locked (a read-only
                     // folder, a lock file that is no file)
        CannotLock,  // the system refused the lock for another reason
    };

    // The process that holds a lock this one could not take, as the system lists it.
    struct Holder {
        pid_t pid = 0;
        uid_t uid = 0;
        std::string program;  // the process's name; empty when it has ended meanwhile
        std::string user;     // the user's name, or the number when it has none
    };

    RunLock() = default;
    ~RunLock();
    RunLock(RunLock&& other) noexcept;
    RunLock& operator=(RunLock&& other) noexcept;
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    // Tries once, without waiting, to lock `folder` (a link to a folder locks the folder it names:
    // every path to one folder meets one lock). `lockFileName` is used only on a file system that
    // refuses locks on directories: the lock is then taken on that file in the folder (made when
    // missing, never through a link, and refused when it is no regular file). Anything but Held
    // leaves this object without a lock; `detail` then says why, for the log (English), and for
    // Busy BusyHolder() names the holder when the system does.
    Result Acquire(const std::filesystem::path& folder, std::string_view lockFileName, std::string& detail);
    // The lock-file form alone (what Acquire falls back to), for file systems without directory locks.
    Result AcquireFile(const std::filesystem::path& folder, std::string_view lockFileName, std::string& detail);

    bool Held() const { return fd_ >= 0; }
    // What is locked: the folder, or the lock file in it.
    const std::filesystem::path& LockFile() const { return file_; }
    const std::optional<Holder>& BusyHolder() const { return holder_; }
    // For the operator, German: " Die Sperre hält Prozess 4711 (tarvex) des Benutzers nobody." with
    // a leading blank, or empty when the holder is not known.
    std::string BusyHolderText() const;
    void Release();

    // The process holding a flock on the file or folder open as `fd`, from /proc/locks.
    static std::optional<Holder> holderOf(int fd);

private:
    Result lockOpened(int fd, const std::filesystem::path& file, std::string& detail);
    Result refused(int fd, int error, const std::filesystem::path& file, std::string& detail);

    int fd_ = -1;
    std::filesystem::path file_;
    std::optional<Holder> holder_;
};

}  // namespace tolva::base
