// Preloaded into a Dorvak process by the tests (LD_PRELOAD), never part of the program: ends the
// process with SIGKILL at a chosen moment, as a crash or a power cut would: when it sets a patch
// file aside, or at a page write of the embedded engine.
// TOLVA_KILL_AT=rename kills before the file is moved aside (its script committed, the file still
// under its name); TOLVA_KILL_AT=unlink after it was moved aside, before the hidden file is deleted.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool killAt(const char* call, const char* path)
{
    const char* at = std::getenv("TOLVA_KILL_AT");
    return at && path && std::strcmp(at, call) == 0 && std::strstr(path, "/.Dorvak-") != nullptr;
}

}  // namespace

extern "C" int rename(const char* from, const char* to)
{
    if (killAt("rename", to))
        ::kill(::getpid(), SIGKILL);
    using Rename = int (*)(const char*, const char*);
    static const auto real = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"));
    return real(from, to);
}

extern "C" int unlink(const char* path)
{
    if (killAt("unlink", path))
        ::kill(::getpid(), SIGKILL);
    using Unlink = int (*)(const char*);
    static const auto real = reinterpret_cast<Unlink>(::dlsym(RTLD_NEXT, "unlink"));
    return real(path);
}

// TOLVA_KILL_AT=write:N kills at the N-th page write to a database file (*.fdb) of the embedded
// engine, before it is done: at a commit, a crash in the middle of writing it. With
// TOLVA_COUNT_WRITES=<file>, each such write adds a line to that file, so a test learns how many
// a run makes.
namespace {

bool databaseFile(int fd)
{
    char link[64];
    char target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n < 4)
        return false;
    target[n] = '\0';
    return std::strcmp(target + n - 4, ".fdb") == 0;
}

void beforeWrite(int fd)
{
    const char* at = std::getenv("TOLVA_KILL_AT");
    const char* count = std::getenv("TOLVA_COUNT_WRITES");
    const bool killing = at && std::strncmp(at, "write:", 6) == 0;
    if ((!killing && !count) || !databaseFile(fd))
        return;
    static std::atomic<long> writes{0};
    const long n = ++writes;
    if (count) {
        const int out = ::open(count, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (out >= 0) {
            (void)!::write(out, "w\n", 2);
            ::close(out);
        }
    }
    if (killing && n == std::atol(at + 6))
        ::kill(::getpid(), SIGKILL);
}

}  // namespace

extern "C" ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset)
{
    beforeWrite(fd);
    using Write = ssize_t (*)(int, const void*, size_t, off_t);
    static const auto real = reinterpret_cast<Write>(::dlsym(RTLD_NEXT, "pwrite"));
    return real(fd, buffer, size, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* buffer, size_t size, off64_t offset)
{
    beforeWrite(fd);
    using Write = ssize_t (*)(int, const void*, size_t, off64_t);
    static const auto real = reinterpret_cast<Write>(::dlsym(RTLD_NEXT, "pwrite64"));
    return real(fd, buffer, size, offset);
}
