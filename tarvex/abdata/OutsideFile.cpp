/*
 * Opens externally supplied files only as regular files, without blocking at open. It records an
 * identity of device, inode, size and modification time. readRegularFile builds on openRegularFile
 * and closes the descriptor on every path it leaves by. regularFileIdentity takes the same
 * identity by path without opening the file, so the two results can be compared.
 */
#include "tarvex/abdata/OutsideFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tarvex/abdata/AbdataLineReader.h"

namespace tolva::abdata {

namespace {

FileIdentity identityOf(const struct stat& st)
{
    // Modification time is folded into nanoseconds; for example, 3 s and 7 ns give 3000000007. The
    // change time is not part of this identity.
    return FileIdentity{st.st_dev, st.st_ino, static_cast<std::int64_t>(st.st_size),
                        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

}  // namespace

int openRegularFile(const std::filesystem::path& path, FileIdentity* identity)
{
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw AbdataFileError("Cannot open '" + path.string() + "': " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw AbdataFileError("'" + path.string() + "' is no regular file");
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (identity)
        *identity = identityOf(st);
    return fd;
}

std::string readRegularFile(const std::filesystem::path& path, FileIdentity* identity)
{
    // The identity is taken at open, before any byte is read.
    const int fd = openRegularFile(path, identity);
    std::string content;
    char block[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // errno is saved first because close may overwrite it before the message is built.
            const int error = errno;
            ::close(fd);
            throw AbdataFileError("Cannot read '" + path.string() + "': " + std::strerror(error));
        }
        if (n == 0)
            break;
        content.append(block, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

std::optional<FileIdentity> regularFileIdentity(const std::filesystem::path& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return identityOf(st);
}

}  // namespace tolva::abdata
