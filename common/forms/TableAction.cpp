/*
 * Runs one-row look-ups against selectable procedures for a key value. Each look-up runs inside a
 * read-committed transaction of its own that is committed on success and rolled back on any
 * exception, which then reaches the caller. Procedure names and field lists are checked as plain
 * identifiers before any transaction or query is made. The key goes in as an int32 parameter or
 * procedure argument, so only checked names enter the SQL text. The process-wide statement-log
 * object and the move array are function-local statics, created on first use.
 */
#include "common/forms/TableAction.h"

#include <cctype>
#include <stdexcept>

#include "common/db/ProcedureQuery.h"
#include "common/db/TolvaFIBTransaction.h"
#include "common/diagnostics/SystemSettings.h"
#include "common/forms/BaseForms.h"
#include "platform/db/Database.h"

namespace tolva::forms {

// Hands the query's statement to the system settings' SQL log; the look-ups attach it as
// BeforeExecute, so it runs before each execution.
void TLogObject::LogSQL(db::Query& sender) {
    diagnostics::TSystemSettings::LogQuerySQL(loggedQueryOf(sender, {}), {});
}

// Created on the first call and shared for the rest of the process.
TLogObject& LogObject() {
    static TLogObject object;
    return object;
}

std::vector<void*>& MoveArray() {
    static std::vector<void*> array;
    return array;
}

// Every element is set to nullptr before the clear, so the vector is empty afterwards.
void FinalizeMoveArray() {
    if (diagnostics::TSystemSettings::IsSingleExecution())
        diagnostics::TSystemSettings::WriteSingleExecution(" FinalizeMoveArray;");
    auto& array = MoveArray();
    for (auto& element : array) element = nullptr;
    array.clear();
}

// Example: "NAME_2" and "A$" pass, while "2NAME", "MY-NAME", an empty name and any name of 64
// characters fail; the character tests get unsigned char values.
bool isPlainIdentifier(const std::string& name) {
    if (name.empty() || name.size() > 63 || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (!(std::isalnum(u) || c == '_' || c == '$')) return false;
    }
    return true;
}

namespace {

// Writes the look-up's start to the limited log and, when single-execution tracing is on, to that
// trace too.
void traceStart(const char* routine) {
    diagnostics::WriteLimitedLog(std::string("Starting ") + routine +
                                 "(const DB: TFIBDataBase; const xValue: integer; const SQLText:");
    if (diagnostics::TSystemSettings::IsSingleExecution())
        diagnostics::TSystemSettings::WriteSingleExecution(std::string(" ") + routine +
                                                           "(const DB: TFIBDataBase; const xValue: integer; const SQLText:");
}

// "A, B" -> the same list when every entry is a plain identifier.
std::string checkedFieldList(const std::string& fieldList) {
    std::string result;
    std::size_t start = 0;
    // The "<=" makes the loop read an entry after a final comma, so "A," and "A,,B" throw on their
    // empty name; " NAME ,VORNAME" yields "NAME, VORNAME".
    while (start <= fieldList.size()) {
        const std::size_t comma = fieldList.find(',', start);
        const std::size_t end = comma == std::string::npos ? fieldList.size() : comma;
        std::string name = fieldList.substr(start, end - start);
        // Only spaces are trimmed; a tab stays in the name, which then fails the identifier check.
        const auto first = name.find_first_not_of(' ');
        const auto last = name.find_last_not_of(' ');
        name = first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
        if (!isPlainIdentifier(name)) throw std::invalid_argument("Not a field name: \"" + name + "\"");
        if (!result.empty()) result += ", ";
        result += name;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return result;
}

void checkProcedureName(const std::string& name) {
    if (!isPlainIdentifier(name)) throw std::invalid_argument("Not a procedure name: \"" + name + "\"");
}

// Runs `work` in a read-committed marker transaction of its own: committed when it succeeds, rolled
// back (from the start of the transaction on, the marker insert included) when anything fails.
template <class Work>
void inLookupTransaction(db::Database& database, Work&& work) {
    db::TTolvapFIBTransaction transaction(&database);
    transaction.SetTPBMode(db::TpbMode::ReadCommitted);
    db::TpNewFIBQuery query(&database, &transaction);
    query.SetParamCheck(true);
    try {
        transaction.StartTransaction();
        work(query);
        if (transaction.Active()) transaction.Commit();
        query.Close();
    } catch (...) {
        // The rollback's own failure is swallowed so that "throw;" rethrows the work's exception;
        // the query is closed on both paths.
        try {
            if (transaction.Active()) transaction.Rollback();
        } catch (...) {
            // The original error is the one to report; the connection's end discards the rest.
        }
        query.Close();
        throw;
    }
}

}  // namespace

void Get1Value(db::Database& DB, int xValue, const std::string& SQLText, const std::string& FieldList,
               std::string& Value) {
    traceStart("Get1Value");
    // Cleared first, so a failed check, an exception, no row or a NULL column all leave Value
    // empty.
    Value.clear();
    checkProcedureName(SQLText);
    // Both names are checked before the transaction opens; an empty field list skips the check and
    // takes the ExecSelectProc path.
    const std::string fields = FieldList.empty() ? std::string() : checkedFieldList(FieldList);
    inLookupTransaction(DB, [&](db::TpNewFIBQuery& query) {
        if (!fields.empty()) {
            // Example: field list "NAME" and procedure pVIEW_AllgArzt give "SELECT NAME from
            // pVIEW_AllgArzt(:XVALUE)", with xValue bound to XVALUE.
            query.SetSQL("SELECT " + fields + " from " + SQLText + "(:XVALUE)");
            query.BeforeExecute = [](db::Query& q) { LogObject().LogSQL(q); };
            query.ParamByName("XVALUE").SetValue(db::ParamValue(std::int32_t{xValue}));
            query.ExecQuery();
        } else {
            query.ExecSelectProc(SQLText, {db::ParamValue(std::int32_t{xValue})});
        }
        // Only the first row's first column is read; further rows and columns are ignored.
        if (!query.Eof() && query.FieldCount() > 0 && !query.Fields(0).IsNull()) Value = query.Fields(0).AsString();
    });
}

void Get2Value(db::Database& DB, int xValue, const std::string& SQLText, constants::TGetStation& Station) {
    traceStart("Get2Value");
    // Defaults are set first: with no row, an exception or NULL columns the station keeps empty
    // text and kind 1.
    Station.Text.clear();
    Station.Kind = 1;
    checkProcedureName(SQLText);
    inLookupTransaction(DB, [&](db::TpNewFIBQuery& query) {
        query.ExecSelectProc(SQLText, {db::ParamValue(std::int32_t{xValue})});
        if (query.Eof()) return;
        if (query.FieldCount() > 0 && !query.Fields(0).IsNull()) Station.Text = query.Fields(0).AsString();
        if (query.FieldCount() > 1 && !query.Fields(1).IsNull()) Station.Kind = query.Fields(1).AsInteger();
    });
}

void GetStation(db::Database& DB, int xValue, bool StationMode, bool StationDoctorMode,
                constants::TGetStation& Station) {
    diagnostics::WriteLimitedLog("Starting GetStation(const DB: TFIBDataBase; const xValue: integer; const");
    if (diagnostics::TSystemSettings::IsSingleExecution())
        diagnostics::TSystemSettings::WriteSingleExecution(
            " GetStation(const DB: TFIBDataBase; const xValue: integer; const");
    // Station mode reads pVIEW_Station's first column, doctor mode reads text and kind through
    // Get2Value, and otherwise the NAME field of pVIEW_AllgArzt is selected; on both Get1Value
    // paths Station.Kind keeps the value the caller gave it.
    if (StationMode)
        Get1Value(DB, xValue, "pVIEW_Station", {}, Station.Text);
    else if (StationDoctorMode)
        Get2Value(DB, xValue, "PVIEW_STATION_Arzt", Station);
    else
        Get1Value(DB, xValue, "pVIEW_AllgArzt", constants::kFieldName_NAME, Station.Text);
}

const std::vector<std::string> kIndexColumns = {"WIRKSTOFF_IDX",    "WIRKSTOFF2_IDX",  "MED_HANDELSNAME_IDX",
                                                "MED_HANDELSNAME2_IDX", "MED_STAERKE_IDX", "MED_STAERKE2_IDX"};
const std::vector<std::string> kStatementVerbs = {"SELECT ", "UPDATE ", "DELETE "};
const std::vector<std::string> kActiveIngredientConditions = {"WIRKSTOFF2_IDX is null", "WIRKSTOFF2_IDX=:p1"};
const std::vector<std::string> kBrandCarrierConditions = {"HANDELSNAMEN_TRAEGER_IDX is null",
                                                          "HANDELSNAMEN_TRAEGER_IDX=:p2"};

}  // namespace tolva::forms
