/*
 * Wraps one externally supplied file as an open descriptor plus the identity fstat gave at open,
 * so later checks look at the same inode the data came from. The constructor opens the file,
 * rejects anything that is not a regular file, restores blocking reads and may compare against an
 * identity taken earlier through look(). readToEnd reads everything and then calls checkUnchanged.
 * The object owns the descriptor: it closes it on destruction, and a moved-from object holds -1.
 */
#include "tarvex/abdata/DeliveryFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tolva::abdata {

namespace {

FileIdentity identityOf(const struct stat& st)
{
    const auto ns = [](const struct timespec& t) {
        // Seconds and nanoseconds are folded into one count; for example, 2 s and 5 ns give
        // 2000000005. Comparing the full count catches writes within the same second.
        return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
    };
    return FileIdentity{st.st_dev, st.st_ino, static_cast<std::int64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

}  // namespace

DeliveryFile::DeliveryFile(std::filesystem::path path, const std::optional<FileIdentity>& expected)
    : path_(std::move(path))
{
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0)
        throw AbdataFileError("Cannot open '" + path_.string() + "': " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd_);
        throw AbdataFileError("'" + path_.string() + "' is no regular file");
    }
    const int flags = ::fcntl(fd_, F_GETFL);
    // Later reads must block again; when F_GETFL fails, the flags are left as they are.
    if (flags >= 0)
        ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    identity_ = identityOf(st);
    if (expected && identity_ != *expected) {
        ::close(fd_);
        throw DeliveryFileChanged("'" + path_.string() + "' is no longer the file checked before the run");
    }
}

DeliveryFile::~DeliveryFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// The source's descriptor is set to -1, so only this object closes it.
DeliveryFile::DeliveryFile(DeliveryFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), identity_(other.identity_)
{
}

bool DeliveryFile::unchanged() const
{
    struct stat st {};
    return ::fstat(fd_, &st) == 0 && identityOf(st) == identity_;
}

void DeliveryFile::checkUnchanged() const
{
    if (!unchanged())
        throw DeliveryFileChanged("'" + path_.string() + "' changed while or after it was read");
}

std::string DeliveryFile::readToEnd()
{
    std::string content;
    char block[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd_, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw AbdataFileError("Cannot read '" + path_.string() + "': " + std::strerror(errno));
        if (n == 0)
            break;
        content.append(block, static_cast<std::size_t>(n));
    }
    // The identity is checked after the last read and through the same descriptor, so a change
    // during the read throws instead of returning mixed content.
    checkUnchanged();
    return content;
}

std::optional<FileIdentity> DeliveryFile::look(const std::filesystem::path& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return identityOf(st);
}

std::string readDeliveryFile(const std::filesystem::path& path, FileIdentity* identity)
{
    DeliveryFile file(path);
    if (identity)
        *identity = file.identity();
    return file.readToEnd();
}

}  // namespace tolva::abdata
