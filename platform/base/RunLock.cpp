#include "platform/base/RunLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tolva::base {

namespace fs = std::filesystem;

RunLock::~RunLock() { Release(); }

RunLock::RunLock(RunLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)), file_(std::move(other.file_)) {}

RunLock& RunLock::operator=(RunLock&& other) noexcept
{
    if (this != &other) {
        Release();
        fd_ = std::exchange(other.fd_, -1);
        file_ = std::move(other.file_);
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

// Opens (making it when missing) the lock file; -1 with `error` set to why it could not be made.
int openLockFile(const fs::path& file, int& error)
{
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0)
        return fd;
    error = errno;
    // A lock file left by an earlier run also locks in a folder that has since become read-only;
    // when there is none, the reason stays the one of the attempt to make it.
    if (error != ENOENT && error != ELOOP)
        fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    return fd;
}

bool unwritableFolder(int error) { return error == EACCES || error == EPERM || error == EROFS; }

}  // namespace

RunLock::Result RunLock::lockOpened(int fd, const fs::path& file, std::string& detail)
{
    int locked;
    while ((locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
        const int err = errno;
        ::close(fd);
        detail = "Cannot lock " + file.string() + ": " + std::strerror(err);
        return err == EWOULDBLOCK ? Result::Busy : Result::CannotLock;
    }
    fd_ = fd;
    file_ = file;
    return Result::Held;
}

RunLock::Result RunLock::Acquire(const fs::path& folder, std::string_view fileName, std::string& detail,
                                 const fs::path& fallbackFolder)
{
    Release();
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        detail = folder.string() + " does not exist or cannot be reached" + (ec ? ": " + ec.message() : std::string());
        return Result::NoFolder;
    }
    const fs::path file = folder / fileName;
    int error = 0;
    const int fd = openLockFile(file, error);
    if (fd >= 0)
        return lockOpened(fd, file, detail);
    detail = "Cannot create the lock file " + file.string() + ": " + std::strerror(error);
    struct stat identity {};
    if (fallbackFolder.empty() || !unwritableFolder(error) || ::stat(folder.c_str(), &identity) != 0)
        return Result::CannotOpen;

    // Every user's runs meet in the fallback folder: it is open to all, as /tmp is.
    if (::mkdir(fallbackFolder.c_str(), 01777) == 0)
        ::chmod(fallbackFolder.c_str(), 01777);
    const fs::path fallback = fallbackFolder / (std::string(fileName) + "-" + std::to_string(identity.st_dev) + "-" +
                                                std::to_string(identity.st_ino));
    int fallbackError = 0;
    const int fallbackFd = openLockFile(fallback, fallbackError);
    if (fallbackFd < 0) {
        detail += "; nor " + fallback.string() + ": " + std::strerror(fallbackError);
        return Result::CannotOpen;
    }
    const Result result = lockOpened(fallbackFd, fallback, detail);
    if (result == Result::Held)
        detail += "; the lock of " + folder.string() + " is held at " + fallback.string() + " instead";
    return result;
}

}  // namespace tolva::base
