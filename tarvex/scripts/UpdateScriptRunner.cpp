#include "tarvex/scripts/UpdateScriptRunner.h"

#include <cctype>
#include <sstream>
#include <stdexcept>

#include "platform/base/FormatSettings.h"
#include "platform/base/StrUtils.h"
#include "platform/base/TextEncoding.h"
#include "platform/db/Database.h"
#include "platform/db/DbError.h"
#include "platform/db/Query.h"
#include "platform/db/Transaction.h"
#include "tarvex/abdata/AbdataLineReader.h"
#include "tarvex/abdata/FileDate.h"
#include "tarvex/abdata/DeliveryFile.h"

namespace tolva::scripts {
namespace {

constexpr int kMaxConnectionRetries = 10;
constexpr int kStatementsPerCommit = 500;

bool startsWith(const std::string& line, std::string_view prefix) { return line.rfind(prefix, 0) == 0; }

// A version written with "." goes through the process's decimal separator, as the rest of the
// program reads numbers.
double versionValue(std::string v)
{
    const auto dot = v.find('.');
    if (dot != std::string::npos) v[dot] = base::formatSettings().DecimalSeparator;
    return base::StrToFloat(v);
}

enum class State { None, Header, SqlBlock, SingleBlock };

// A statement (trimmed, lower case) that commits when the engine runs it: COMMIT, COMMIT RETAIN ...
bool isCommitStatement(const std::string& command)
{
    if (command.rfind("commit", 0) != 0) return false;
    if (command.size() == 6) return true;
    const unsigned char next = static_cast<unsigned char>(command[6]);
    return !(std::isalnum(next) || next == '_' || next == '$');
}

}  // namespace

int ServerBuildNumber(const std::string& versionText)
{
    const auto p = versionText.find(" Firebird");
    if (p == std::string::npos || p < 1) return -1;
    const std::string before = versionText.substr(0, p);
    const auto dot = before.rfind('.');
    if (dot == std::string::npos || dot < 1) return -1;
    int build = -1;
    if (!base::TryStrToInt(before.substr(dot + 1), build)) return -1;
    return build;
}

TUpdateScriptRunner::TUpdateScriptRunner(abdata::UpdateServices& services) : services_(services) {}

bool TUpdateScriptRunner::ExecuteUpdateScript(const std::filesystem::path& path, const std::string& key)
{
    std::string text;
    try {
        text = abdata::readDeliveryFile(path);
    } catch (const abdata::AbdataFileError& e) {
        throw std::runtime_error("Cannot open the update script " + path.string() + ": " + e.what());
    }
    return ExecuteUpdateScriptText(text, key);
}

bool TUpdateScriptRunner::ExecuteUpdateScriptText(const std::string& text, const std::string& key)
{
    services_.SetStatementCount(0);
    uncommitted_.clear();
    bool sqlGate = true;
    bool singleGate = true;
    std::string scriptDate;
    int serverBuild = -1;
    try {
        serverBuild = ServerBuildNumber(services_.MainDatabase().ServerVersion());
    } catch (const db::DbError&) {
        serverBuild = -1;
    } catch (const db::DbUsageError&) {
        // A closed connection: no version text, so every MIN_FB gate closes.
        serverBuild = -1;
    }
    bool started = false;
    State state = State::None;
    bool lastResult = false;
    bool sqlResult = false;
    bool singleResult = false;
    std::string collected;

    std::istringstream in(text);

    std::string raw;
    int n = 0;
    bool reachedEnd = true;
    while (std::getline(in, raw)) {
        ++n;
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        const std::string line = base::win1252ToUtf8(raw);
        if (line == "<START>" && n == 1) {
            started = true;
            state = State::Header;
            continue;
        }
        if (!started) continue;
        if (base::Trim(line).empty()) continue;

        if (state == State::Header) {
            if (line == "<END>") {
                state = State::None;
            } else if (startsWith(line, "DATE=")) {
                // The date is characters 1-8, as the date parser reads it; what follows (a blank,
                // a time) is not part of it and would not fit the version rows either.
                scriptDate = line.substr(5);
                base::DateTime date;
                if (!abdata::ParseFileDate(scriptDate, date, false)) {
                    reachedEnd = false;
                    break;
                }
                scriptDate.resize(8);
                sqlGate = sqlGate && !services_.IsFileImported(key, scriptDate);
                singleGate = singleGate && !services_.IsFileImported(key + "_SL", scriptDate);
                if (!sqlGate && !singleGate) {
                    reachedEnd = false;
                    break;
                }
                services_.ShowScriptDate(date);
            } else if (startsWith(line, "MIN_FB_VERSION_START_SQL=")) {
                const std::string v = base::Trim(line.substr(25));
                if (!v.empty()) sqlGate = sqlGate && base::StrToInt(v) <= serverBuild;
            } else if (startsWith(line, "MIN_FB_VERSION_START_SQL_SINGLE=")) {
                const std::string v = base::Trim(line.substr(32));
                if (!v.empty()) singleGate = singleGate && base::StrToInt(v) <= serverBuild;
            } else if (startsWith(line, "MIN_TOLVA_VERSION_START_SQL=") || startsWith(line, "MAX_TOLVA_VERSION_START_SQL=")) {
                const std::string v = base::Trim(line.substr(28));
                if (!v.empty()) sqlGate = sqlGate && services_.DBVersion() >= versionValue(v);
            } else if (startsWith(line, "MIN_TOLVA_VERSION_START_SQL_SINGLE=") ||
                       startsWith(line, "MAX_TOLVA_VERSION_START_SQL_SINGLE=")) {
                const std::string v = base::Trim(line.substr(35));
                if (!v.empty()) singleGate = singleGate && services_.DBVersion() >= versionValue(v);
            }
        }
        if (state == State::SqlBlock) {
            if (line == "<END_SQL>") {
                lastResult = sqlResult = ExecuteScriptStatement(collected);
                state = State::None;
            } else {
                collected += '\r';
                collected += line;
            }
        }
        if (line == "<START_SQL>" && sqlGate) {
            collected.clear();
            state = State::SqlBlock;
        }
        if (state == State::SingleBlock) {
            if (line == "<END_SQL_SINGLE>")
                state = State::None;
            else
                lastResult = singleResult = ExecuteScriptStatement(line);
        }
        if (line == "<START_SQL_SINGLE>" && singleGate) state = State::SingleBlock;
    }

    if (!reachedEnd || !lastResult) {
        // Nothing is recorded, so nothing may be committed either: the next commit on the shared
        // transaction would make this script's statements permanent and the next run repeat them.
        if (services_.MainTransaction().Active()) services_.MainTransaction().Rollback();
        uncommitted_.clear();
        return false;
    }
    if (sqlResult) services_.WriteScriptVersion(key, scriptDate);
    if (singleResult) services_.WriteScriptVersion(key + "_SL", scriptDate);
    services_.CommitAndClose();
    uncommitted_.clear();
    return true;
}

void TUpdateScriptRunner::run(const std::string& sql)
{
    db::Query query(&services_.MainDatabase(), &services_.MainTransaction());
    query.SetParamCheck(false);
    query.SetSQL(sql);
    if (services_.ShowMemo()) {
        services_.SetMemoText(sql);
        services_.ProcessMessages();
    }
    try {
        query.ExecQuery();
    } catch (const db::DbError& e) {
        services_.QueryExecuteError(e);
        throw;
    }
    query.Close();
}

std::string TUpdateScriptRunner::statementDump(const std::string& sql) const
{
    return base::Trim(sql) + "\r\n" + std::string(35, '-') + "\r\nParameter:";
}

bool TUpdateScriptRunner::ExecuteScriptStatement(const std::string& statement)
{
    if (statement.empty()) return false;
    db::Transaction& transaction = services_.MainTransaction();
    const std::string command = base::LowerCase(base::Trim(statement));
    const bool commitWork = command == "commit work";
    const bool commitStatement = !commitWork && isCommitStatement(command);
    int lostConnections = 0;
    bool replay = false;
    bool executed = false;
    bool committing = false;
    for (;;) {
        try {
            if (!transaction.Active()) transaction.StartTransaction();
            if (replay) {
                // The lost connection took this script's uncommitted work with it.
                for (const std::string& earlier : uncommitted_) {
                    if (!transaction.Active()) transaction.StartTransaction();
                    run(earlier);
                }
                replay = false;
                if (!transaction.Active()) transaction.StartTransaction();
            }
            if (commitWork) {
                committing = true;
                if (transaction.Active()) transaction.Commit();
                uncommitted_.clear();
            } else {
                if (!executed) {
                    committing = commitStatement;
                    run(statement);
                    // A statement that ended the transaction (COMMIT, ROLLBACK) or committed it
                    // is a commit point: nothing before it may be replayed after a lost connection.
                    if (commitStatement || !transaction.Active())
                        uncommitted_.clear();
                    else
                        uncommitted_.push_back(statement);
                    executed = true;  // a repeat only replays it with the rest
                    committing = false;
                    services_.SetStatementCount(services_.StatementCount() + 1);
                }
                if (services_.StatementCount() >= kStatementsPerCommit) {
                    committing = true;
                    if (!transaction.Active()) transaction.StartTransaction();
                    transaction.Commit();
                    services_.SetStatementCount(0);
                    uncommitted_.clear();
                }
            }
            break;
        } catch (const db::DbError& e) {
            if (services_.ShowMemo()) services_.SetMemoText(statementDump(statement));
            // A commit that lost its connection may still have taken effect on the server; replaying
            // its statements could run them twice, so it ends the script like any other error.
            if (!e.isConnectionLost() || committing) {
                if (transaction.Active()) transaction.Rollback();
                uncommitted_.clear();
                throw;
            }
            if (++lostConnections > kMaxConnectionRetries) throw;
            abdata::ReconnectMainDatabase(services_, statement);
            replay = !uncommitted_.empty();
        } catch (const db::DbUsageError& e) {
            // A misuse (a closed connection, an ended transaction) fails the script as an engine
            // error does: shown, rolled back, raised as the statement's error.
            const db::DbError error(e.what(), 0, {}, statement);
            services_.QueryExecuteError(error);
            if (services_.ShowMemo()) services_.SetMemoText(statementDump(statement));
            try {
                if (transaction.Active()) transaction.Rollback();
            } catch (const std::exception&) {
            }
            uncommitted_.clear();
            throw error;
        }
    }
    services_.CountRecord(true);
    return true;
}

}  // namespace tolva::scripts
