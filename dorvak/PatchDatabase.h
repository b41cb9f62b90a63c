#pragma once
// The patch run's connection and the start-up database check.
#include "common/db/ProcedureQuery.h"
#include "dorvak/PatchRun.h"
#include "platform/db/Database.h"
#include "platform/db/Query.h"
#include "platform/db/Transaction.h"

#include <string>
#include <vector>

namespace tolva::dorvak {

// The patch connection's login: ISC_USER / ISC_PASSWORD, else the product's old defaults; WIN1252.
std::vector<std::string> patchConnectionParams();

// One connection, one transaction and the statement query (no parameter parsing; executing starts
// the transaction). Destroying it disconnects, which rolls back what was not committed.
class DbPatchConnection : public PatchConnection {
public:
    // Connects at once; a refused connection throws db::DbError.
    explicit DbPatchConnection(const std::string& databaseName);
    ~DbPatchConnection() override;

    void StartIfInactive() override;
    void Execute(const std::string& sql) override;
    void Commit() override;
    // In DORVAK_PATCH_RUN, which the connection makes, or extends by the columns of how far a
    // script got (committed on its own), when the database does not have them yet.
    std::optional<PatchRecord> FindRun(const std::string& digest) override;
    std::optional<PatchRecord> FindUnfinished(const std::string& fileName) override;
    bool HasByteDigests() override { return hasByteDigests_; }
    void RecordRun(const PatchRecord& record) override;

    db::Database& GetDatabase() { return database_; }
    db::Transaction& GetTransaction() { return transaction_; }

private:
    db::Database database_;
    db::Transaction transaction_{&database_};
    db::TpNewFIBQuery query_{&database_, &transaction_};
    db::Query findRun_{&database_, &transaction_};
    db::Query findUnfinished_{&database_, &transaction_};
    db::Query record_{&database_, &transaction_};
    bool hasByteDigests_ = false;
};

// The table of what ran, as resources/schema/tolva.sql holds it.
extern const char* const kPatchRunTable;
// What a table made by an older Dorvak (DIGEST, FILE_NAME, RUN_AT) gets added.
extern const char* const kPatchRunProgressColumns;

// The start-up check: connects with the product ini's database and login, reads
// "SELECT VERSION FROM SYS_VERSION_701" in a marker transaction (so past the version gate one
// KEY_VALUE row is written) and commits. Returns the
// version text read (the caller does not keep it). Any failure throws.
std::string ReadDatabaseVersion();

// Whether the database refused the login (isc_login).
bool isLoginRefused(const std::exception& e);
// The operator's one German message for a refused login: the start-up check logs in with
// Tolva.ini's login, the run with ISC_USER / ISC_PASSWORD.
std::string refusedLoginText(const std::string& databaseName, const std::string& user, bool startupCheck);

// Registers ReadDatabaseVersion as the settings unit's start-up check; a refused login is told by
// refusedLoginText instead of the client's English.
void registerDatabaseCheck();
// Whether the last ReadDatabaseVersion could not open the database at all (another program holds
// the embedded database, the server is down, the login was refused).
bool databaseCheckCouldNotConnect();

// With `keep`, ReadDatabaseVersion leaves its attachment open (its work committed) until
// releaseDatabaseCheckAttachment: a silent run connects a moment later, and the embedded engine
// would otherwise close the database in between and open it again. Never for a run that waits
// for the operator: the embedded engine holds the database file for itself while it is open.
void keepDatabaseCheckAttachment(bool keep);
// Detaches the attachment the check left open, if any.
void releaseDatabaseCheckAttachment() noexcept;

}  // namespace tolva::dorvak
