#include "platform/base/FileWrite.h"

#include "platform/base/Termination.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace tolva::base {

bool writeNewFile(const std::filesystem::path& file, std::string_view bytes, std::string& error, unsigned mode) {
    UninterruptibleScope whole;
    // O_EXCL fails on any existing entry, a link included; O_NOFOLLOW says so for the reader.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = std::strerror(errno);
            ::close(fd);
            ::unlink(file.c_str());
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
        error = std::strerror(errno);
        ::unlink(file.c_str());
        return false;
    }
    return true;
}

}  // namespace tolva::base
