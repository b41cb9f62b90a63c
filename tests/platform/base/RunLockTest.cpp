#include "platform/base/RunLock.h"

#include "tests/platform/base/Isolation.h"
#include "tests/platform/base/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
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
    EXPECT_EQ(held.LockFile(), dir.path());
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "the folder itself is locked: nothing is made in it";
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

namespace fs = std::filesystem;
using tolva::testing::check;

// A process of `user` that keeps an flock on `path` (a folder, or a file it makes first with mode
// 0600, as a lock file planted ahead of the program) until the object ends.
class ForeignHold {
public:
    ForeignHold(const fs::path& path, bool makeFile, uid_t uid, gid_t gid)
    {
        int ready[2], release[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);  // the test's end: its close lets this process end
            char ok = 0;
            if (::setresgid(gid, gid, gid) == 0 && ::setresuid(uid, uid, uid) == 0) {
                const int fd = makeFile ? ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)
                                        : ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
            }
            (void)::write(ready[1], &ok, 1);
            char byte;
            (void)::read(release[0], &byte, 1);  // until the test lets go
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char ok = 0;
        held_ = ::read(ready[0], &ok, 1) == 1 && ok == 1;
        ::close(ready[0]);
    }
    ~ForeignHold()
    {
        if (release_ >= 0)
            ::close(release_);
        int status = 0;
        if (pid_ > 0)
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
    }
    bool held() const { return held_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

// What RunLock::Acquire gives a process of `uid` (an operator who is not the superuser).
RunLock::Result acquireAs(uid_t uid, const fs::path& folder)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        RunLock lock;
        std::string detail;
        ::_exit(::setresgid(uid, uid, uid) == 0 && ::setresuid(uid, uid, uid) == 0
                    ? static_cast<int>(lock.Acquire(folder, "Run.lock", detail))
                    : 100);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return static_cast<RunLock::Result>(WIFEXITED(status) ? WEXITSTATUS(status) : 100);
}

