#include "platform/base/Termination.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <pthread.h>
#include <time.h>
#include <unistd.h>

namespace tolva::base {
namespace {

// Never destroyed: the watch thread may still use it while the process runs its exit handlers.
struct State {
    std::atomic<int> signal{0};
    std::once_flag started;
    sigset_t watched{};
    std::function<void(int)> quitRequest;
    std::chrono::milliseconds grace{5000};

    std::mutex hooksMutex;
    std::map<int, std::function<void()>> hooks;
    int nextHook = 1;

    std::mutex scopesMutex;
    std::condition_variable scopesDone;
    int scopes = 0;
};

State& state() {
    static State* s = new State;
    return *s;
}

void runHooks() {
    State& s = state();
    std::lock_guard lock(s.hooksMutex);
    for (auto& [id, hook] : s.hooks) {
        try {
            hook();
        } catch (...) {
            // A hook that fails leaves the forced end to do the work.
        }
    }
}

void announce(int signal) {
    State& s = state();
    int expected = 0;
    s.signal.compare_exchange_strong(expected, signal);
    if (s.quitRequest) {
        try {
            s.quitRequest(signal);
        } catch (...) {
        }
    }
    runHooks();
}

[[noreturn]] void forceEnd(int signal) {
    State& s = state();
    {
        // A write or a commit-then-delete takes moments; one that hangs (a dead share) does not
        // keep the process alive for ever.
        std::unique_lock lock(s.scopesMutex);
        s.scopesDone.wait_for(lock, std::chrono::seconds(30), [&] { return s.scopes == 0; });
    }
    // The operator reads this line; it comes when the program did not end by itself in time.
    const std::string note = "Das Programm wurde durch das Signal " + std::to_string(signal) +
                             " beendet, ohne sein Ende abzuwarten; was nicht festgeschrieben war, ist nicht übernommen.\n";
    (void)!::write(STDERR_FILENO, note.data(), note.size());
    ::_exit(128 + signal);
}

void watch() {
    State& s = state();
    int signal = 0;
    while (::sigwait(&s.watched, &signal) != 0) {
    }
    announce(signal);
    timespec wait{};
    wait.tv_sec = static_cast<time_t>(s.grace.count() / 1000);
    wait.tv_nsec = static_cast<long>(s.grace.count() % 1000) * 1'000'000L;
    // The program normally ends within the grace time and takes this thread with it; a second
    // signal or the end of the grace time ends it here.
    (void)::sigtimedwait(&s.watched, nullptr, &wait);
    forceEnd(signal);
}

// A child process starts with the signals of its own choosing, not with ours blocked.
void unblockInChild() { ::pthread_sigmask(SIG_UNBLOCK, &state().watched, nullptr); }

}  // namespace

ETerminated::ETerminated(int signal)
    : std::runtime_error("The program was asked to end (signal " + std::to_string(signal) + ")"), signal_(signal) {}

void startTerminationWatch(std::function<void(int)> quitRequest, std::chrono::milliseconds grace) {
    State& s = state();
    std::call_once(s.started, [&] {
        s.quitRequest = std::move(quitRequest);
        s.grace = grace;
        sigemptyset(&s.watched);
        for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
            // A SIGHUP the starter ignores (nohup) stays ignored. SIGINT and SIGTERM are always
            // taken: the Firebird client puts its own handler in place of an ignored one (a
            // background job's SIGINT) and shuts the embedded engine down under the run.
            struct sigaction old {};
            if (signal == SIGHUP && ::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
            sigaddset(&s.watched, signal);
        }
        ::pthread_sigmask(SIG_BLOCK, &s.watched, nullptr);
        ::pthread_atfork(nullptr, nullptr, &unblockInChild);
        std::thread(&watch).detach();
    });
}

int terminationSignal() noexcept { return state().signal.load(); }

int exitCodeAfterTermination(int code) noexcept {
    const int signal = terminationSignal();
    return signal != 0 ? 128 + signal : code;
}

void throwIfTerminationRequested() {
    if (const int signal = terminationSignal()) throw ETerminated(signal);
}

int addTerminationHook(std::function<void()> hook) {
    State& s = state();
    std::lock_guard lock(s.hooksMutex);
    const int id = s.nextHook++;
    s.hooks.emplace(id, std::move(hook));
    return id;
}

void removeTerminationHook(int id) noexcept {
    State& s = state();
    std::lock_guard lock(s.hooksMutex);
    s.hooks.erase(id);
}

UninterruptibleScope::UninterruptibleScope() noexcept {
    State& s = state();
    std::lock_guard lock(s.scopesMutex);
    ++s.scopes;
}

UninterruptibleScope::~UninterruptibleScope() {
    State& s = state();
    std::lock_guard lock(s.scopesMutex);
    if (--s.scopes == 0) s.scopesDone.notify_all();
}

void simulateTerminationForTesting(int signal) { announce(signal); }

void resetTerminationForTesting() { state().signal.store(0); }

}  // namespace tolva::base
