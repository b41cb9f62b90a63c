// The import writers' statements against the ABDATA tables: the legacy writer on each of its
// tables (through the views, and in the take-over form straight into H_ABDATA_*), and the
// structured writer on the example structured table.
#include "tests/resources/SchemaFixture.h"

#include <functional>

namespace tolva::schema::testing {
namespace {

// Runs the import writers' SQL through the SchemaTest fixture's run, commit, scalar, column and
// count helpers, then reads back the history tables H_ABDATA_* and the audit tables
// AUDIT_ABDATA_*. Each test is table-driven: statements and parameter builders live in constant
// data, and one loop per table runs the same scenario under SCOPED_TRACE. A statement passed
// through takeOver leaves its row released (NOT_VISIBLE 0), while the plain statement through the
// ABDATA_* view leaves it pending (NOT_VISIBLE 1). Every check follows a commit of the writes
// before it. The helper s builds a std::string from a literal, so string parameter values are
// passed as std::string.
std::string s(const char* text) { return text; }

// One of the four tables with one current row per key.
struct SimpleTable {
    std::string name;               // X of ABDATA_X
    std::string key;                // key column
    std::string existence;          // :p0 key
    // For a table with n text columns the placeholders are p0 for the key, p1..pn for the texts
    // and p(n+1) for the date; ADR_APO, with two texts, takes the date as p3.
    std::string insert;             // :p0.. texts, then the file date
    std::vector<std::string> texts; // columns after the key in the insert
    // The test binds the texts as p0..p(n-1), the date as pn and the key as p(n+1); for DAR_APO
    // that is p0 and p1 for the texts, p2 for the date and p3 for the key.
    std::string update;             // every fragment of the set list filled in
    std::string remove;             // :p0 file date, :p1 key
};

// The strings are kept exactly as the writer sends them, spacing and case included, so the schema
// is tested against its real input.
const std::vector<SimpleTable> kSimpleTables = {
    {"LAE_APO", "LAE_APO_KEY", "SELECT LAE_APO_KEY from ABDATA_LAE_APO where LAE_APO_KEY = :p0",
     "Update or Insert into ABDATA_LAE_APO(LAE_APO_KEY, BEZEICHNUNG, DATE_CHANGE, DELETED) values(:p0, :p1, :p2, 0) "
     "matching (LAE_APO_KEY, DATE_CHANGE)",
     {"BEZEICHNUNG"},
     "Update ABDATA_LAE_APO set BEZEICHNUNG=:p0, DATE_CHANGE=:p1, DELETED=0 where LAE_APO_KEY=:p2",
     "Update ABDATA_LAE_APO set DELETED=1, DATE_CHANGE=:p0 where LAE_APO_KEY=:p1"},
    {"ADR_APO", "ADR_APO_KEY", "SELECT ADR_APO_KEY from ABDATA_ADR_APO where ADR_APO_KEY = :p0",
     "Update or Insert into ABDATA_ADR_APO(ADR_APO_KEY, BEZEICHNUNG, LAE_APO_IDX, DATE_CHANGE, DELETED) values(:p0, "
     ":p1, :p2, :p3, 0) matching (ADR_APO_KEY, DATE_CHANGE)",
     {"BEZEICHNUNG", "LAE_APO_IDX"},
     "Update ABDATA_ADR_APO set BEZEICHNUNG=:p0,LAE_APO_IDX=:p1, DATE_CHANGE=:p2, DELETED=0 where ADR_APO_KEY=:p3",
     "Update ABDATA_ADR_APO set DELETED=1, DATE_CHANGE=:p0 where ADR_APO_KEY=:p1"},
    {"DAR_APO", "DAR_APO_KEY", "SELECT DAR_APO_KEY from ABDATA_DAR_APO where DAR_APO_KEY = :p0",
     "Update or Insert into ABDATA_DAR_APO(DAR_APO_KEY, KURZFORM, BEZEICHNUNG, DATE_CHANGE, DELETED) values(:p0, :p1, "
     ":p2, :p3, 0) matching (DAR_APO_KEY, DATE_CHANGE)",
     {"KURZFORM", "BEZEICHNUNG"},
     "Update ABDATA_DAR_APO set KURZFORM=:p0,BEZEICHNUNG=:p1, DATE_CHANGE=:p2, DELETED=0 where DAR_APO_KEY=:p3",
     "Update ABDATA_DAR_APO set DELETED=1, DATE_CHANGE=:p0 where DAR_APO_KEY=:p1"},
    {"WAR_APO", "WAR_APO_KEY", "SELECT WAR_APO_KEY from ABDATA_WAR_APO where WAR_APO_KEY = :p0",
     "Update or Insert into ABDATA_WAR_APO(WAR_APO_KEY, BEZEICHNUNG, DATE_CHANGE, DELETED) values(:p0, :p1, :p2, 0) "
     "matching (WAR_APO_KEY, DATE_CHANGE)",
     {"BEZEICHNUNG"},
     "Update ABDATA_WAR_APO set BEZEICHNUNG=:p0, DATE_CHANGE=:p1, DELETED=0 where WAR_APO_KEY=:p2",
     "Update ABDATA_WAR_APO set DELETED=1, DATE_CHANGE=:p0 where WAR_APO_KEY=:p1"},
};

// Parameters p0.. for the key, the texts (each prefixed with `text`) and the file date.
Params insertParams(const SimpleTable& t, const std::string& key, const std::string& text, const std::string& date)
{
    // Example for ADR_APO, key "A", text "Österreich": p0=A, p1="Österreich 0", p2="Österreich 1",
    // p3=date.
    Params p = {{"p0", key}};
    for (std::size_t i = 0; i < t.texts.size(); ++i)
        p.push_back({"p" + std::to_string(i + 1), text + " " + std::to_string(i)});
    // The date's index follows the last text, so it lands on the DATE_CHANGE placeholder for any
    // number of texts.
    p.push_back({"p" + std::to_string(t.texts.size() + 1), date});
    return p;
}

// Each of the four tables goes through the same sequence: a released and a pending insert, updates
// and a delete of the released row, an update of the pending row, and a refused second row for one
// key.
TEST_F(SchemaTest, SimpleTablesKeepOneCurrentRowPerKeyAndAuditReleasedChanges)
{
    for (const SimpleTable& t : kSimpleTables) {
        SCOPED_TRACE(t.name);
        const std::string h = "H_ABDATA_" + t.name;
        const std::string audit = "AUDIT_ABDATA_" + t.name;
        // The last text gets suffix n-1, so for LAE_APO the expected values read "Österreich 0"
        // and "Neu 0".
        const std::string first = t.texts.back();  // a text column written by every statement

        // Released at once (take-over form) and waiting for release (through the view).
        run(takeOver(t.insert), insertParams(t, "A", "Österreich", "2013-01-01"));
        // Same date as A but a different key, so the matching (key, DATE_CHANGE) clause creates a
        // second row.
        run(t.insert, insertParams(t, "B", "Belgien", "2013-01-01"));
        commit();
        // The history table is read directly, so the released row and the pending row both show
        // here with their flags.
        EXPECT_EQ(run("SELECT " + t.key + ", NOT_VISIBLE FROM " + h + " ORDER BY 1"),
                  (std::vector<Row>{{"A", "0"}, {"B", "1"}}));
        // The existence query goes through the view and still finds the pending row B; an unknown
        // key Z gives no rows.
        EXPECT_EQ(column(t.existence, {{"p0", s("A")}}), (std::vector<Cell>{"A"}));
        EXPECT_EQ(column(t.existence, {{"p0", s("B")}}), (std::vector<Cell>{"B"}));
        EXPECT_TRUE(column(t.existence, {{"p0", s("Z")}}).empty());
        // Text survives the WIN1252 round trip.
        EXPECT_EQ(scalar("SELECT " + first + " FROM ABDATA_" + t.name + " WHERE " + t.key + " = 'A'"),
                  "Österreich " + std::to_string(t.texts.size() - 1));
        // Only the pending row left an image, marked pending.
        EXPECT_EQ(run("SELECT " + t.key + ", NOT_VISIBLE FROM " + audit), (std::vector<Row>{{"B", "1"}}));

        // Two updates and a delete of the released row: changed in place, still released, one
        // before image (the original) and one after image (the latest state).
        Params update;
        // Builds the update's parameters in the layout of the update statement: new texts, then
        // date 2013-01-15, then key A as the last entry.
        for (std::size_t i = 0; i < t.texts.size(); ++i)
            update.push_back({"p" + std::to_string(i), "Neu " + std::to_string(i)});
        update.push_back({"p" + std::to_string(t.texts.size()), s("2013-01-15")});
        update.push_back({"p" + std::to_string(t.texts.size() + 1), s("A")});
        run(t.update, update);
        // The delete only sets DELETED=1 and moves DATE_CHANGE to 2013-02-01; the row stays in
        // place.
        run(t.remove, {{"p0", s("2013-02-01")}, {"p1", s("A")}});
        // Neither statement fails for a key that does not exist.
        update.back().second = s("Z");
        // The last parameter is the key, now Z, so both statements match no row and must complete
        // without error.
        run(t.update, update);
        run(t.remove, {{"p0", s("2013-02-01")}, {"p1", s("Z")}});
        commit();
        // One row for A holds the last text, the delete's date and DELETED=1, and stays released.
        EXPECT_EQ(run("SELECT " + first + ", DATE_CHANGE, DELETED, NOT_VISIBLE FROM " + h + " WHERE " + t.key +
                      " = 'A'"),
                  (std::vector<Row>{{"Neu " + std::to_string(t.texts.size() - 1), "2013-02-01", "1", "0"}}));
        // Both statements ran before one commit, yet the audit holds only two rows for A: the
        // inserted state of 2013-01-01 and the final deleted state, each with NOT_VISIBLE 0.
        EXPECT_EQ(run("SELECT " + first + ", DATE_CHANGE, DELETED, NOT_VISIBLE FROM " + audit + " WHERE " + t.key +
                      " = 'A' ORDER BY CHANGE_DATE"),
                  (std::vector<Row>{
                      {"Österreich " + std::to_string(t.texts.size() - 1), "2013-01-01", "0", "0"},
                      {"Neu " + std::to_string(t.texts.size() - 1), "2013-02-01", "1", "0"}}));

        // An update of the pending row stays pending and adds a pending image.
        update.back().second = s("B");
        // The key parameter is now B, the pending row.
        run(t.update, update);
        commit();
        EXPECT_EQ(scalar("SELECT NOT_VISIBLE FROM " + h + " WHERE " + t.key + " = 'B'"), "1");
        // Two pending images for B: one from its insert and one from this update.
        EXPECT_EQ(count("SELECT COUNT(*) FROM " + audit + " WHERE " + t.key + " = 'B' AND NOT_VISIBLE = 1"), 2);

        // A second row for a key is refused in either form: the updates by key would change both.
        EXPECT_THROW(run(t.insert, insertParams(t, "A", "Zweite", "2013-03-01")), db::DbError);
        EXPECT_THROW(run(takeOver(t.insert), insertParams(t, "A", "Zweite", "2013-03-01")), db::DbError);
        // The rejected statements left no row behind.
        EXPECT_EQ(count("SELECT COUNT(*) FROM ABDATA_" + t.name + " WHERE " + t.key + " = 'A'"), 1);
    }
}

// One of the tables with one row per key and date.
struct HistoryTable {
    std::string name;                                         // X of ABDATA_X
    std::vector<std::string> before;                          // statements run before the insert
    // An Update-or-Insert whose matching clause includes the date column, so a new date adds a row
    // and a repeated date replaces one.
    std::string insert;
    // Builds the insert's bindings from the file date and the value written into dataField.
    std::function<Params(const std::string& date, const ParamValue& data)> insertParams;
    // Returns the existence query text for a date; PAC_APO embeds the date in the text, the others
    // bind it.
    std::function<std::string(const std::string& date)> existence;
    // Bindings for the existence query; empty where the date is already in the text.
    std::function<Params(const std::string& date)> existenceParams;
    // Query for the latest date of the key; NULL while the key has no row.
    std::string newestDate;
    // Key bindings for newestDate, also the base of the newestRow bindings.
    Params keyParams;
    // Query for the highest ID of the key on one date.
    std::string newestRow;
    std::string dateParam;  // name of the date parameter of the newest-row query
    // Reads one row back by ID.
    std::string row;
    // Name under which row binds the ID.
    std::string idParam;
    std::string dataField;  // column of the row query that carries the data value
};

// The one article number used as key wherever a table is keyed by PZN, and for the PAC_APO_MAIN
// row.
const std::string kPzn = "01234567";

// Shared by the PAC_APO insert and its row query, so both list columns in the same order; its 33
// columns take p0..p32, leaving p33 for DATE_CHANGE and p34 for DELETED.
const std::string kPacColumns =
    "PZN, ARTIKELTYP, EINHEIT, KURZNAME, LANGNAME, ADR_ANBIETER_IDX, ADR_HERSTELLER_IDX, DAR_APO_IDX, WAR_APO_IDX, "
    "APO_EK, APO_VK, APO_VK_empfohlen, AMPreisV_AMG, AMPreisV_SGB, Bedingte_Erstatt_FAM, GROSSHANDEL_EK, "
    "GDat_VERTRIEBSSTATUS, GDat_PREISE, HM_ZUM_VERBRAUCH, GENERIKUM, KRANKENHAUS_EK, LIFESTYLE, MWST, "
    "MENGE_PACKUNGSGROESSE, RAB_APO, RABWERT_ANBIETER, RABWERT_GENERIKUM, RABWERT_PREISMORA, IMPORT_REIMPORT, "
    "VERTRIEBSSTATUS, ZUZFREI_31SGB_FEB, FESTBETRAG, RABWERT_130A_2_SGB";

// Builds the five tables anew for each call; the std::function members make the vector
// non-constant data.
std::vector<HistoryTable> historyTables()
{
    std::vector<HistoryTable> tables;
    tables.push_back(HistoryTable{
        "PAC_APO",
        {"Update or Insert into ABDATA_PAC_APO_MAIN(PZN) values(:p0) matching (PZN)"},
        "Update or Insert into ABDATA_PAC_APO(" + kPacColumns +
            ", DATE_CHANGE, DELETED , VERKEHRSSTATUS, GDat_VERKEHRSSTATUS) values (:p0, :p1, :p2, :p3, :p4, :p5, :p6, "
            ":p7, :p8, :p9, :p10, :p11, :p12, :p13, :p14, :p15, :p16, :p17, :p18, :p19, :p20, :p21, :p22, :p23, :p24, "
            ":p25, :p26, :p27, :p28, :p29, :p30, :P31, :p32, :p33, :p34 , :VERKEHRSSTATUS, :GDat_VERKEHRSSTATUS) "
            "matching (PZN, DATE_CHANGE)",
        [](const std::string& date, const ParamValue& data) {
            // By position in kPacColumns: p3 is KURZNAME and carries the data value, p16 is
            // GDat_VERTRIEBSSTATUS, p33 DATE_CHANGE and p34 DELETED.
            return Params{{"p0", kPzn},   {"p1", 1},     {"p2", s(" ")},  {"p3", data},
                          {"p5", s("_____")}, {"p9", 1234}, {"p16", date}, {"p22", 1},
                          {"p33", date},  {"p34", 0},    {"VERKEHRSSTATUS", 2}, {"GDat_VERKEHRSSTATUS", date}};
        },
        [](const std::string& date) {
            // The writer builds this one as text: the date as 'DD.MM.YYYY', after a CR.
            const std::string german = date.substr(8, 2) + "." + date.substr(5, 2) + "." + date.substr(0, 4);
            // Example: "2013-01-15" becomes '15.01.2013' inside the statement.
            return "SELECT * from ABDATA_PAC_APO_MAIN A INNER JOIN ABDATA_PAC_APO P ON A.PZN=P.PZN AND \rP.date_change = '" +
                   german + "' where A.PZN = '" + kPzn + "';";
        },
        [](const std::string&) { return Params{}; },
        "Select Max(DATE_CHANGE) from ABDATA_PAC_APO where PZN=:p0",
        {{"p0", kPzn}},
        "Select Max(ID) from ABDATA_PAC_APO where PZN=:p0 and DATE_CHANGE=:p1",
        "p1",
        "Select " + kPacColumns + " , VERKEHRSSTATUS, GDat_VERKEHRSSTATUS from ABDATA_PAC_APO where ID=:p0",
        "p0",
        "KURZNAME"});
    tables.push_back(HistoryTable{
        "PGR2_APO",
        {},
        "Update or Insert into ABDATA_PGR2_APO(PZN, EINHEIT, TYP, MENGE_PACKUNGSGROESSE, DATE_CHANGE, DELETED) "
        "values(:p0, :p1, :p2, :p3, :p4, :p5) matching (PZN, DATE_CHANGE, TYP)",
        [](const std::string& date, const ParamValue& data) {
            // The data value goes to EINHEIT; TYP stays 3 so the matching (PZN, DATE_CHANGE, TYP)
            // hits the same row when the date repeats.
            return Params{{"p0", kPzn}, {"p1", data}, {"p2", 3}, {"p3", s("20 St")}, {"p4", date}, {"p5", 0}};
        },
        [](const std::string&) {
            // Binds TYP 3, the value every insert here uses.
            return std::string("SELECT ID from ABDATA_PGR2_APO where PZN = :p0 and TYP = :p1 and DATE_CHANGE = :p2");
        },
        [](const std::string& date) { return Params{{"p0", kPzn}, {"p1", 3}, {"p2", date}}; },
        "Select Max(DATE_CHANGE) from ABDATA_PGR2_APO where PZN=:p0",
        {{"p0", kPzn}},
        "Select Max(ID) from ABDATA_PGR2_APO where PZN=:p0 and DATE_CHANGE=:p1",
        "p1",
        "SELECT PZN, EINHEIT, TYP, MENGE_PACKUNGSGROESSE from ABDATA_PGR2_APO where ID = :p0",
        "p0",
        "EINHEIT"});
    tables.push_back(HistoryTable{
        "H3_PREIS",
        {},
        "UPDATE OR INSERT INTO ABDATA_H3_PREIS (PZN, PZN_PREIS, MG_PREIS, KEY_STO_BEZUGSSTOFF, BEZUGSTOFF_NAME, "
        "EINHEIT, BEZUGSTOFFMENGE_PZN, MOLARE_MASSE, KEY_TLG, ZAEHLER_TLUG, KEY_FG, ERMITTLUNG_ZG_PREIS, GUELTIG_AB, "
        "DELETED , AUTO_ACTION) VALUES (:PZN, :PZN_PREIS, :MG_PREIS, :KEY_STO_BEZUGSSTOFF, :BEZUGSTOFF_NAME, "
        ":EINHEIT, :BEZUGSTOFFMENGE_PZN, :MOLARE_MASSE, :KEY_TLG, :ZAEHLER_TLUG, :KEY_FG, :ERMITTLUNG_ZG_PREIS, "
        ":GUELTIG_AB, :DELETED, 1) matching (PZN, GUELTIG_AB)",
        [](const std::string& date, const ParamValue& data) {
            // BEZUGSTOFF_NAME carries the data value, and GUELTIG_AB takes the role of the file
            // date.
            return Params{{"PZN", kPzn},          {"PZN_PREIS", 12.5},      {"MG_PREIS", 0.125},
                          {"KEY_STO_BEZUGSSTOFF", s("S1")}, {"BEZUGSTOFF_NAME", data}, {"EINHEIT", s("mg")},
                          {"BEZUGSTOFFMENGE_PZN", 100.0},   {"KEY_FG", s("FG1")},      {"ERMITTLUNG_ZG_PREIS", 1},
                          {"GUELTIG_AB", date},             {"DELETED", 0}};
        },
        [](const std::string&) {
            // The date is bound under the name DATE_CHANGE although the column compared is
            // GUELTIG_AB.
            return std::string("SELECT first 1 PZN from ABDATA_H3_PREIS where PZN = :PZN and GUELTIG_AB = :DATE_CHANGE");
        },
        [](const std::string& date) { return Params{{"PZN", kPzn}, {"DATE_CHANGE", date}}; },
        "Select Max(GUELTIG_AB) from ABDATA_H3_PREIS where PZN=:PZN",
        {{"PZN", kPzn}},
        "Select Max(ID) from ABDATA_H3_PREIS where PZN=:PZN and GUELTIG_AB=:DATE_CHANGE",
        "DATE_CHANGE",
        "Select PZN, PZN_PREIS, MG_PREIS, KEY_STO_BEZUGSSTOFF, BEZUGSTOFF_NAME, EINHEIT, BEZUGSTOFFMENGE_PZN, "
        "MOLARE_MASSE, KEY_TLG, ZAEHLER_TLUG, KEY_FG, ERMITTLUNG_ZG_PREIS from ABDATA_H3_PREIS where ID=:ID",
        "ID",
        "BEZUGSTOFF_NAME"});
    tables.push_back(HistoryTable{
        "H3_FAM_GRUPPE",
        {},
        "UPDATE OR INSERT INTO ABDATA_H3_FAM_GRUPPE (KEY_FG, FAKTOR_VERWURFSLIMIT, DATE_CHANGE, DELETED) VALUES "
        "(:KEY_FG, :FAKTOR_VERWURFSLIMIT, :DATE_CHANGE, :DELETED) matching (KEY_FG, DATE_CHANGE)",
        [](const std::string& date, const ParamValue& data) {
            // FAKTOR_VERWURFSLIMIT carries a decimal data value.
            return Params{{"KEY_FG", s("FG1")}, {"FAKTOR_VERWURFSLIMIT", data}, {"DATE_CHANGE", date}, {"DELETED", 0}};
        },
        [](const std::string&) {
            return std::string(
                "SELECT first 1 KEY_FG from ABDATA_H3_FAM_GRUPPE where KEY_FG = :KEY_FG and DATE_CHANGE=:DATE_CHANGE");
        },
        [](const std::string& date) { return Params{{"KEY_FG", s("FG1")}, {"DATE_CHANGE", date}}; },
        "Select Max(DATE_CHANGE) from ABDATA_H3_FAM_GRUPPE where KEY_FG=:KEY_FG",
        {{"KEY_FG", s("FG1")}},
        "Select Max(ID) from ABDATA_H3_FAM_GRUPPE where KEY_FG=:KEY_FG and DATE_CHANGE=:DATE_CHANGE",
        "DATE_CHANGE",
        "Select KEY_FG, FAKTOR_VERWURFSLIMIT from ABDATA_H3_FAM_GRUPPE where ID=:ID",
        "ID",
        "FAKTOR_VERWURFSLIMIT"});
    tables.push_back(HistoryTable{
        "H3_TL_GRUPPE",
        {},
        "UPDATE OR INSERT INTO ABDATA_H3_TL_GRUPPE (KEY_TLG, ZAEHLER_TLUG, EINHEIT_ABGETEILT, MG_PREIS, DATE_CHANGE, "
        "DELETED) VALUES (:KEY_TLG, :ZAEHLER_TLUG, :EINHEIT_ABGETEILT, :MG_PREIS, :DATE_CHANGE, :DELETED) matching "
        "(KEY_TLG, ZAEHLER_TLUG, DATE_CHANGE)",
        [](const std::string& date, const ParamValue& data) {
            // ZAEHLER_TLUG is bound as the string "2"; MG_PREIS carries the decimal data value.
            return Params{{"KEY_TLG", s("T1")}, {"ZAEHLER_TLUG", s("2")}, {"EINHEIT_ABGETEILT", 0.5},
                          {"MG_PREIS", data},   {"DATE_CHANGE", date},    {"DELETED", 0}};
        },
        [](const std::string&) {
            return std::string("SELECT first 1 KEY_TLG from ABDATA_H3_TL_GRUPPE where KEY_TLG = :KEY_TLG and "
                               "ZAEHLER_TLUG = :ZAEHLER_TLUG and DATE_CHANGE = :DATE_CHANGE");
        },
        [](const std::string& date) {
            return Params{{"KEY_TLG", s("T1")}, {"ZAEHLER_TLUG", s("2")}, {"DATE_CHANGE", date}};
        },
        "Select Max(DATE_CHANGE) from ABDATA_H3_TL_GRUPPE where KEY_TLG = :KEY_TLG and ZAEHLER_TLUG = :ZAEHLER_TLUG",
        {{"KEY_TLG", s("T1")}, {"ZAEHLER_TLUG", s("2")}},
        "Select Max(ID) from ABDATA_H3_TL_GRUPPE where KEY_TLG = :KEY_TLG and ZAEHLER_TLUG = :ZAEHLER_TLUG and "
        "DATE_CHANGE=:DATE_CHANGE",
        "DATE_CHANGE",
        "Select KEY_TLG, ZAEHLER_TLUG, EINHEIT_ABGETEILT, MG_PREIS from ABDATA_H3_TL_GRUPPE where ID=:ID",
        "ID",
        "MG_PREIS"});
    return tables;
}

// The data value as the row query reads it back.
std::string text(const ParamValue& value)
{
    // std::to_string gives six decimals, e.g. 2.25 becomes "2.250000"; readData formats the stored
    // cell the same way so both sides compare equal.
    if (const auto* d = std::get_if<double>(&value))
        return std::to_string(*d);
    // The data values are only doubles or strings, so this get does not meet another alternative.
    return std::get<std::string>(value);
}

TEST_F(SchemaTest, HistoryTablesTakeTheWritersStatementsInBothForms)
{
    for (const HistoryTable& t : historyTables()) {
        SCOPED_TRACE(t.name);
        // The two decimal data columns get numeric values, the rest get strings.
        const bool decimal = t.dataField == "FAKTOR_VERWURFSLIMIT" || t.dataField == "MG_PREIS";
        const std::vector<ParamValue> data = decimal ? std::vector<ParamValue>{1.5, 2.25, 3.125}
                                                     : std::vector<ParamValue>{s("Erste"), s("Zweite"), s("Dritte")};
        // Runs the row query for an ID and picks the data column by name from columns_, taken
        // right after that query.
        auto readData = [&](const std::string& id) {
            const auto rows = run(t.row, {{t.idParam, id}});
            EXPECT_EQ(rows.size(), 1u);
            const auto at = std::find(columns_.begin(), columns_.end(), t.dataField) - columns_.begin();
            const Cell cell = rows.at(0).at(static_cast<std::size_t>(at));
            // A decimal cell such as "2.25" becomes "2.250000" to match text().
            return decimal ? std::to_string(std::stod(cell.value())) : cell.value();
        };

        // Before any write, no row exists for the date and the Max query returns NULL, seen as
        // std::nullopt.
        EXPECT_TRUE(run(t.existence("2013-01-01"), t.existenceParams("2013-01-01")).empty());
        EXPECT_EQ(scalar(t.newestDate, t.keyParams), std::nullopt);

        // A first version waiting for release, then a released one from a later file.
        for (const std::string& before : t.before)
            run(before, {{"p0", kPzn}});
        // The preparatory statements run in the same form as the insert that follows: through the
        // view before the pending insert, in take-over form before the released one.
        run(t.insert, t.insertParams("2013-01-01", data[0]));
        for (const std::string& before : t.before)
            run(takeOver(before), {{"p0", kPzn}});
        // A later date, so a second row is added for the same key.
        run(takeOver(t.insert), t.insertParams("2013-01-15", data[1]));
        commit();

        // The existence query, through the view, finds the pending version.
        EXPECT_EQ(run(t.existence("2013-01-01"), t.existenceParams("2013-01-01")).size(), 1u);
        EXPECT_EQ(scalar(t.newestDate, t.keyParams), "2013-01-15");
        // The newestRow bindings are the key bindings plus the date under the table's own
        // parameter name.
        Params newestRow = t.keyParams;
        newestRow.push_back({t.dateParam, s("2013-01-15")});
        const auto newest = scalar(t.newestRow, newestRow).value();
        newestRow.back().second = s("2013-01-01");
        const auto older = scalar(t.newestRow, newestRow).value();
        // The later insert got the higher ID.
        EXPECT_GT(std::stoll(newest), std::stoll(older));
        EXPECT_EQ(readData(newest), text(data[1]));
        EXPECT_EQ(readData(older), text(data[0]));
        // Ordered by ID: the pending first version, then the released second.
        EXPECT_EQ(run("SELECT NOT_VISIBLE FROM H_ABDATA_" + t.name + " ORDER BY ID"),
                  (std::vector<Row>{{"1"}, {"0"}}));

        // The same key and date again replaces that row in place: same ID, still released.
        run(t.insert, t.insertParams("2013-01-15", data[2]));
        // The repeated insert went through the view, yet below the row keeps NOT_VISIBLE 0.
        commit();
        newestRow.back().second = s("2013-01-15");
        // The same ID for the date shows the row was replaced, not added.
        EXPECT_EQ(scalar(t.newestRow, newestRow), newest);
        EXPECT_EQ(readData(newest), text(data[2]));
        // Still two rows: the insert did not add one.
        EXPECT_EQ(count("SELECT COUNT(*) FROM H_ABDATA_" + t.name), 2);
        EXPECT_EQ(scalar("SELECT NOT_VISIBLE FROM H_ABDATA_" + t.name + " WHERE ID = " + newest), "0");
        // Audit: the pending first version, then the before and after images of the released one.
        EXPECT_EQ(run("SELECT ID, NOT_VISIBLE FROM AUDIT_ABDATA_" + t.name + " ORDER BY ID, CHANGE_DATE"),
                  (std::vector<Row>{{older, "1"}, {newest, "0"}, {newest, "0"}}));
    }
    // The package statements also filled the PZN list, once; the take-over form released it.
    EXPECT_EQ(run("SELECT PZN, NOT_VISIBLE FROM H_ABDATA_PAC_APO_MAIN"), (std::vector<Row>{{kPzn, "0"}}));
}

// The structured writer matches on every data column except DELETED, writes released rows straight
// into H_ABDATA_EXAMPLE, and pending ones through ABDATA_EXAMPLE.
TEST_F(SchemaTest, StructuredTableTakesTheStructuredWritersStatements)
{
    const std::string columns = "PZN, BEZEICHNUNG, MENGE, PREIS, GUELTIG_BIS, ACTIVE_FROM, DELETED ";
    // DELETED is left out of matching, so rows that differ only in DELETED count as the same row.
    const std::string matching = "PZN, BEZEICHNUNG, MENGE, PREIS, GUELTIG_BIS, ACTIVE_FROM";
    // Released at once, straight into the history table.
    run("UPDATE OR INSERT INTO H_ABDATA_EXAMPLE (" + columns + ", NOT_VISIBLE) VALUES (:a, :b, :c, :d, :e, :f, 0, 0) "
        "MATCHING(" + matching + ")",
        {{"a", s("0815")}, {"b", s("Salbe")}, {"c", 5}, {"d", 1.5}, {"e", s("2013-12-31")}, {"f", s("2013-01-01")}});
    // Not released: through the view, for a later file and a new entry with NULLs.
    run("UPDATE OR INSERT INTO ABDATA_EXAMPLE (" + columns + ") VALUES (:a, :b, :c, :d, :e, :f, 0) MATCHING(" +
            matching + ")",
        {{"a", s("0815")}, {"b", s("Salbe forte")}, {"c", 5}, {"d", 2.5}, {"e", s("2013-12-31")}, {"f", s("2013-02-01")}});
    run("UPDATE OR INSERT INTO ABDATA_EXAMPLE (" + columns + ") VALUES (:a, :b, :c, :d, :e, :f, 0) MATCHING(" +
            matching + ")",
        {{"a", s("4711")}, {"b", s("Neu")}, {"f", s("2013-02-01")}});
    // After this, 0815 has a released row for 2013-01-01 and a pending one for 2013-02-01, and
    // 4711 a pending one.
    commit();

    // The look-up of the newest version of a key.
    const std::string lookup = "SELECT " + columns + " FROM H_ABDATA_EXAMPLE WHERE PZN = :a AND ACTIVE_FROM <= :f "
                               "ORDER BY ACTIVE_FROM DESC ROWS 1 TO 1";
    // Cutoff 2013-01-31 excludes the 2013-02-01 version, so the released first version is
    // returned.
    EXPECT_EQ(run(lookup, {{"a", s("0815")}, {"f", s("2013-01-31")}}),
              (std::vector<Row>{{"0815", "Salbe", "5", "1.5", "2013-12-31", "2013-01-01", "0"}}));
    // The lookup reads the history table directly, so with cutoff 2013-02-01 the pending version
    // is included; scalar checks only that a row comes back.
    EXPECT_EQ(scalar(lookup, {{"a", s("0815")}, {"f", s("2013-02-01")}}), "0815");
    EXPECT_EQ(run("SELECT PZN, ACTIVE_FROM, NOT_VISIBLE FROM H_ABDATA_EXAMPLE ORDER BY 1, 2"),
              (std::vector<Row>{{"0815", "2013-01-01", "0"}, {"0815", "2013-02-01", "1"}, {"4711", "2013-02-01", "1"}}));

    // Same date again: only DELETED changes, through the view, in both states of the row.
    run("UPDATE ABDATA_EXAMPLE SET DELETED = 1 WHERE PZN = :a AND ACTIVE_FROM = :f",
        {{"a", s("0815")}, {"f", s("2013-01-01")}});
    // Same change on a pending row.
    run("UPDATE ABDATA_EXAMPLE SET DELETED = 1 WHERE PZN = :a AND ACTIVE_FROM = :f",
        {{"a", s("4711")}, {"f", s("2013-02-01")}});
    // Setting the value it already has is no change to review.
    run("UPDATE ABDATA_EXAMPLE SET DELETED = 0 WHERE PZN = :a AND ACTIVE_FROM = :f",
        {{"a", s("0815")}, {"f", s("2013-02-01")}});
    commit();
    // Each row keeps its state: the released row stays released after being deleted, and the
    // pending rows stay pending.
    EXPECT_EQ(run("SELECT PZN, ACTIVE_FROM, DELETED, NOT_VISIBLE FROM H_ABDATA_EXAMPLE ORDER BY 1, 2"),
              (std::vector<Row>{{"0815", "2013-01-01", "1", "0"},
                                {"0815", "2013-02-01", "0", "1"},
                                {"4711", "2013-02-01", "1", "1"}}));
    // Images of one key in the order of the changes (DELETED breaks ties within one millisecond).
    EXPECT_EQ(run("SELECT PZN, ACTIVE_FROM, DELETED, NOT_VISIBLE FROM AUDIT_ABDATA_EXAMPLE "
                  "ORDER BY PZN, ACTIVE_FROM, CHANGE_DATE, DELETED"),
              (std::vector<Row>{{"0815", "2013-01-01", "0", "0"},
                                {"0815", "2013-01-01", "1", "0"},
                                {"0815", "2013-02-01", "0", "1"},
                                {"4711", "2013-02-01", "0", "1"},
                                {"4711", "2013-02-01", "1", "1"}}));
}

}  // namespace
}  // namespace tolva::schema::testing
