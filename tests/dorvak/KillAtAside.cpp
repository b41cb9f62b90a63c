// Preloaded into a Dorvak process by the tests (LD_PRELOAD), never part of the program: ends the
// process with SIGKILL at the moment it sets a patch file aside, as a crash or a power cut would.
// TOLVA_KILL_AT=rename kills before the file is moved aside (its script committed, the file still
// under its name); TOLVA_KILL_AT=unlink after it was moved aside, before the hidden file is deleted.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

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
