#pragma once
// A program of ours started as an operator starts it, to be watched and signalled: its signals
// at their defaults (a test runner started in the background would hand down an ignored SIGINT),
// the offscreen platform unless the caller's environment says otherwise.
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>
#include <sys/types.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tolva::test {

struct ProgramResult {
    bool exited = false;  // ended by itself with an exit code (not killed, not hung)
    int exitCode = -1;
    double seconds = 0;   // from the signal (or the start) to the end
    std::string output;   // stdout and stderr
};

class ProgramProcess {
public:
    // `environment`: a value sets the variable, nullopt removes it.
    // `ignored`: signals the program starts with ignored, as a background job of a script gets SIGINT.
    ProgramProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   const std::filesystem::path& workDir,
                   const std::map<std::string, std::optional<std::string>>& environment = {},
                   std::vector<int> ignored = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        for (const auto& [name, value] : environment) {
            if (value)
                env.insert(QString::fromStdString(name), QString::fromStdString(*value));
            else
                env.remove(QString::fromStdString(name));
        }
        process_.setProcessEnvironment(env);
        process_.setWorkingDirectory(QString::fromStdString(workDir.string()));
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.setChildProcessModifier([ignored] {
            for (int s : {SIGTERM, SIGINT, SIGHUP})
                std::signal(s, SIG_DFL);
            for (int s : ignored)
                std::signal(s, SIG_IGN);
        });
        QStringList args;
        for (const std::string& a : arguments)
            args << QString::fromStdString(a);
        process_.start(QString::fromStdString(program.string()), args);
        process_.waitForStarted(10000);
        pid_ = static_cast<pid_t>(process_.processId());
        clock_.start();
    }

    ~ProgramProcess()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }

    pid_t pid() const { return pid_; }

    // Polls until `ready` holds or the process ended; false on time-out or end.
    bool waitUntil(const std::function<bool()>& ready, int milliseconds = 60000)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < milliseconds) {
            if (process_.state() == QProcess::NotRunning)
                return false;
            if (ready())
                return true;
            process_.waitForFinished(50);
        }
        return false;
    }

    // The Firebird client has installed its own SIGTERM handler: the case in which a program
    // used to go on running.
    bool firebirdHandlerInstalled() const
    {
        std::ifstream status("/proc/" + std::to_string(pid()) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigCgt:", 0) == 0) {
                const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
                return (caught >> (SIGTERM - 1)) & 1u;
            }
        }
        return false;
    }

    // The process holds `file` open (an embedded database it is attached to).
    bool holdsOpen(const std::filesystem::path& file) const
    {
        std::error_code error;
        const std::filesystem::path wanted = std::filesystem::weakly_canonical(file, error);
        for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid()) + "/fd", error)) {
            std::error_code unreadable;
            if (std::filesystem::read_symlink(fd.path(), unreadable) == wanted)
                return true;
        }
        return false;
    }

    // Waits until the program is attached to the embedded database `database` (its client loaded,
    // the handler installed), then signals; the wait for its end only guards against a hang.
    // An unready program counts as not ended.
    ProgramResult signalWhenAttached(int signal, const std::filesystem::path& database)
    {
        if (!waitUntil([&] { return firebirdHandlerInstalled() && holdsOpen(database); }))
            return wait(0);
        return signalAndWait(signal, 180000);
    }

    ProgramResult signalAndWait(int signal, int milliseconds = 20000)
    {
        // Never kill(0): that would signal the test runner's whole process group.
        if (pid_ > 0 && process_.state() == QProcess::Running)
            ::kill(pid_, signal);
        clock_.restart();
        return wait(milliseconds);
    }

    ProgramResult wait(int milliseconds = 180000)
    {
        ProgramResult result;
        const bool finished = process_.waitForFinished(milliseconds);
        result.seconds = clock_.elapsed() / 1000.0;
        if (!finished) {
            process_.kill();
            process_.waitForFinished(10000);
        }
        result.exited = finished && process_.exitStatus() == QProcess::NormalExit;
        result.exitCode = result.exited ? process_.exitCode() : -1;
        result.output = process_.readAll().toStdString();
        return result;
    }

private:
    QProcess process_;
    pid_t pid_ = 0;
    QElapsedTimer clock_;
};

}  // namespace tolva::test
