#include "platform/base/Termination.h"

#include <chrono>
#include <csignal>
#include <thread>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tolva::base;
using namespace std::chrono_literals;

namespace {

struct Ending {
    int exitCode = -1;  // -1: killed, not ended by itself
    double seconds = 0;
};

// Starts a child that watches the signals with `grace`, runs `work` (which never returns by
// itself), and is sent `signal` after `after`; reports how the child ended.
Ending signalledChild(int signal, std::chrono::milliseconds grace, const std::function<void()>& work,
                      std::chrono::milliseconds after = 200ms) {
    const pid_t child = ::fork();
    if (child == 0) {
        // A program that never gets to its quit: a statement that takes minutes, a hung share.
        startTerminationWatch([](int) {}, grace);
        work();
        ::_exit(99);
    }
    std::this_thread::sleep_for(after);
    const auto sent = std::chrono::steady_clock::now();
    ::kill(child, signal);
    int status = 0;
    ::waitpid(child, &status, 0);
    Ending ending;
    ending.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    if (WIFEXITED(status)) ending.exitCode = WEXITSTATUS(status);
    return ending;
}

void forever() {
    for (;;) std::this_thread::sleep_for(1s);
}

TEST(Termination, ProgramThatDoesNotQuitIsEndedAfterTheGraceTime) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        const Ending ending = signalledChild(signal, 300ms, forever);
        EXPECT_EQ(ending.exitCode, 128 + signal);
        EXPECT_GE(ending.seconds, 0.25);
        EXPECT_LT(ending.seconds, 5.0);
    }
}

TEST(Termination, ForcedEndWaitsForAnUninterruptibleStep) {
    // The step (a file being written, a commit and its delete) takes two seconds from the start.
    const Ending ending = signalledChild(SIGTERM, 100ms, [] {
        {
            UninterruptibleScope step;
            std::this_thread::sleep_for(2s);
        }
        forever();
    });
    EXPECT_EQ(ending.exitCode, 128 + SIGTERM);
    EXPECT_GE(ending.seconds, 1.5);
}

TEST(Termination, IgnoredSignalStaysIgnored) {
    // nohup: a closed terminal must not end the program.
    ::signal(SIGHUP, SIG_IGN);
    const pid_t child = ::fork();
    if (child == 0) {
        startTerminationWatch([](int) {}, 100ms);
        std::this_thread::sleep_for(1500ms);
        ::_exit(7);
    }
    ::signal(SIGHUP, SIG_DFL);
    std::this_thread::sleep_for(200ms);
    ::kill(child, SIGHUP);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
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
