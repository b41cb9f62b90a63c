#pragma once
// Waiting for a state rather than for a time: the condition is polled, and the deadline only
// guards against a hang, so a machine busy with other work never fails the test by being slow.
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace tolva::test {

// Long enough for any loaded machine; reached only when the awaited state never comes.
inline constexpr std::chrono::milliseconds HangGuard{std::chrono::minutes(2)};

// Polls `condition` until it holds (true) or `deadline` passed (false).
inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline = HangGuard)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

inline pid_t CurrentThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// The thread `tid` of this process is blocked in system call `number` (e.g. SYS_recvfrom,
// SYS_futex): a thread that has reached its blocking call.
inline bool ThreadBlockedIn(pid_t tid, long number)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string first;
    if (!(in >> first) || first == "running")
        return false;
    try {
        return std::stol(first) == number;
    } catch (...) {
        return false;
    }
}

}  // namespace tolva::test
