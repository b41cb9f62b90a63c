/*
 * Connects the update program to the database named in the product ini and makes sure the
 * procedure MARK_ABDATA_VISIBLE is stored with the expected body. The creation text is an execute
 * block that assembles the procedure with ASCII_CHAR(13) line ends and runs it as a dynamic
 * statement. The comparison text holds the same body with '\r' line ends and undoubled quotes, so
 * the stored source matches it once trimmed. The constructor connects and then installs the
 * procedure, which executes only on a mismatch. The destructor disconnects.
 */
#include "tarvex/main/TarvexDM.h"

#include "common/config/TolvaIniFile.h"
#include "platform/vcl/Dialogs.h"
#include "tarvex/main/UpdateOptions.h"

#include <string>

#include "platform/db/DbError.h"

namespace tolva::tarvex {

// The procedure sets NOT_VISIBLE from 1 to 0 in every table whose name matches H_ABDATA% and which
// has a NOT_VISIBLE column, each update in an autonomous transaction. Quotes are doubled because
// the body is itself a string literal of the outer execute statement.
const char* const kCreateMarkAbdataVisibleSql =
    "execute block as\n"
    "begin\n"
    "execute statement 'create or alter procedure MARK_ABDATA_VISIBLE' || ASCII_CHAR(13) ||\n"
    "'as' || ASCII_CHAR(13) ||\n"
    "'declare variable TABLENAME varchar(50);' || ASCII_CHAR(13) ||\n"
    "'declare variable SQL varchar(2000);' || ASCII_CHAR(13) ||\n"
    "'begin' || ASCII_CHAR(13) ||\n"
    "'   for select distinct R.rdb$relation_name from rdb$relation_fields R WHERE R.rdb$relation_name LIKE "
    "''H_ABDATA%''' || ASCII_CHAR(13) ||\n"
    "'        and  r.rdb$field_name = ''NOT_VISIBLE'' INTO :TABLENAME DO' || ASCII_CHAR(13) ||\n"
    "'    BEGIN' || ASCII_CHAR(13) ||\n"
    "'      SQL = ''UPDATE '' || :TABLENAME || '' SET NOT_VISIBLE = 0 WHERE NOT_VISIBLE = 1'';' || "
    "ASCII_CHAR(13) ||\n"
    "'      in Autonomous transaction do' || ASCII_CHAR(13) ||\n"
    "'        execute statement SQL;' || ASCII_CHAR(13) ||\n"
    "'    END' || ASCII_CHAR(13) ||\n"
    "'end';\n"
    "end";

namespace {

// The procedure's body as the engine keeps it (what follows "as" in the statement above).
const char* const kMarkAbdataVisibleSource =
    "declare variable TABLENAME varchar(50);\r"
    "declare variable SQL varchar(2000);\r"
    "begin\r"
    "   for select distinct R.rdb$relation_name from rdb$relation_fields R WHERE R.rdb$relation_name LIKE "
    "'H_ABDATA%'\r"
    "        and  r.rdb$field_name = 'NOT_VISIBLE' INTO :TABLENAME DO\r"
    "    BEGIN\r"
    "      SQL = 'UPDATE ' || :TABLENAME || ' SET NOT_VISIBLE = 0 WHERE NOT_VISIBLE = 1';\r"
    "      in Autonomous transaction do\r"
    "        execute statement SQL;\r"
    "    END\r"
    "end";

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    // Spaces, tabs, CR and LF are cut from both ends; "  ab \r" gives first 2 and last 3, so
    // substr(2, 2) is "ab".
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

std::string noDatabaseNamedMessage(const std::filesystem::path& iniFile)
{
    return "Kann keine Verbindung zur Datenbank. In der Datei \"" + iniFile.string() +
           "\" nennt der Eintrag [LoginDetails] Database keine Datenbank: er fehlt, ist leer oder lässt sich nicht "
           "lesen (die Datei ist beschädigt oder abgeschnitten).\rSchreiben Sie den Eintrag neu, etwa mit "
           "scripts/tolva-ini <Datenbank> <Tolva.ini>, und starten Sie Tarvex erneut. Es wurde nichts übernommen.";
}

TTarvexDM::TTarvexDM(std::function<void()> postQuit)
{
    pFIBDatabase1.SetDefaultTransaction(&pFIBTransaction1);
    // The text is a statement for the engine, not a parameterised query (":TABLENAME" is PSQL).
    pFIBCreateProc.SetParamCheck(false);
    pFIBCreateProc.GoToFirstRecordOnExecute = false;
    pFIBCreateProc.SetSQL(kCreateMarkAbdataVisibleSql);

    std::string dbName, params;
    // Without a database name, nothing is connected and the procedure is not installed, so
    // Connected() stays false for the caller.
    if (!config::TTolvaIniFile::GetConnection(dbName, params, false)) {
        vcl::MessageDlg(noDatabaseNamedMessage(config::TTolvaIniFile::GetIniFileName()), vcl::MsgDlgType::Error,
                        vcl::mbOK);
        if (postQuit)
            postQuit();
        return;
    }
    pFIBDatabase1.SetDBName(dbName);
    pFIBDatabase1.SetDBParamsText(params);
    // The connection must come before installProcedure, which queries the system tables; a refused
    // connection throws to the caller.
    pFIBDatabase1.Connect();
    installProcedure();
}

bool TTarvexDM::ProcedureCurrent()
{
    // A separate read-only read-committed transaction sees what other connections have committed,
    // including a procedure another start has just made.
    db::Transaction read(&pFIBDatabase1);
    read.SetTPBMode(db::TpbMode::ReadOnlyReadCommitted);
    read.StartTransaction();
    db::Query query(&pFIBDatabase1, &read);
    query.SetSQL("SELECT P.RDB$PROCEDURE_SOURCE, "
                 "(SELECT COUNT(*) FROM RDB$PROCEDURE_PARAMETERS A WHERE A.RDB$PROCEDURE_NAME = P.RDB$PROCEDURE_NAME) "
                 "FROM RDB$PROCEDURES P WHERE P.RDB$PROCEDURE_NAME = 'MARK_ABDATA_VISIBLE'");
    query.ExecQuery();
    // A stored procedure that has any parameters counts as differing, even when its source
    // matches.
    const bool current = !query.Eof() && query.Fields(1).AsInteger() == 0 &&
                         trimmed(query.Fields(0).AsString()) == kMarkAbdataVisibleSource;
    query.Close();
    read.Commit();
    return current;
}

void TTarvexDM::installProcedure()
{
    // Altering a procedure takes a lock that a second Tarvex starting at the same moment runs into
    // (a deadlock): the procedure is made only when it is missing or not the program's own.
    if (ProcedureCurrent())
        return;
    try {
        if (!pFIBTransCreateProc.Active())
            pFIBTransCreateProc.StartTransaction();
        pFIBCreateProc.ExecQuery();
        if (pFIBTransCreateProc.Active())
            pFIBTransCreateProc.Commit();
    } catch (const db::DbError&) {
        // The failed creation is rolled back before the check, which then sees whether the
        // committed procedure is the expected one.
        if (pFIBTransCreateProc.Active())
            pFIBTransCreateProc.Rollback();
        // Another start made the same procedure meanwhile.
        if (!ProcedureCurrent())
            throw;
    }
}

TTarvexDM::~TTarvexDM()
{
    // The connection is closed only if it is open; it stays closed when the constructor returned
    // early without a database name.
    if (pFIBDatabase1.Connected())
        pFIBDatabase1.Disconnect();
}

}  // namespace tolva::tarvex
