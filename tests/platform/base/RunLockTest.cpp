#include "platform/base/RunLock.h"

#include "tests/platform/base/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>

#include <string>

extern char** environ;

namespace tolva::base {
namespace {

// What a second process gets from RunLock::Acquire on the same folder.
RunLock::Result acquireInAnotherProcess(const std::filesystem::path& folder)
{
    std::string probe = TOLVA_RUNLOCK_PROBE, dir = folder.string(), name = "Run.lock";
    char* argv[] = {probe.data(), dir.data(), name.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, probe.c_str(), nullptr, nullptr, argv, environ) != 0)
        throw std::runtime_error("cannot start " + probe);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) > static_cast<int>(RunLock::Result::CannotLock))
        throw std::runtime_error("the probe failed");
    return static_cast<RunLock::Result>(WEXITSTATUS(status));
}

// Two runs in two processes: while one holds the lock the other is refused, and the lock is free
// again once it is released or its process has ended.
TEST(RunLockTest, ALockHeldByOneProcessRefusesAnother)
{
    testing::TempDir dir;
    RunLock held;
    std::string detail;
    ASSERT_EQ(held.Acquire(dir.path(), "Run.lock", detail), RunLock::Result::Held) << detail;
    EXPECT_EQ(acquireInAnotherProcess(dir.path()), RunLock::Result::Busy);
    // The same process, a second run: refused as well.
    RunLock second;
    EXPECT_EQ(second.Acquire(dir.path(), "Run.lock", detail), RunLock::Result::Busy);
    EXPECT_FALSE(second.Held());

    held.Release();
    // Taken and given up by the other process when it ended.
    EXPECT_EQ(acquireInAnotherProcess(dir.path()), RunLock::Result::Held);
    EXPECT_EQ(second.Acquire(dir.path(), "Run.lock", detail), RunLock::Result::Held) << detail;
    EXPECT_EQ(acquireInAnotherProcess(dir.path()), RunLock::Result::Busy);
}

}  // namespace
}  // namespace tolva::base
