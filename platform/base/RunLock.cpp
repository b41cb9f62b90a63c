#include "platform/base/RunLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tolva::base {

namespace fs = std::filesystem;

RunLock::~RunLock() { Release(); }

RunLock::RunLock(RunLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), file_(std::move(other.file_)), holder_(std::move(other.holder_))
{
}

RunLock& RunLock::operator=(RunLock&& other) noexcept
{
    if (this != &other) {
        Release();
        fd_ = std::exchange(other.fd_, -1);
        file_ = std::move(other.file_);
        holder_ = std::move(other.holder_);
    }
    return *this;
}

void RunLock::Release()
{
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));  // releases the lock
    file_.clear();
}

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string userName(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->pw_name;
    return std::to_string(uid);
}

bool sameObject(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The process has the file or folder open: a lock listed under another device number is only
// named when it is this one (the same inode number on another file system is not).
bool holdsOpen(pid_t pid, const struct stat& target)
{
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end; it.increment(ec)) {
        struct stat open {};
        if (::stat(it->path().c_str(), &open) == 0 && sameObject(open, target))
            return true;
    }
    return false;
}

// 0 when the lock is ours now, else why not (EWOULDBLOCK: another holds it).
int lockNow(int fd)
{
    int locked;
    while ((locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    return locked == 0 ? 0 : errno;
}

}  // namespace

std::optional<RunLock::Holder> RunLock::holderOf(int fd)
{
    struct stat target {};
    if (::fstat(fd, &target) != 0)
        return std::nullopt;
    // "1: FLOCK  ADVISORY  WRITE 4711 00:2d:1234 0 EOF"; "1: -> FLOCK ..." waits for a lock.
    std::ifstream locks("/proc/locks");
    std::optional<pid_t> sameDevice, sameInode;
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string id, kind, advisory, mode, object;
        long pid = 0;
        if (!(fields >> id >> kind) || kind != "FLOCK" || !(fields >> advisory >> mode >> pid >> object) || pid <= 0)
            continue;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(object.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3 || inode != target.st_ino)
            continue;
        if (major == ::major(target.st_dev) && minor == ::minor(target.st_dev))
            sameDevice = static_cast<pid_t>(pid);
        else if (holdsOpen(static_cast<pid_t>(pid), target))
            sameInode = static_cast<pid_t>(pid);  // some file systems list another device number
    }
    const std::optional<pid_t> pid = sameDevice ? sameDevice : sameInode;
    if (!pid)
        return std::nullopt;
    Holder holder;
    holder.pid = *pid;
    const std::string proc = "/proc/" + std::to_string(*pid);
    std::getline(std::ifstream(proc + "/comm"), holder.program);
    std::ifstream status(proc + "/status");
    bool uidKnown = false;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Uid:", 0) != 0)
            continue;
        std::istringstream ids(line.substr(4));
        unsigned long real = 0, effective = 0;
        if (ids >> real >> effective) {
            holder.uid = static_cast<uid_t>(effective);
            uidKnown = true;
        }
        break;
    }
    holder.user = uidKnown ? userName(holder.uid) : std::string();
    return holder;
}

std::string RunLock::BusyHolderText() const
{
    if (!holder_)
        return {};
    std::string text = " Die Sperre hält der Prozess " + std::to_string(holder_->pid);
    if (!holder_->program.empty())
        text += " (" + holder_->program + ")";
    if (!holder_->user.empty())
        text += " des Benutzers " + holder_->user;
    return text + ".";
}

RunLock::Result RunLock::lockOpened(int fd, const fs::path& file, std::string& detail)
{
    const int err = lockNow(fd);
    if (err == 0) {
        fd_ = fd;
        file_ = file;
        return Result::Held;
    }
    return refused(fd, err, file, detail);
}

RunLock::Result RunLock::refused(int fd, int err, const fs::path& file, std::string& detail)
{
    if (err == EWOULDBLOCK)
        holder_ = holderOf(fd);
    ::close(fd);
    detail = "Cannot lock " + file.string() + ": " + std::strerror(err);
    if (holder_)
        detail += " (held by process " + std::to_string(holder_->pid) + " " + holder_->program + " of " +
                  holder_->user + ")";
    return err == EWOULDBLOCK ? Result::Busy : Result::CannotLock;
}

RunLock::Result RunLock::Acquire(const fs::path& folder, std::string_view lockFileName, std::string& detail)
{
    Release();
    holder_.reset();
    detail.clear();
    // O_DIRECTORY: nothing but a folder is opened, so the open cannot wait (as on a FIFO).
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR) {
            detail = folder.string() + " does not exist or cannot be reached: " + std::strerror(err);
            return Result::NoFolder;
        }
        // A folder this user may not read is locked by whoever can: a lock file in it would let two
        // runs go side by side. Only a file system without folder locks gets a lock file.
        detail = "Cannot open the folder " + folder.string() + " to lock it: " + std::strerror(err);
        return Result::CannotOpen;
    }
    const int err = lockNow(fd);
    if (err == 0) {
        fd_ = fd;
        file_ = folder;
        return Result::Held;
    }
    if (err == EWOULDBLOCK)
        return refused(fd, err, folder, detail);
    ::close(fd);
    // A file system that keeps no locks on folders (some network file systems): a lock file instead.
    std::string fileDetail;
    const Result result = AcquireFile(folder, lockFileName, fileDetail);
    detail = "The file system refuses to lock the folder " + folder.string() + " (" + std::strerror(err) + "); " +
             (result == Result::Held ? "locked by " + file_.string() + " instead" : fileDetail);
    return result;
}

RunLock::Result RunLock::AcquireFile(const fs::path& folder, std::string_view lockFileName, std::string& detail)
{
    Release();
    holder_.reset();
    detail.clear();
    const Fd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        const int err = errno;
        detail = folder.string() + " does not exist or cannot be reached: " + std::strerror(err);
        return err == ENOENT || err == ENOTDIR ? Result::NoFolder : Result::CannotOpen;
    }
    const std::string name(lockFileName);
    const fs::path file = folder / name;
    // Never through a link, never waiting on what is no file (a FIFO would hold the open).
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    for (int attempt = 0; attempt < 10; ++attempt) {
        int fd = ::openat(dir.get(), name.c_str(), O_RDWR | O_CREAT | kFlags, 0644);
        int error = errno;
        // A lock file left by an earlier run also locks in a folder that has since become read-only;
        // when there is none, the reason stays the one of the attempt to make it.
        if (fd < 0 && error != ENOENT && error != ELOOP) {
            fd = ::openat(dir.get(), name.c_str(), O_RDONLY | kFlags);
            if (fd < 0 && errno != ENOENT)
                error = errno;
        }
        if (fd < 0) {
            detail = "Cannot create the lock file " + file.string() + ": " +
                     (error == ELOOP ? std::string("it is a symbolic link") : std::strerror(error));
            return Result::CannotOpen;
        }
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            detail = "The lock file " + file.string() + " is no regular file";
            return Result::CannotOpen;
        }
        const Result result = lockOpened(fd, file, detail);
        if (result != Result::Held)
            return result;
        // A lock file deleted or replaced between its open and its lock is one the next run does
        // not meet: the name must still lead to the locked file.
        struct stat named {};
        if (::fstatat(dir.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameObject(named, opened))
            return Result::Held;
        Release();
    }
    detail = "The lock file " + file.string() + " keeps being replaced";
    return Result::CannotLock;
}

}  // namespace tolva::base
