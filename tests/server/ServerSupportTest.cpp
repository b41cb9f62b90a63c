// The private server itself: it goes down with a test process that is killed outright, and one that
// cannot start is an error that carries the server's own words.
#include "tests/support/FirebirdServer.h"
#include "tests/support/WaitFor.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace tolva::test {
namespace {

TEST(FirebirdServerSupport, ServerEndsWithATestProcessKilledOutright)
{
    // The helper's standard output goes into this pipe. The child closes the read end and the
    // parent closes the write end, so a read returns 0 once the helper ends.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string self = "/proc/self/exe";
    std::string mode = "--start-server-and-wait";
    char* argv[] = {self.data(), mode.data(), nullptr};
    pid_t pid = -1;
    // Runs this same test program in a helper mode. The parsing below expects it to print "<port>
    // <folder>" on one line and then keep running.
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    std::string line;
    pollfd readable{out[0], POLLIN, 0};
    // Reads until a newline arrives, the pipe reaches end of file, or a single poll waits 60
    // seconds without data.
    while (line.find('\n') == std::string::npos && ::poll(&readable, 1, 60000) > 0) {
        char buffer[64];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    // `atoi` reads the leading digits. "40123 /tmp/tolva-fbserver-x\n" gives 40123, while a line
    // without leading digits gives 0 and fails the assertion.
    const int port = std::atoi(line.c_str());
    ASSERT_GT(port, 0) << "the helper named no port: " << line;
    const auto space = line.find(' ');
    // The folder is the text between the first space and the newline; in the example above that is
    // /tmp/tolva-fbserver-x.
    const std::filesystem::path folder = line.substr(space + 1, line.find('\n') - space - 1);
    ASSERT_TRUE(folder.filename().string().starts_with("tolva-fbserver-")) << line;
    // The server must be reachable before the kill, or the check after it would pass without
    // proving anything.
    EXPECT_TRUE(loopbackPortAccepts(port));

    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // After SIGKILL the helper cannot stop the server itself; only the death signal the server's
    // child process set can end it.
    const bool gone = WaitFor([&] { return !loopbackPortAccepts(port); });
    EXPECT_TRUE(gone) << "the server on port " << port << " outlived its test process";
    // A process killed outright cannot tidy up; its folder is left to whoever killed it.
    std::filesystem::remove_all(folder);
}

TEST(FirebirdServerSupport, ServerThatCannotStartIsAnErrorWithItsOutput)
{
    // The fake server program is a shell script that writes to stderr and exits with status 3.
    TempDir dir;
    const auto fake = dir.file("firebird");
    std::ofstream(fake) << "#!/bin/sh\necho 'cannot bind: no licence here' >&2\nexit 3\n";
    // `owner_all` makes the script executable, so the server really starts and ends instead of
    // being reported missing.
    std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
    struct Case {
        std::string program;
        std::vector<std::string> messageParts;
    };
    // The fake program's message parts come from the constructor, from `startProcess` and from the
    // server log. The missing program's parts come from the existence check made before any start.
    const std::vector<Case> cases = {
        {fake.string(), {"did not start", "ended at once (exit 3)", "no licence here"}},
        {dir.file("missing").string(), {"is missing", "firebird3.0-server"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        ::setenv("TOLVA_FIREBIRD_SERVER", c.program.c_str(), 1);
        try {
            // Construction must throw; if it returns, the server started, which is a failure.
            FirebirdServer server;
            ADD_FAILURE() << "started on port " << server.port();
        } catch (const std::runtime_error& e) {
            for (const std::string& part : c.messageParts)
                EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
        }
        ::unsetenv("TOLVA_FIREBIRD_SERVER");
    }
}

}  // namespace
}  // namespace tolva::test
