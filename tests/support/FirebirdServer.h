#pragma once
// A private Firebird server for tests that must reach the database the way pharmacies do: over
// TCP as "localhost/<port>:<path>". Each instance runs the host's server program with a
// configuration of its own in a fresh folder: a free loopback port, its own security database
// (SYSDBA with the programs' default password), its own lock and temp folders. No system service
// is used or touched. The server dies with the process that started it, also when that process
// is killed.
#include "tests/support/TempDir.h"

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tolva::test {

// True when something accepts a TCP connection on 127.0.0.1:<port>.
bool loopbackPortAccepts(int port);

class FirebirdServer {
public:
    // Starts the server and waits until it accepts connections. Throws std::runtime_error with the
    // reason and the server's output when it cannot start; callers let that fail the tests.
    FirebirdServer();
    ~FirebirdServer();  // stops the server and removes its folder
    FirebirdServer(const FirebirdServer&) = delete;
    FirebirdServer& operator=(const FirebirdServer&) = delete;

    // The one server of this test program, started on first use. Throws as the constructor does
    // (and again on every later call, without a second attempt).
    static FirebirdServer& shared();
    // Stops the shared server; the test program's environment calls it at the end.
    static void stopShared() noexcept;

    int port() const { return port_; }
    // SYSDBA's password on this server: the programs' default login (ISC_PASSWORD's default).
    static const std::string& password();
    // Connection parameter lines that log in as SYSDBA with that password.
    static std::vector<std::string> loginParams(const std::string& lcCtype = "WIN1252");

    // The server's own folder (configuration, security database, lock and temp folders, data).
    const std::filesystem::path& folder() const { return dir_.path(); }
    // A folder for database files, owned by the user the server runs as.
    const std::filesystem::path& dataDir() const { return dataDir_; }
    // "localhost/<port>:<file>", the name the programs use for a database on this server.
    std::string databaseName(const std::filesystem::path& file) const;

    // A database from the reference schema, placed in dataDir() under the given name; returns its
    // server name.
    std::string createDatabaseFromSchema(const std::string& fileName) const;
    // Runs an isql script over the server against a database given by its server name.
    void runIsql(const std::string& databaseName, const std::string& script) const;

    // Stops the server process (SIGSTOP), as a server that froze: connections stay open, nothing
    // answers. thaw() lets it go on (SIGCONT).
    void freeze();
    void thaw();

    // The server's own output so far (for failure messages).
    std::string output() const;

private:
    void writeConfiguration(const std::filesystem::path& securityDatabase) const;
    void createSecurityDatabase() const;
    bool startProcess(std::string& why);
    void stop() noexcept;

    TempDir dir_{"tolva-fbserver"};
    std::filesystem::path dataDir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace tolva::test
