#pragma once
// The real Tarvex started in review mode (TOLVA_START_UPDATE=review) without a display, its standard
// input a pipe the test answers through, its standard output and error appended to one file.
#include "tarvex/main/TarvexStartup.h"
#include "tests/support/ProcessIo.h"
#include "tests/support/WaitFor.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tolva::test {

class ReviewProcess {
public:
    // `env`: variables set for the program; an empty value removes one.
    ReviewProcess(const std::filesystem::path& programs, const std::filesystem::path& out,
                  const std::vector<std::pair<std::string, std::string>>& env = {})
        : out_(out)
    {
        from_ = outputSize();
        int in[2];
        if (::pipe(in) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::close(in[1]);
            if (::chdir(programs.c_str()) != 0)
                ::_exit(126);
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            for (int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE})
                std::signal(s, SIG_DFL);
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::setenv("TOLVA_START_UPDATE", "review", 1);
            for (const auto& [name, value] : env) {
                if (value.empty())
                    ::unsetenv(name.c_str());
                else
                    ::setenv(name.c_str(), value.c_str(), 1);
            }
            ::execl("./Tarvex", "Tarvex", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        input_ = in[1];
    }
    ~ReviewProcess()
    {
        closeInput();
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ReviewProcess(const ReviewProcess&) = delete;
    ReviewProcess& operator=(const ReviewProcess&) = delete;

    pid_t pid() const { return pid_; }
    // What this process has written to the output file so far.
    std::string output() const
    {
        std::ifstream in(out_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(from_));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool ended() const
    {
        if (reaped_)
            return true;
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
               info.si_pid == pid_;
    }
    // Bytes written so far: the database's pages, the output.
    std::uint64_t written() const { return bytesWritten(pid_); }
    bool saysAny(const std::string& text) const { return output().find(text) != std::string::npos; }
    // How often the output says `text`.
    int says(const std::string& text) const
    {
        const std::string all = output();
        int count = 0;
        for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size()))
            ++count;
        return count;
    }
    // The review window is open and waits for its `n`th answer (or the process has ended).
    bool waitForReview(int n = 1) const
    {
        WaitFor([&] { return ended() || says(tarvex::kReviewWaitsOnInput) >= n; });
        return says(tarvex::kReviewWaitsOnInput) >= n;
    }
    void answer(const std::string& line)
    {
        if (input_ >= 0)
            (void)!::write(input_, (line + "\n").data(), line.size() + 1);
    }
    // The end of input: the program reads no more answers.
    void closeInput()
    {
        if (input_ >= 0)
            ::close(input_);
        input_ = -1;
    }
    int killNow()
    {
        ::kill(pid_, SIGKILL);
        return wait();
    }
    // The input ends, and the program's exit code (128 + n after signal n). A program still running
    // after `guard` (against a hang, no timing) is killed: -1.
    int wait(std::chrono::milliseconds guard = std::chrono::minutes(5))
    {
        closeInput();
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + guard;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                reaped_ = true;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    std::uint64_t outputSize() const
    {
        std::error_code ec;
        const auto size = std::filesystem::file_size(out_, ec);
        return ec ? 0 : size;
    }
    std::filesystem::path out_;
    std::uint64_t from_ = 0;
    pid_t pid_ = -1;
    int input_ = -1;
    bool reaped_ = false;
};

}  // namespace tolva::test