// A read-only update folder is locked itself: nothing is made anywhere, so a link another user put
// where a shared lock folder used to be (/tmp/tolva-locks) leads nowhere. The lock-file form alone
// names the folder's true cause instead.
TEST(RunLockTest, AReadOnlyFolderIsLockedItselfWithoutAnySharedFolder)
{
    TOLVA_IN_PRIVATE_TMP([] {
        std::string failures;
        const fs::path victim = "/tmp/victim", update = "/tmp/update";
        fs::create_directory(victim);
        fs::permissions(victim, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
        fs::create_symlink(victim, "/tmp/tolva-locks");
        (void)::lchown("/tmp/tolva-locks", 65534, 65534);
        fs::create_directory(update);
        // Read-only for everyone, the superuser included.
        if (::mount(update.c_str(), update.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, update.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return std::string("SKIP: no read-only bind mount here");

        RunLock lock;
        std::string detail;
        check(failures, lock.Acquire(update, "Tarvex.lock", detail) == RunLock::Result::Held, "not held: " + detail);
        check(failures, lock.LockFile() == update, "locked elsewhere: " + lock.LockFile().string());
        RunLock second;
        check(failures, second.Acquire(update, "Tarvex.lock", detail) == RunLock::Result::Busy, "a second run got it");
        check(failures, fs::is_empty(victim) && fs::is_empty(update), "something was made");
        check(failures, (fs::status(victim).permissions() & fs::perms::all) == (fs::perms::owner_all |
                                                                              fs::perms::group_read | fs::perms::group_exec |
                                                                              fs::perms::others_read | fs::perms::others_exec),
              "the link's target changed its mode");
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator("/tmp"))
            ++entries;
        check(failures, entries == 3, "something new in /tmp");

        lock.Release();
        RunLock file;
        check(failures, file.AcquireFile(update, "Tarvex.lock", detail) == RunLock::Result::CannotOpen,
              "a lock file in a read-only folder");
        check(failures, detail.find(std::strerror(EROFS)) != std::string::npos, "cause not named: " + detail);
        return failures;
    });
}

// Another user of the machine can neither lock an operator out with a lock file made first (their
// own, mode 0600, which they hold), nor break a held lock by deleting what lies in the folder. What
// they can do, hold the folder open and locked, is named: their process and their name.
TEST(RunLockTest, AnotherUserCanNeitherLockOutNorBreakTheLock)
{
    const auto nobody = tolva::testing::nobodyUser();
    if (!nobody)
        GTEST_SKIP() << "a second user needs the superuser and the user nobody";
    TOLVA_IN_PRIVATE_TMP([nobody] {
        std::string failures;
        const uid_t operatorUid = 4243;
        const fs::path update = "/tmp/update";
        fs::create_directory(update);
        fs::permissions(update, fs::perms::all);  // shared: every user may make and delete in it
        (void)::chown(update.c_str(), operatorUid, operatorUid);
        {
            ForeignHold planted(update / "Run.lock", true, nobody->uid, nobody->gid);
            check(failures, planted.held(), "the other user could not plant the lock file");
            check(failures, acquireAs(operatorUid, update) == RunLock::Result::Held,
                  "a lock file of another user locks the operator out");
        }
        {
            ForeignHold folder(update, false, nobody->uid, nobody->gid);
            check(failures, folder.held(), "the other user could not hold the folder");
            RunLock lock;
            std::string detail;
            check(failures, lock.Acquire(update, "Run.lock", detail) == RunLock::Result::Busy, "not busy: " + detail);
            check(failures, lock.BusyHolder() && lock.BusyHolder()->pid == folder.pid() &&
                                lock.BusyHolder()->uid == nobody->uid && lock.BusyHolder()->user == "nobody",
                  "holder not named: " + lock.BusyHolderText());
            check(failures,
                  lock.BusyHolderText().find("Prozess " + std::to_string(folder.pid())) != std::string::npos &&
                      lock.BusyHolderText().find("des Benutzers nobody") != std::string::npos,
                  "the operator's text: " + lock.BusyHolderText());
        }
        RunLock held;
        std::string detail;
        check(failures, held.Acquire(update, "Run.lock", detail) == RunLock::Result::Held, "not held: " + detail);
        // The other user deletes all they can; the run goes on locked.
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::error_code ec;
            const bool ok = ::setresgid(nobody->gid, nobody->gid, nobody->gid) == 0 &&
                            ::setresuid(nobody->uid, nobody->uid, nobody->uid) == 0;
            for (const auto& e : fs::directory_iterator(update, ec))
                fs::remove_all(e.path(), ec);
            ::_exit(ok ? 0 : 1);
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        check(failures, fs::is_empty(update), "the folder still holds something");
        check(failures, acquireAs(operatorUid, update) == RunLock::Result::Busy,
              "a second run started beside the first");
        return failures;
    });
}

// A folder the runner may not read (0333, or 0711 with a lock file an older run left) is refused,
// never locked by a lock file in it: whoever may read it (root, another run) locks the folder itself,
// and the two runs would go side by side.
TEST(RunLockTest, AFolderTheRunnerCannotReadIsRefusedNotLockedByAFile)
{
    TOLVA_IN_PRIVATE_TMP([] {
        std::string failures;
        const uid_t operatorUid = 4243;
        const fs::path update = "/tmp/update";
        for (const bool oldLockFile : {false, true}) {
            fs::remove_all(update);
            fs::create_directory(update);
            if (oldLockFile) {
                const int fd = ::open((update / "Run.lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
                ::close(fd);
                (void)::chown((update / "Run.lock").c_str(), operatorUid, operatorUid);
            }
            ::chmod(update.c_str(), oldLockFile ? 0711 : 0333);
            RunLock root;
            std::string detail;
            check(failures, root.Acquire(update, "Run.lock", detail) == RunLock::Result::Held, "root: " + detail);
            check(failures, acquireAs(operatorUid, update) == RunLock::Result::CannotOpen,
                  std::string("a run that cannot read the folder went beside root's") +
                      (oldLockFile ? " (old lock file)" : ""));
            check(failures, oldLockFile || !fs::exists(update / "Run.lock"), "a lock file was made");
            root.Release();
            check(failures, acquireAs(operatorUid, update) == RunLock::Result::CannotOpen,
                  "an unreadable folder was locked by a file");
        }
        return failures;
    });
}

// A FIFO or a link where a lock file would be is never opened for the lock: the folder is locked
// without waiting; the lock-file form refuses both, and makes nothing through the link.
TEST(RunLockTest, APlantedFifoOrLinkNeitherHoldsNorRedirectsTheLock)
{
    testing::TempDir dir;
    const fs::path fifo = dir.path() / "Run.lock";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    RunLock lock;
    std::string detail;
    EXPECT_EQ(tolva::testing::callBesideFifo(fifo, [&] { return lock.Acquire(dir.path(), "Run.lock", detail); }),
              RunLock::Result::Held)
        << detail;
    lock.Release();
    EXPECT_EQ(tolva::testing::callBesideFifo(fifo, [&] { return lock.AcquireFile(dir.path(), "Run.lock", detail); }),
              RunLock::Result::CannotOpen);
    EXPECT_NE(detail.find("no regular file"), std::string::npos) << detail;
    // Another user's FIFO, which an operator may only open for reading: that open must not wait either.
    if (const auto nobody = tolva::testing::nobodyUser()) {
        ::chmod(fifo.c_str(), 0644);
        EXPECT_EQ(tolva::testing::inChild(
                      [&] {
                          RunLock other;
                          std::string why;
                          return other.AcquireFile(dir.path(), "Run.lock", why) == RunLock::Result::CannotOpen &&
                                         why.find("no regular file") != std::string::npos
                                     ? std::string()
                                     : "not refused: " + why;
                      },
                      nobody),
                  "");
    }

    fs::remove(fifo);
    fs::create_symlink(dir.path() / "elsewhere", fifo);
    EXPECT_EQ(lock.AcquireFile(dir.path(), "Run.lock", detail), RunLock::Result::CannotOpen);
    EXPECT_NE(detail.find("symbolic link"), std::string::npos) << detail;
    EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));

    // An ordinary lock file: made, locked, and refused to a second holder.
    fs::remove(fifo);
    ASSERT_EQ(lock.AcquireFile(dir.path(), "Run.lock", detail), RunLock::Result::Held) << detail;
    EXPECT_EQ(lock.LockFile(), fifo);
    RunLock second;
    EXPECT_EQ(second.AcquireFile(dir.path(), "Run.lock", detail), RunLock::Result::Busy);
}

}  // namespace
}  // namespace tolva::base
