// Another tool writing a delivery file in place at an exact moment of a real Tarvex process, as
// `rsync --inplace` or an editor would, with the modification time put back (`touch -r`). Loaded
// with LD_PRELOAD; it looks at every read() of the program:
//   TOLVA_TAMPER_FILE    the file to change
//   TOLVA_TAMPER_WITH    the bytes written over it from offset 0 (the file keeps its size)
//   TOLVA_TAMPER_OFFSET  a read() of the file that starts at this offset triggers the change, which
//                        is made before the read is done (default 0: the start of a pass)
//   TOLVA_TAMPER_NTH     the trigger counts from 1; the change is made at this one (default 1), once
// When the change is made, the file named by TOLVA_TAMPER_DONE (if set) is created; every trigger
// met appends a line to TOLVA_TAMPER_LOG (if set), so a test can count a run's passes over a file.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <cstring>
#include <string>

namespace {

using ReadFunction = ssize_t (*)(int, void*, size_t);

struct Target {
    bool known = false;
    bool active = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t offset = 0;
    long nth = 1;
    long seen = 0;
    bool done = false;
};

Target& target()
{
    static Target t;
    return t;
}

long numberOf(const char* name, long fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? std::strtol(text, nullptr, 10) : fallback;
}

void tamper(ReadFunction realRead)
{
    const char* file = std::getenv("TOLVA_TAMPER_FILE");
    const char* with = std::getenv("TOLVA_TAMPER_WITH");
    struct stat before {};
    if (::stat(file, &before) != 0) return;
    std::string bytes;
    const int in = ::open(with, O_RDONLY | O_CLOEXEC);
    if (in < 0) return;
    char block[65536];
    for (ssize_t n; (n = realRead(in, block, sizeof block)) > 0;) bytes.append(block, static_cast<size_t>(n));
    ::close(in);
    const int out = ::open(file, O_WRONLY | O_CLOEXEC);
    if (out < 0) return;
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::pwrite(out, bytes.data() + written, bytes.size() - written, static_cast<off_t>(written));
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    // The modification time goes back to what it was; the change time cannot.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ::futimens(out, times);
    ::close(out);
    if (const char* done = std::getenv("TOLVA_TAMPER_DONE"); done && *done) {
        const int mark = ::open(done, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (mark >= 0) ::close(mark);
    }
}

void note()
{
    const char* log = std::getenv("TOLVA_TAMPER_LOG");
    if (!log || !*log) return;
    const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    (void)!::write(fd, "read\n", 5);
    ::close(fd);
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count)
{
    static const auto realRead = reinterpret_cast<ReadFunction>(::dlsym(RTLD_NEXT, "read"));
    static std::mutex mutex;
    std::unique_lock lock(mutex);
    Target& t = target();
    if (!t.known) {
        t.known = true;
        const char* file = std::getenv("TOLVA_TAMPER_FILE");
        struct stat st {};
        if (file && *file && std::getenv("TOLVA_TAMPER_WITH") && ::stat(file, &st) == 0) {
            t.active = true;
            t.device = st.st_dev;
            t.inode = st.st_ino;
            t.offset = static_cast<off_t>(numberOf("TOLVA_TAMPER_OFFSET", 0));
            t.nth = numberOf("TOLVA_TAMPER_NTH", 1);
        }
    }
    if (t.active && !t.done) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_dev == t.device && st.st_ino == t.inode &&
            ::lseek(fd, 0, SEEK_CUR) == t.offset && (note(), ++t.seen == t.nth)) {
            t.done = true;
            tamper(realRead);
        }
    }
    // A read that blocks (a pipe, a socket) must not hold the others.
    lock.unlock();
    return realRead(fd, buffer, count);
}
