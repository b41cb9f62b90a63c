#pragma once
// The update program's data module: the connection of the structured import and the change review,
// made with the product ini's database and login (its lc_ctype included), and at start the
// procedure MARK_ABDATA_VISIBLE created or replaced when it is missing or differs from the program's. Qt-free; the quit it posts when the ini names
// no database goes through the callback the program hands it.
#include <filesystem>
#include <functional>
#include <string>

#include "platform/db/DataSet.h"
#include "platform/db/Database.h"
#include "platform/db/Query.h"
#include "platform/db/Transaction.h"

namespace tolva::tarvex {

// The statement that creates MARK_ABDATA_VISIBLE: 16 lines joined by line breaks.
extern const char* const kCreateMarkAbdataVisibleSql;

// "Kann keine Verbindung zur Datenbank. ...": the product ini `iniFile` names no database.
std::string noDatabaseNamedMessage(const std::filesystem::path& iniFile);

class TTarvexDM {
public:
    // DataModuleCreate: connects and creates the procedure; exceptions (connection refused, missing
    // ini, failing statement) reach the caller. Without a database name: the error message and
    // postQuit.
    explicit TTarvexDM(std::function<void()> postQuit);
    // DataModuleDestroy: disconnects.
    ~TTarvexDM();
    TTarvexDM(const TTarvexDM&) = delete;
    TTarvexDM& operator=(const TTarvexDM&) = delete;

    db::Database pFIBDatabase1;
    db::Transaction pFIBTransaction1{&pFIBDatabase1};
    db::Transaction trnWrite{&pFIBDatabase1};
    db::Transaction pFIBTransCreateProc{&pFIBDatabase1};
    db::DataSet DSQueries{&pFIBDatabase1, &pFIBTransaction1};
    db::DataSet DSRecords{&pFIBDatabase1, &pFIBTransaction1};
    db::Query FIBQDoUpdates{&pFIBDatabase1, &trnWrite};
    db::Query pFIBCreateProc{&pFIBDatabase1, &pFIBTransCreateProc};

    // False when the ini named no database (the quit is posted).
    bool Connected() const { return pFIBDatabase1.Connected(); }
    // The database holds MARK_ABDATA_VISIBLE as the program makes it.
    bool ProcedureCurrent();

private:
    void installProcedure();
};

}  // namespace tolva::tarvex
