#include "tarvex/main/TarvexDM.h"

#include "common/config/TolvaIniFile.h"
#include "platform/vcl/Dialogs.h"
#include "tarvex/main/UpdateOptions.h"

#include <string>

namespace tolva::tarvex {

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

const char* const kDataModuleConnectionMessage =
    "Kann keine Verbindung zur Datenbank. Überprüfen Sie, dass Firebird läuft und der Datenbank vorhanden ist.";

TTarvexDM::TTarvexDM(std::function<void()> postQuit)
{
    pFIBDatabase1.SetDefaultTransaction(&pFIBTransaction1);
    // The text is a statement for the engine, not a parameterised query (":TABLENAME" is PSQL).
    pFIBCreateProc.SetParamCheck(false);
    pFIBCreateProc.GoToFirstRecordOnExecute = false;
    pFIBCreateProc.SetSQL(kCreateMarkAbdataVisibleSql);

    std::string dbName, params;
    if (!config::TTolvaIniFile::GetConnection(dbName, params, false)) {
        vcl::MessageDlg(kDataModuleConnectionMessage, vcl::MsgDlgType::Error, vcl::mbOK);
        if (postQuit)
            postQuit();
        return;
    }
    pFIBDatabase1.SetDBName(dbName);
    pFIBDatabase1.SetDBParamsText(params);
    pFIBDatabase1.Connect();
    if (!pFIBTransCreateProc.Active())
        pFIBTransCreateProc.StartTransaction();
    pFIBCreateProc.ExecQuery();
    if (pFIBTransCreateProc.Active())
        pFIBTransCreateProc.Commit();
}

TTarvexDM::~TTarvexDM()
{
    if (pFIBDatabase1.Connected())
        pFIBDatabase1.Disconnect();
}

}  // namespace tolva::tarvex
