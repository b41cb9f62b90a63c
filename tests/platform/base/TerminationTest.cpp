#include "platform/base/Termination.h"
#include "tests/support/WaitFor.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tolva::base;
using namespace std::chrono_literals;

namespace {

// A forked child that watches the signals; it and the test tell each other where they are
// through two pipes, one byte a step, so nothing depends on how fast either runs.
class Child {
public:
    // `work` runs in the child once the watch stands and never returns by itself.
    // `quitRequest` runs in the child on the watch's thread.
    Child(std::chrono::milliseconds grace, const std::function<void(Child&, int)>& quitRequest,
          const std::function<void(Child&)>& work) {
        if (::pipe(toTest_) != 0 || ::pipe(toChild_) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            startTerminationWatch([this, quitRequest](int s) { quitRequest(*this, s); }, grace);
            tell('r');
            work(*this);
            ::_exit(99);
        }
        // The child's ends: a child that ends early closes the test's reading end.
        ::close(toTest_[1]);
        ::close(toChild_[0]);
        toTest_[1] = toChild_[0] = -1;
    }
    ~Child() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {toTest_[0], toChild_[1]}) ::close(fd);
    }

    // In the child: a byte for the test; the next byte the test sent (0 once it is gone).
    void tell(char c) { (void)!::write(toTest_[1], &c, 1); }
    char heard() {
        char c = 0;
        return ::read(toChild_[0], &c, 1) == 1 ? c : 0;
    }

    // In the test.
    void send(char c) { (void)!::write(toChild_[1], &c, 1); }
    // The next byte the child sent; 0 when it sent none before it ended or the hang guard passed.
    char next() {
        pollfd p{toTest_[0], POLLIN, 0};
        char c = 0;
        if (::poll(&p, 1, static_cast<int>(tolva::test::HangGuard.count())) == 1 && ::read(toTest_[0], &c, 1) == 1)
            return c;
        return 0;
    }
    // Everything the child sent and the test has not read yet.
    std::string rest() {
        std::string s;
        pollfd p{toTest_[0], POLLIN, 0};
        char c = 0;
        while (::poll(&p, 1, 0) == 1 && ::read(toTest_[0], &c, 1) == 1) s += c;
        return s;
    }
    void signal(int s) { ::kill(pid_, s); }
    // The child's exit code; -1 when a signal killed it, -2 when it did not end (then it is killed).
    int exitCode() {
        int status = 0;
        if (!tolva::test::WaitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; })) return -2;
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
    int toTest_[2] = {-1, -1};
    int toChild_[2] = {-1, -1};
};

// A program that never gets to its quit: a statement that takes minutes, a hung share.
void forever(Child&) {
    for (;;) ::pause();
}

void noQuit(Child&, int) {}
void tellQuit(Child& child, int) { child.tell('q'); }

TEST(Termination, ProgramThatDoesNotQuitIsEndedAfterTheGraceTime) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        Child child(300ms, noQuit, forever);
        ASSERT_EQ(child.next(), 'r');
        child.signal(signal);
        EXPECT_EQ(child.exitCode(), 128 + signal);
    }
}

// The grace time is the program's own: a program that quits in it ends with its own code, and a
// second signal ends one that does not without waiting for the rest of it.
TEST(Termination, GraceTimeIsLeftToTheProgramUnlessASecondSignalComes) {
    {
        Child child(1h, tellQuit, [](Child& c) {
            // Its quit waits for the test, so it ends well after the watch took the signal.
            if (c.heard() == 'g') ::_exit(5);
            forever(c);
        });
        ASSERT_EQ(child.next(), 'r');
        child.signal(SIGTERM);
        ASSERT_EQ(child.next(), 'q');
        child.send('g');
        EXPECT_EQ(child.exitCode(), 5);
    }
    {
        Child child(1h, tellQuit, forever);
        ASSERT_EQ(child.next(), 'r');
        child.signal(SIGINT);
        ASSERT_EQ(child.next(), 'q');
        child.signal(SIGTERM);
        EXPECT_EQ(child.exitCode(), 128 + SIGINT);
    }
}

TEST(Termination, ForcedEndWaitsForAnUninterruptibleStep) {
    // The step (a file being written, a commit and its delete) takes a second, far past the grace.
    Child child(100ms, noQuit, [](Child& c) {
        {
            UninterruptibleScope step;
            c.tell('s');
            std::this_thread::sleep_for(1s);
            c.tell('d');
        }
        forever(c);
    });
    ASSERT_EQ(child.next(), 'r');
    ASSERT_EQ(child.next(), 's');
    child.signal(SIGTERM);
    EXPECT_EQ(child.exitCode(), 128 + SIGTERM);
    EXPECT_EQ(child.rest(), "d") << "the forced end cut the step";
}

TEST(Termination, IgnoredSignalStaysIgnored) {
    // nohup: a closed terminal must not end the program. The SIGTERM sent after the SIGHUP is the
    // first the watch takes (it would take the lower SIGHUP first), and the child reports it.
    ::signal(SIGHUP, SIG_IGN);
    Child child(1h, [](Child&, int s) { ::_exit(100 + s); }, forever);
    ::signal(SIGHUP, SIG_DFL);
    ASSERT_EQ(child.next(), 'r');
    child.signal(SIGHUP);
    child.signal(SIGTERM);
    EXPECT_EQ(child.exitCode(), 100 + SIGTERM);
}

TEST(Termination, HooksRunAndWorkStopsOnceASignalCame) {
    int cancelled = 0;
    const int hook = addTerminationHook([&] { ++cancelled; });
    EXPECT_NO_THROW(throwIfTerminationRequested());
    EXPECT_EQ(exitCodeAfterTermination(3), 3);
    simulateTerminationForTesting(SIGINT);
    EXPECT_EQ(cancelled, 1);
    EXPECT_THROW(throwIfTerminationRequested(), ETerminated);
    EXPECT_EQ(exitCodeAfterTermination(3), 128 + SIGINT);
    removeTerminationHook(hook);
    resetTerminationForTesting();
    simulateTerminationForTesting(SIGTERM);
    EXPECT_EQ(cancelled, 1);
    resetTerminationForTesting();
}

}  // namespace
