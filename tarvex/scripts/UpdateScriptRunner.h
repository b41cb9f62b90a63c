#pragma once
// The SQL update scripts of an update folder (Tolva-Upd/Tolva*.UPD, Price-Upd/Tolva_Price*.UPD):
// a header that gates the script by its date and by server and database versions, multi-line blocks
// run as one statement and blocks whose lines run one by one, all on the update window's main
// connection.
#include <filesystem>
#include <string>
#include <vector>

#include "tarvex/abdata/UpdateServices.h"

namespace tolva::scripts {

// Build number of a server version text: the number after the last "." before " Firebird"
// ("WI-V2.5.9.27139 Firebird 2.5" -> 27139); -1 when the text has none.
int ServerBuildNumber(const std::string& versionText);

class TUpdateScriptRunner {
public:
    explicit TUpdateScriptRunner(abdata::UpdateServices& services);

    // Runs one script file with its key ("Tolva" or "Price"). Its DATE is characters 1-8 of the
    // DATE value (what follows is ignored). True when the script was read to its
    // end and its last statement succeeded; then its key (SQL blocks) and key + "_SL" (single
    // statements) are recorded with the script's date and the transaction is committed. When false,
    // nothing is recorded and the statements not yet committed are rolled back. Statement
    // errors other than a lost connection roll back and are raised; so is an unparsable version
    // value in the header.
    // The file is opened without blocking and read once, whole; one that is no regular file is
    // raised as std::runtime_error.
    bool ExecuteUpdateScript(const std::filesystem::path& path, const std::string& key);
    // The same for a script's bytes read before: what runs, and the date recorded, are these bytes.
    bool ExecuteUpdateScriptText(const std::string& text, const std::string& key);

    // Runs one statement (colons are no parameter markers); "commit work" commits instead. False
    // only for an empty text. A lost connection reconnects and repeats, at most 10 times; the
    // statements of this script not yet committed are run again first, so that a reconnect never
    // silently drops part of a script. Every commit ("commit work", a COMMIT statement, the 500th
    // statement) and a statement that ends the transaction (ROLLBACK) is a commit point: nothing
    // before it is replayed. A lost connection met by a commit is raised instead: the commit may
    // have taken effect, and a replay would run its statements twice. A misuse of the database
    // layer (e.g. a closed connection) is shown and raised as the statement's db::DbError.
    bool ExecuteScriptStatement(const std::string& statement);

private:
    void run(const std::string& sql);
    std::string statementDump(const std::string& sql) const;

    abdata::UpdateServices& services_;
    // Statements of the running script since its last commit, in order.
    std::vector<std::string> uncommitted_;
};

}  // namespace tolva::scripts
