#pragma once
// The real Tarvex of a test installation, run unattended as a scheduled job runs it.

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tolva::test {

// Starts ./Tarvex in `programs` without a display and with its update started at once, standard
// output and error into `out`. An `env` entry with an empty value is removed from its environment.
// With `user` (uid and gid, the superuser's test only) it runs as that user.
inline pid_t startUnattendedTarvex(const std::filesystem::path& programs, const std::filesystem::path& out,
                                   const std::vector<std::pair<std::string, std::string>>& env,
                                   std::vector<std::string> arguments = {},
                                   std::optional<std::pair<uid_t, gid_t>> user = std::nullopt)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (user && (::setgroups(0, nullptr) != 0 || ::setresgid(user->second, user->second, user->second) != 0 ||
                     ::setresuid(user->first, user->first, user->first) != 0))
            ::_exit(125);
        if (::chdir(programs.c_str()) != 0)
            ::_exit(126);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::unsetenv("ISC_USER");
        ::unsetenv("ISC_PASSWORD");
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("TOLVA_START_UPDATE", "1", 1);
        for (const auto& [name, value] : env) {
            if (value.empty())
                ::unsetenv(name.c_str());
            else
                ::setenv(name.c_str(), value.c_str(), 1);
        }
        arguments.insert(arguments.begin(), "Tarvex");
        std::vector<char*> argv;
        for (std::string& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv("./Tarvex", argv.data());
        ::_exit(127);
    }
    return pid;
}

// Waits for `pid` to end. A program still running after `guard` (a bound against a hang, not a
// timing) is killed; the result is then false.
inline bool waitOrKillAfter(pid_t pid, int& status, std::chrono::minutes guard)
{
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace tolva::test
