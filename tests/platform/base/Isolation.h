#pragma once
// What the tests of shared places need: a /tmp of their own (a child process in a private mount
// namespace with a fresh tmpfs on /tmp, so that links and folders planted there never reach the
// machine's /tmp), a second user (the superuser's tests change to `nobody` in a child), and a guard
// that frees a call blocked on a FIFO instead of letting the test hang.
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tolva::testing {

// The user a second, unprivileged user is played by.
struct OtherUser {
    uid_t uid = 0;
    gid_t gid = 0;
};
inline std::optional<OtherUser> nobodyUser()
{
    if (::geteuid() != 0)
        return std::nullopt;
    const passwd* entry = ::getpwnam("nobody");
    if (!entry)
        return std::nullopt;
    return OtherUser{entry->pw_uid, entry->pw_gid};
}

// Runs `body` in a forked child that becomes `user` first (when given); returns what the child's
// body returned (empty: all was as expected), or why the child could not run it.
inline std::string inChild(const std::function<std::string()>& body, std::optional<OtherUser> user = std::nullopt,
                           bool privateTmp = false)
{
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0)
        return "no pipe";
    const pid_t pid = ::fork();
    if (pid < 0)
        return "no fork";
    if (pid == 0) {
        ::close(channel[0]);
        std::string result;
        if (privateTmp && (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                           ::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0))
            result = "SKIP: no private mount namespace here: " + std::string(std::strerror(errno));
        else if (user && (::setresgid(user->gid, user->gid, user->gid) != 0 ||
                          ::setresuid(user->uid, user->uid, user->uid) != 0))
            result = "cannot become the other user";
        else
            result = body();
        std::size_t done = 0;
        while (done < result.size()) {
            const ssize_t n = ::write(channel[1], result.data() + done, result.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string result;
    char buffer[4096];
    // The child's report ends when it does; a child that hangs is ended after the hang guard.
    const bool ended = test::WaitFor([&] {
        pollfd ready{channel[0], POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0)
            return false;
        const ssize_t n = ::read(channel[0], buffer, sizeof buffer);
        if (n > 0)
            result.append(buffer, static_cast<std::size_t>(n));
        return n == 0 || (n < 0 && errno != EINTR);
    });
    if (!ended) {
        ::kill(pid, SIGKILL);
        result += "; the child hung";
    }
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status))
        result += "; the child did not end normally";
    return result;
}

// In a child of inChild(..., privateTmp): hides the running user's home in the password database
// under a fresh tmpfs of the given mode (e.g. "0777": a folder all may write), so that a test can
// say what that home is without touching the machine's. False when it cannot.
inline bool hideAccountHome(const char* mode)
{
    const passwd* entry = ::getpwuid(::geteuid());
    return entry && entry->pw_dir && *entry->pw_dir &&
           ::mount("tmpfs", entry->pw_dir, "tmpfs", 0, (std::string("mode=") + mode).c_str()) == 0;
}

// In a child of inChild(..., privateTmp): the superuser's link /tmp/up to its folder /tmp/deep/inner
// (both folders 0755). Returns "/tmp/up/..", which is /tmp/deep, while its text reads /tmp, where
// another user may have planted a link in the place of the folder a program looks for.
inline std::filesystem::path plantLinkThenUp()
{
    namespace fs = std::filesystem;
    const fs::perms open755 = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec;
    fs::create_directories("/tmp/deep/inner");
    fs::permissions("/tmp/deep", open755);
    fs::permissions("/tmp/deep/inner", open755);
    fs::create_symlink("/tmp/deep/inner", "/tmp/up");
    return "/tmp/up/..";
}

// inChild with a /tmp of its own; a namespace the machine does not grant skips the test.
#define TOLVA_IN_PRIVATE_TMP(...)                                                         \
    do {                                                                                 \
        if (::geteuid() != 0)                                                            \
            GTEST_SKIP() << "a private /tmp (mount namespace) needs the superuser";      \
        const std::string failures = ::tolva::testing::inChild((__VA_ARGS__), std::nullopt, true); \
        if (failures.rfind("SKIP: ", 0) == 0)                                            \
            GTEST_SKIP() << failures.substr(6);                                          \
        EXPECT_EQ(failures, "");                                                         \
    } while (false)

// Adds `what` to `failures` when `ok` is false (for checks in a child process).
inline void check(std::string& failures, bool ok, const std::string& what)
{
    if (!ok)
        failures += (failures.empty() ? "" : "\n") + what;
}

// Calls `call` (which may open the FIFO `fifo`) and returns its result. Should the call block on
// the FIFO, the guard opens the FIFO's other end once the hang guard has passed, which frees it, and
// the test fails.
template <class Call>
auto callBesideFifo(const std::filesystem::path& fifo, Call call)
{
    auto done = std::async(std::launch::async, call);
    const bool returned = test::WaitFor(
        [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    if (!returned) {
        ADD_FAILURE() << "the call waited on the FIFO " << fifo;
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            ::close(writer);
        if (reader >= 0)
            ::close(reader);
    }
    return done.get();
}

}  // namespace tolva::testing
