#include "platform/base/RunLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace tolva::base {

namespace fs = std::filesystem;

RunLock::~RunLock() { Release(); }

RunLock::RunLock(RunLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

RunLock& RunLock::operator=(RunLock&& other) noexcept
{
    if (this != &other) {
        Release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void RunLock::Release()
{
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));  // releases the lock
}

RunLock::Result RunLock::Acquire(const fs::path& folder, std::string_view fileName, std::string& detail)
{
    Release();
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        detail = folder.string() + " does not exist or cannot be reached" + (ec ? ": " + ec.message() : std::string());
        return Result::NoFolder;
    }
    const fs::path file = folder / fileName;
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    // A lock file left by an earlier run also locks in a folder that has since become read-only.
    if (fd < 0 && errno != ENOENT && errno != ELOOP)
        fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        detail = "Cannot open the lock file " + file.string() + ": " + std::strerror(errno);
        return Result::CannotOpen;
    }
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
    return Result::Held;
}

}  // namespace tolva::base
