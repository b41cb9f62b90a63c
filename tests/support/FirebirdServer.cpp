/*
 * Runs a Firebird server program as a child process for tests, on a loopback port and with a
 * configuration, security database, lock and temp folders all inside its own temporary folder. The
 * constructor creates the folders, checks that the program exists, then for each attempt picks a
 * free port, writes firebird.conf and forks the server, waiting until the port accepts
 * connections. The security database is built once per user and password in a cache and copied in
 * from there. `shared()` keeps one lazily created instance and remembers a failed start for later
 * callers. `stop()` continues, terminates and, after a grace period, kills the process.
 */
#include "tests/support/FirebirdServer.h"

#include "tests/support/TestDatabase.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace tolva::test {
namespace {

// The server program and the folder of its message file and plugin list: settings, so that
// another installation can be used; the defaults are Debian's firebird3.0-server.
std::string setting(const char* name, const char* fallback)
{
    // An empty value counts as unset, so the fallback is used.
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

std::string serverProgram() { return setting("TOLVA_FIREBIRD_SERVER", "/usr/sbin/firebird"); }
std::string firebirdRoot() { return setting("TOLVA_FIREBIRD_ROOT", TOLVA_FIREBIRD_ROOT_DIR); }
std::string securitySchema() { return setting("TOLVA_FIREBIRD_SECURITY_SQL", "/usr/share/firebird/3.0/security.sql"); }

// A loopback port nobody listens on right now (the kernel's choice).
int freeLoopbackPort()
{
    // Binding to port 0 lets the kernel pick a port, and `getsockname` reads it back. The socket
    // is closed before returning, so the port is only known to be free at that moment.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        throw std::runtime_error("Cannot open a socket to find a free port");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::close(fd);
    if (!ok)
        throw std::runtime_error("Cannot find a free loopback port");
    // The port is in network byte order and is converted back here.
    return ntohs(address.sin_port);
}

std::string readFile(const fs::path& file)
{
    // A file that cannot be opened gives an empty string.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::unique_ptr<FirebirdServer>& sharedServer()
{
    // Created on the first call and destroyed at program exit, unless `stopShared()` resets it
    // earlier.
    static std::unique_ptr<FirebirdServer> server;
    return server;
}

std::optional<std::string>& sharedFailure()
{
    // Once set, `shared()` throws this message on every call and never tries again.
    static std::optional<std::string> failure;
    return failure;
}

}  // namespace

bool loopbackPortAccepts(int port)
{
    // Any failure, whether of the socket or of the connect, counts as not accepting.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

FirebirdServer::FirebirdServer()
{
    // The data, lock and tmp folders all live under `dir_`, so nothing is written outside the
    // server's own folder.
    dataDir_ = dir_.file("data");
    fs::create_directories(dataDir_);
    fs::create_directories(dir_.file("lock"));
    fs::create_directories(dir_.file("tmp"));
    // The program is checked first, so a missing program gives its own message rather than a
    // failed start.
    if (!fs::exists(serverProgram()))
        throw std::runtime_error("The Firebird server program " + serverProgram() +
                                 " is missing: scripts/setup installs it (firebird3.0-server)");

    // A port found free can be taken by someone else before the server binds it: then the
    // server ends at once, and another port is tried.
    std::string why;
    // Each attempt takes a fresh port and rewrites the configuration, because the port is written
    // into firebird.conf.
    for (int attempt = 0; attempt < 3; ++attempt) {
        port_ = freeLoopbackPort();
        writeConfiguration(dir_.file("security3.fdb"));
        // The security database does not depend on the port, so it is made only on the first
        // attempt.
        if (attempt == 0)
            createSecurityDatabase();
        if (startProcess(why))
            return;
    }
    // `why` holds the reason from the last attempt, while `output()` returns the log of all
    // attempts, since the log is opened for appending.
    throw std::runtime_error("The private Firebird server did not start: " + why + "\n--- server output ---\n" +
                             output());
}

FirebirdServer::~FirebirdServer() { stop(); }

FirebirdServer& FirebirdServer::shared()
{
    if (sharedFailure())
        throw std::runtime_error(*sharedFailure());
    if (!sharedServer()) {
        try {
            // A failed start stores its message before rethrowing, so later calls fail the same
            // way.
            sharedServer() = std::make_unique<FirebirdServer>();
        } catch (const std::exception& e) {
            sharedFailure() = e.what();
            throw;
        }
    }
    return *sharedServer();
}

// Resetting the pointer runs the destructor, which calls `stop()`.
void FirebirdServer::stopShared() noexcept { sharedServer().reset(); }

const std::string& FirebirdServer::password()
{
    // The programs' built-in login password, the default of ISC_PASSWORD.
    static const std::string value = "pinecrest";
    return value;
}

std::vector<std::string> FirebirdServer::loginParams(const std::string& lcCtype)
{
    return {"user_name=SYSDBA", "password=" + password(), "lc_ctype=" + lcCtype};
}

std::string FirebirdServer::databaseName(const fs::path& file) const
{
    // For example, port 40123 and file /tmp/d/data/a.fdb give "localhost/40123:/tmp/d/data/a.fdb".
    return "localhost/" + std::to_string(port_) + ":" + file.string();
}

std::string FirebirdServer::createDatabaseFromSchema(const std::string& fileName) const
{
    const fs::path file = dataDir_ / fileName;
    // Made as a file before the server knows it; from then on only the server opens it.
    test::createDatabaseFromSchema(file);
    return databaseName(file);
}

void FirebirdServer::runIsql(const std::string& databaseName, const std::string& script) const
{
    // The script is written as a file in the server's tmp folder, and the password is passed
    // through the environment.
    runIsqlScript(dir_.file("tmp") / "script", script, databaseName,
                  {"ISC_PASSWORD=" + password()});
}

std::string FirebirdServer::output() const { return readFile(dir_.file("server.log")); }

void FirebirdServer::writeConfiguration(const fs::path& securityDatabase) const
{
    // Truncated on every call, so each attempt and each security database build starts from a
    // fresh file.
    std::ofstream conf(dir_.file("firebird.conf"), std::ios::binary | std::ios::trunc);
    conf << "RemoteServicePort = " << port_ << "\n"
         << "RemoteBindAddress = 127.0.0.1\n"
         << "ServerMode = Super\n"
         << "SecurityDatabase = " << securityDatabase.string() << "\n"
         << "TempDirectories = " << dir_.file("tmp").string() << "\n"
         << "AuthServer = Srp\n"
         << "UserManager = Srp\n";
    if (!conf)
        throw std::runtime_error("Cannot write " + dir_.file("firebird.conf").string());
    conf.close();
    std::error_code ignored;
    // Links the message file and plugin list from the Firebird root. Links that already exist are
    // kept, and a file missing from the root is skipped without an error.
    for (const char* name : {"plugins.conf", "firebird.msg"}) {
        const fs::path target = fs::path(firebirdRoot()) / name;
        if (!fs::exists(dir_.file(name), ignored) && fs::exists(target, ignored))
            fs::create_symlink(target, dir_.file(name));
    }
    // The character sets come from $(root)/intl, and the engine refuses a module that resolves
    // to a place outside the root: a copy, not a link.
    const fs::path intl = fs::path(firebirdRoot()) / "intl" / "libfbintl.so";
    fs::create_directories(dir_.file("intl"));
    if (!fs::exists(dir_.file("intl") / "libfbintl.so", ignored))
        fs::copy_file(intl, dir_.file("intl") / "libfbintl.so");
}

void FirebirdServer::createSecurityDatabase() const
{
    // Made once per user and password and copied from then on, as the schema template is: a
    // security database costs isql three runs.
    const fs::path cache = fs::temp_directory_path() /
        ("tolva-fbsecurity-" + std::to_string(::getuid()) + "-" + std::to_string(std::hash<std::string>{}(password())));
    const fs::path templ = cache / "security3.fdb";
    if (!fs::exists(templ)) {
        fs::create_directories(cache);
        // The file name carries the pid, so concurrent test programs each build their own copy.
        // Renaming it into place at the end means `templ` only ever appears complete.
        const fs::path building = cache / ("building-" + std::to_string(::getpid()) + ".fdb");
        fs::remove(building);
        // The embedded engine of isql reads this folder's configuration, so the user it creates
        // goes into the security database named there.
        writeConfiguration(building);
        const std::vector<std::string> env{"FIREBIRD=" + dir_.path().string(),
                                           "FIREBIRD_LOCK=" + dir_.file("lock").string(),
                                           "FIREBIRD_TMP=" + dir_.file("tmp").string()};
        const fs::path scratch = dir_.file("tmp") / "security";
        // The database is created, then the security schema is loaded, then SYSDBA is added, each
        // in a separate isql run.
        runIsqlScript(scratch, "CREATE DATABASE " + sqlQuoted(building.string()) + ";\n", {}, env);
        runIsqlScript(scratch, "INPUT " + sqlQuoted(securitySchema()) + ";\nCOMMIT;\n", building.string(), env);
        runIsqlScript(scratch, "CREATE USER SYSDBA PASSWORD " + sqlQuoted(password()) + " USING PLUGIN Srp;\nCOMMIT;\n",
                      building.string(), env);
        fs::rename(building, templ);
        // Points the configuration back at the server's own security3.fdb, which the copy below
        // then provides.
        writeConfiguration(dir_.file("security3.fdb"));
    }
    fs::copy_file(templ, dir_.file("security3.fdb"), fs::copy_options::overwrite_existing);
}

bool FirebirdServer::startProcess(std::string& why)
{
    const std::string program = serverProgram();
    // `FIREBIRD` names the server's folder, so the server reads the firebird.conf written there.
    std::vector<std::string> environment =
        childEnvironment({"FIREBIRD=" + dir_.path().string(), "FIREBIRD_LOCK=" + dir_.file("lock").string(),
                          "FIREBIRD_TMP=" + dir_.file("tmp").string()});
    // The environment and argument arrays are built before the fork, so the child only has to make
    // system calls.
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string arg0 = program;
    char* argv[] = {arg0.data(), nullptr};
    // `O_CLOEXEC` keeps this descriptor out of the server itself; it reaches the server only as
    // the stdout and stderr made by `dup2`.
    const int log = ::open(dir_.file("server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log < 0) {
        why = "cannot open " + dir_.file("server.log").string();
        return false;
    }
    // Read before the fork so the child can tell whether its parent has already gone.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(log);
        why = "cannot fork";
        return false;
    }
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec. The server goes down with its
        // parent, also when the test program is killed.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before `prctl` ran, no death signal would ever come, so the child
        // exits instead.
        if (::getppid() != parent)
            _exit(126);
        ::dup2(log, 1);
        ::dup2(log, 2);
        // The server gets /dev/null as standard input instead of the test's own.
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0)
            ::dup2(null, 0);
        ::execve(program.c_str(), argv, envp.data());
        // A failed exec shows up in the wait loop as "ended at once (exit 127)".
        _exit(127);
    }
    ::close(log);
    pid_ = pid;

    // Polls every 50 ms for up to 30 seconds, checking whether the process has exited and then
    // whether it accepts connections.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // `pid_` is cleared because the process has been reaped, so `stop()` will not signal that
        // pid later.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            why = "the server ended at once (" +
                  (WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                     : "signal " + std::to_string(WTERMSIG(status))) +
                  ") on port " + std::to_string(port_);
            return false;
        }
        if (loopbackPortAccepts(port_))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    why = "no connection accepted on port " + std::to_string(port_) + " within 30 seconds";
    // Kills a server that is still running but unresponsive, so the next attempt starts clean.
    stop();
    return false;
}

void FirebirdServer::freeze()
{
    // Does nothing when no server process is running.
    if (pid_ > 0)
        ::kill(pid_, SIGSTOP);
}

void FirebirdServer::thaw()
{
    if (pid_ > 0)
        ::kill(pid_, SIGCONT);
}

void FirebirdServer::stop() noexcept
{
    // Returns at once when no process is running, which happens after a failed start or a second
    // call.
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGCONT);
    // The server waits for its attachments on SIGTERM; a test that is done does not.
    ::kill(pid_, SIGTERM);
    // Allows 2 seconds for a clean exit, then sends SIGKILL and reaps the process.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
}

}  // namespace tolva::test
