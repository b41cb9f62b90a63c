#pragma once
// Dorvak -SILENT started as cron starts it, its output going to a file, so that a test can wait for
// a line of it while the program runs: offscreen, the termination signals at their defaults, the
// variables named by `drop` removed from the environment.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace tolva::test {

class SilentDorvak {
public:
    SilentDorvak(const std::filesystem::path& program, const std::filesystem::path& workDir,
                 const std::filesystem::path& log,
                 const std::vector<std::string>& drop = {"TOLVA_PATCH_DIR"})
        : log_(log)
    {
        std::vector<std::string> env;
        for (char** entry = environ; *entry; ++entry) {
            const std::string_view text(*entry);
            const std::string_view name = text.substr(0, text.find('='));
            bool keep = name != "QT_QPA_PLATFORM";
            for (const std::string& dropped : drop)
                keep = keep && name != dropped;
            if (keep)
                env.emplace_back(text);
        }
        env.emplace_back("QT_QPA_PLATFORM=offscreen");
        std::vector<char*> envp;
        for (std::string& entry : env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string path = program.string(), silent = "-SILENT";
        char* argv[] = {path.data(), silent.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // posix_spawn_file_actions_addchdir_np is glibc 2.29+.
        posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (const int signal : {SIGTERM, SIGINT, SIGHUP})
            sigaddset(&defaults, signal);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        if (::posix_spawn(&pid_, path.c_str(), &actions, &attributes, argv, envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    ~SilentDorvak()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    SilentDorvak(const SilentDorvak&) = delete;
    SilentDorvak& operator=(const SilentDorvak&) = delete;

    bool started() const { return pid_ > 0 || exitCode_ != -1; }

    std::string output() const
    {
        std::ifstream in(log_, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // Until `text` is in the output; false when the program ended first or after a deadline that
    // only guards against a hang.
    bool waitForOutput(const std::string& text)
    {
        return waitUntil([&] { return output().find(text) != std::string::npos; });
    }

    // The exit code; -1 when it did not end by itself before the deadline (it is killed then).
    int wait()
    {
        waitUntil([] { return false; });
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        return exitCode_;
    }

private:
    bool waitUntil(const std::function<bool()>& ready)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        while (std::chrono::steady_clock::now() < deadline) {
            if (ready())
                return true;
            int status = 0;
            if (pid_ <= 0 || ::waitpid(pid_, &status, WNOHANG) == pid_) {
                if (pid_ > 0)
                    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                pid_ = -1;
                return ready();
            }
            ::usleep(20'000);
        }
        return false;
    }

    std::filesystem::path log_;
    pid_t pid_ = -1;
    int exitCode_ = -1;
};

}  // namespace tolva::test
