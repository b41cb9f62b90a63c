/*
 * Turns each parsed record into statements on the main database's transaction. The four simple
 * tables are changed in place by key with fixed statements; the five history kinds append dated
 * rows, where an update or delete is merged with the newest stored row of its key and written as a
 * new row only when a field changed or the record deletes. Statements are prepared once per text
 * and kept until released; run binds them from field lists or value lists, checks the parameter
 * count and keeps the last text and values for the memo dump. WriteAbdataRecord copies and expands
 * the kind's record, runs the flow of its kind, commits each record unless the whole file shares
 * one transaction, and repeats the record after a lost connection.
 */
#include "tarvex/abdata/AbdataTableWriter.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <string_view>
#include <variant>

#include "platform/db/Database.h"
#include "platform/db/DbError.h"
#include "platform/db/SqlParams.h"
#include "platform/db/Transaction.h"
#include "tarvex/abdata/FileDate.h"
#include "tarvex/abdata/ParamText.h"
#include "tarvex/abdata/ProTypes.h"

namespace tolva::abdata {
namespace {

using db::ParamValue;

// The database version from which packages carry VERKEHRSSTATUS and GDat_VERKEHRSSTATUS. The
// version is a float read from the database; a small tolerance keeps 1.24 itself on the right side.
constexpr double kTrafficColumnsVersion = 1.24;
// The count is raised on each lost connection and the record is given up once it passes 10: the
// first ten losses reconnect and repeat, the eleventh is rethrown, so a record gets at most eleven
// attempts.
constexpr int kMaxConnectionRetries = 10;

// With the tolerance a version read as 1.2399999999 still counts as 1.24; 1.23 does not.
bool hasTrafficColumns(double dbVersion) { return dbVersion >= kTrafficColumnsVersion - 1e-9; }

// ---- Typed field references: one record column, how it is bound and read back ----

struct DecimalField {
    // The two wrappers point at the same field type but tell the variant how to bind it: a decimal
    // as its double, a date converted to a calendar date.
    TGenDouble* f;
};
struct DateField {
    TGenDouble* f;
};
using FieldRef = std::variant<TGenString*, TGenInteger*, DecimalField, DateField>;

// Only year, month and day reach the database. The cache starts at day 0 paired with 30.12.1899,
// so the two always match before the first conversion.
db::Date toDbDate(double days)
{
    // A record's dates are mostly the same day (the change date, the GDat dates): the last one
    // is kept, so that the calendar is worked out once for them.
    thread_local double lastDays = 0;
    thread_local db::Date last{1899, 12, 30};
    if (days != lastDays) {
        const base::DateParts p = base::DecodeDate(base::DateTime(days));
        last = db::Date{p.Year, p.Month, p.Day};
        lastDays = days;
    }
    return last;
}

// The inverse of toDbDate: a whole day number, with no time of day.
double fromDbDate(const db::Date& d) { return base::EncodeDate(d.year, d.month, d.day).Value; }

// Calls f with the field's value as it is bound: std::monostate for NULL, else the text, the
// integer, the decimal or the date.
template <typename F>
decltype(auto) withBoundValue(const FieldRef& ref, F&& f)
{
    // Every alternative checks IsNull first, so a placeholder value is never bound.
    return std::visit(
        [&](auto&& r) -> decltype(auto) {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, TGenString*> || std::is_same_v<T, TGenInteger*>) {
                if (r->IsNull) return f(std::monostate{});
                return f(r->Value);
            } else if constexpr (std::is_same_v<T, DecimalField>) {
                if (r.f->IsNull) return f(std::monostate{});
                return f(r.f->Value);
            } else {
                if (r.f->IsNull) return f(std::monostate{});
                return f(toDbDate(r.f->Value));
            }
        },
        ref);
}

// The same values as bindFields sets, in the form execute takes and the dump prints.
ParamValue bindValue(const FieldRef& ref)
{
    return withBoundValue(ref, [](const auto& value) { return ParamValue(value); });
}

// Sets the statement's parameters to the fields in order; a text goes into the room of the
// parameter's text before.
void bindFields(db::Query& query, const std::vector<FieldRef>& refs)
{
    // Parameter i is set from field i, so a list function must give its fields in the order of the
    // markers in the statement text.
    for (std::size_t i = 0; i < refs.size(); ++i) {
        const int index = static_cast<int>(i);
        withBoundValue(refs[i], [&](const auto& value) {
            using V = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<V, std::monostate>)
                query.SetParamNull(index);
            else if constexpr (std::is_same_v<V, std::string>)
                query.SetParamText(index, value);
            else
                query.SetParamValue(index, value);
        });
    }
}

// Reads a stored column into the second record: value, null state, assigned.
void loadField(const FieldRef& ref, const db::Field& field)
{
    // A stored NULL loads an empty text, 0 or 0.0; every stored field is marked assigned.
    const bool isNull = field.IsNull();
    std::visit(
        [&](auto&& r) {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, TGenString*>) {
                r->Value = isNull ? std::string() : field.AsString();
                r->IsNull = isNull;
                r->Assigned = true;
            } else if constexpr (std::is_same_v<T, TGenInteger*>) {
                r->Value = isNull ? 0 : field.AsInteger();
                r->IsNull = isNull;
                r->Assigned = true;
            } else if constexpr (std::is_same_v<T, DecimalField>) {
                r.f->Value = isNull ? 0.0 : field.AsDouble();
                r.f->IsNull = isNull;
                r.f->Assigned = true;
            } else {
                r.f->Value = isNull ? 0.0 : fromDbDate(field.AsDate());
                r.f->IsNull = isNull;
                r.f->Assigned = true;
            }
        },
        ref);
}

// The parsed and the stored list come from the same list functions, so position i has the same
// alternative in both; for a double either wrapper is accepted.
template <typename G>
G* target(const FieldRef& ref)
{
    if constexpr (std::is_same_v<G, TGenDouble>) {
        if (auto* d = std::get_if<DecimalField>(&ref)) return d->f;
        return std::get<DateField>(ref).f;
    } else {
        return std::get<G*>(ref);
    }
}

// Fills an unassigned parsed field from the stored one; true when the result differs from the
// stored field. Two NULLs are equal whatever their placeholder values.
template <typename G>
bool mergeOne(G& parsed, const G& stored)
{
    // For example: parsed unassigned and stored 1000 gives 1000 and false; parsed assigned NULL
    // and stored 1000 gives true; both assigned 1000 gives false.
    if (!parsed.Assigned) {
        parsed.Value = stored.Value;
        parsed.IsNull = stored.IsNull;
    }
    if (parsed.IsNull != stored.IsNull) return true;
    return !parsed.IsNull && !(parsed.Value == stored.Value);
}

// Dispatches on the parsed field's type and fetches the stored field of the same type at the same
// position.
bool mergeField(const FieldRef& parsed, const FieldRef& stored)
{
    return std::visit(
        [&](auto&& r) -> bool {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, TGenString*>)
                return mergeOne(*r, *target<TGenString>(stored));
            else if constexpr (std::is_same_v<T, TGenInteger*>)
                return mergeOne(*r, *target<TGenInteger>(stored));
            else
                return mergeOne(*r.f, *target<TGenDouble>(stored));
        },
        parsed);
}

// The fields one of a history's functions lists, in a list of their own (for paths seldom taken).
template <typename Rec>
std::vector<FieldRef> refsOf(const std::function<void(Rec&, std::vector<FieldRef>&)>& list, Rec& rec)
{
    // A fresh list, so that these paths do not disturb the writer's reused list that runFields
    // fills.
    std::vector<FieldRef> refs;
    list(rec, refs);
    return refs;
}

// Reserves room first, then converts each field with bindValue in list order.
std::vector<ParamValue> bindAll(const std::vector<FieldRef>& refs)
{
    std::vector<ParamValue> values;
    values.reserve(refs.size());
    for (const FieldRef& r : refs) values.push_back(bindValue(r));
    return values;
}

std::string replaceAll(std::string text, const std::string& what, const std::string& with)
{
    // The search goes on after the inserted text, so a replacement that contains `what` is not
    // replaced again.
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + with.size()))
        text.replace(p, what.size(), with);
    return text;
}

// Replaces the first case-insensitive occurrence of `what`.
std::string replaceFirstNoCase(std::string text, const std::string& what, const std::string& with)
{
    // The comparison upper-cases both characters; the first match is replaced with `with` exactly
    // as given.
    auto it = std::search(text.begin(), text.end(), what.begin(), what.end(), [](char a, char b) {
        return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
    });
    if (it != text.end()) text.replace(static_cast<std::size_t>(it - text.begin()), what.size(), with);
    return text;
}

// The column a statement's parameter (0-based) goes to or is compared with: its place in an
// insert's VALUES list names the column of the list before, otherwise the name before its "=".
std::string columnOfParameter(std::string_view sql, std::size_t index)
{
    // For the insert text with columns (LAE_APO_KEY, BEZEICHNUNG, DATE_CHANGE, DELETED) and index
    // 1, the marker :p1 follows one comma after the '(' of values, so one entry of the column list
    // is skipped and the trimmed BEZEICHNUNG is returned. For "where LAE_APO_KEY=:p1" the '=' is
    // stepped over and LAE_APO_KEY is the name before it.
    const auto nameChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; };
    // A marker is '?' or a ':' followed by a name character; quoted texts are stepped over, so a
    // colon inside a literal is not counted.
    std::size_t marker = std::string_view::npos;
    for (std::size_t i = 0, seen = 0; i < sql.size(); ++i) {
        if (sql[i] == '\'' || sql[i] == '"') {
            i = db::quotedEnd(sql, i) - 1;
        } else if ((sql[i] == ':' || sql[i] == '?') && (sql[i] == '?' || (i + 1 < sql.size() && nameChar(sql[i + 1])))) {
            if (seen++ == index) {
                marker = i;
                break;
            }
        }
    }
    // Whenever the column cannot be found, the 1-based place of the parameter is named instead.
    const std::string fallback = "Parameter " + std::to_string(index + 1);
    if (marker == std::string_view::npos) return fallback;
    // The upper-case copy keeps every position, so places found in it index the original text as
    // well.
    std::string upper(sql.substr(0, marker));
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::size_t values = upper.rfind("VALUES");
    const std::size_t open = values == std::string::npos ? values : upper.find('(', values);
    if (open != std::string::npos) {
        std::size_t place = 0;
        for (std::size_t i = open + 1; i < marker; ++i) place += sql[i] == ',';
        const std::size_t listEnd = upper.rfind(')', values);
        const std::size_t listStart = listEnd == std::string::npos ? listEnd : upper.rfind('(', listEnd);
        if (listStart == std::string::npos) return fallback;
        std::string_view list = sql.substr(listStart + 1, listEnd - listStart - 1);
        for (; place > 0 && list.find(',') != std::string_view::npos; --place) list.remove_prefix(list.find(',') + 1);
        if (place > 0) return fallback;
        list = list.substr(0, list.find(','));
        while (!list.empty() && !nameChar(list.front())) list.remove_prefix(1);
        while (!list.empty() && !nameChar(list.back())) list.remove_suffix(1);
        return list.empty() ? fallback : std::string(list);
    }
    std::size_t end = marker;
    while (end > 0 && (sql[end - 1] == ' ' || sql[end - 1] == '=' || sql[end - 1] == '<' || sql[end - 1] == '>')) --end;
    std::size_t start = end;
    while (start > 0 && nameChar(sql[start - 1])) --start;
    return start == end ? fallback : std::string(sql.substr(start, end - start));
}

// ---- The statements of the simple tables ----

struct SimpleTable {
    // The existence query binds the key; the insert binds key, texts and date; the delete binds
    // date then key.
    const char* exists;
    const char* insert;
    const char* remove;
    // The fragments put in for "%s" each end with a comma, so the list joins straight onto
    // DATE_CHANGE.
    const char* update;  // "%s" is the set list
};

// simple selects a row by kindIndex(kind). An insert matches on key and date, so a second insert
// of the same key for the same date rewrites that row; an update or delete sets DELETED back to 0
// or to 1.
const SimpleTable kSimple[4] = {
    {"SELECT LAE_APO_KEY from ABDATA_LAE_APO where LAE_APO_KEY = :p0",
     "Update or Insert into ABDATA_LAE_APO(LAE_APO_KEY, BEZEICHNUNG, DATE_CHANGE, DELETED) values(:p0, :p1, :p2, "
     "0) matching (LAE_APO_KEY, DATE_CHANGE)",
     "Update ABDATA_LAE_APO set DELETED=1, DATE_CHANGE=:p0 where LAE_APO_KEY=:p1",
     "Update ABDATA_LAE_APO set %s DATE_CHANGE=:p1, DELETED=0 where LAE_APO_KEY=:p2"},
    {"SELECT ADR_APO_KEY from ABDATA_ADR_APO where ADR_APO_KEY = :p0",
     "Update or Insert into ABDATA_ADR_APO(ADR_APO_KEY, BEZEICHNUNG, LAE_APO_IDX, DATE_CHANGE, DELETED) "
     "values(:p0, :p1, :p2, :p3, 0) matching (ADR_APO_KEY, DATE_CHANGE)",
     "Update ABDATA_ADR_APO set DELETED=1, DATE_CHANGE=:p0 where ADR_APO_KEY=:p1",
     "Update ABDATA_ADR_APO set %s DATE_CHANGE=:p2, DELETED=0 where ADR_APO_KEY=:p3"},
    {"SELECT DAR_APO_KEY from ABDATA_DAR_APO where DAR_APO_KEY = :p0",
     "Update or Insert into ABDATA_DAR_APO(DAR_APO_KEY, KURZFORM, BEZEICHNUNG, DATE_CHANGE, DELETED) "
     "values(:p0, :p1, :p2, :p3, 0) matching (DAR_APO_KEY, DATE_CHANGE)",
     "Update ABDATA_DAR_APO set DELETED=1, DATE_CHANGE=:p0 where DAR_APO_KEY=:p1",
     "Update ABDATA_DAR_APO set %s DATE_CHANGE=:p2, DELETED=0 where DAR_APO_KEY=:p3"},
    {"SELECT WAR_APO_KEY from ABDATA_WAR_APO where WAR_APO_KEY = :p0",
     "Update or Insert into ABDATA_WAR_APO(WAR_APO_KEY, BEZEICHNUNG, DATE_CHANGE, DELETED) values(:p0, :p1, :p2, "
     "0) matching (WAR_APO_KEY, DATE_CHANGE)",
     "Update ABDATA_WAR_APO set DELETED=1, DATE_CHANGE=:p0 where WAR_APO_KEY=:p1",
     "Update ABDATA_WAR_APO set %s DATE_CHANGE=:p1, DELETED=0 where WAR_APO_KEY=:p2"},
};

// A simple record as key plus the texts of its set list, each with its fragment.
struct SimpleRecord {
    // The key and, in set-list order, each text with the fragment that assigns it.
    std::string key;
    std::vector<std::pair<const char*, std::string>> fields;
};

// Called only for the four simple kinds; the default branch serves WAR_APO.
SimpleRecord simpleRecord(AbdataKind kind, const TAbdataRecords& r)
{
    switch (kind) {
    case AbdataKind::LAE_APO:
        return {r.LAE_APO.LAE_APO_KEY, {{"BEZEICHNUNG=:p0", r.LAE_APO.BEZEICHNUNG}}};
    case AbdataKind::ADR_APO:
        return {r.ADR_APO.ADR_APO_KEY,
                {{"BEZEICHNUNG=:p0", r.ADR_APO.BEZEICHNUNG}, {"LAE_APO_IDX=:p1", r.ADR_APO.LAE_APO_IDX}}};
    case AbdataKind::DAR_APO:
        return {r.DAR_APO.DAR_APO_KEY,
                {{"KURZFORM=:p0", r.DAR_APO.KURZFORM}, {"BEZEICHNUNG=:p1", r.DAR_APO.BEZEICHNUNG}}};
    default:
        return {r.WAR_APO.WAR_APO_KEY, {{"BEZEICHNUNG=:p0", r.WAR_APO.BEZEICHNUNG}}};
    }
}

// ---- The history tables ----

const char* const kPacColumns =
    "PZN, ARTIKELTYP, EINHEIT, KURZNAME, LANGNAME, ADR_ANBIETER_IDX, ADR_HERSTELLER_IDX, DAR_APO_IDX, "
    "WAR_APO_IDX, APO_EK, APO_VK, APO_VK_empfohlen, AMPreisV_AMG, AMPreisV_SGB, Bedingte_Erstatt_FAM, "
    "GROSSHANDEL_EK, GDat_VERTRIEBSSTATUS, GDat_PREISE, HM_ZUM_VERBRAUCH, GENERIKUM, KRANKENHAUS_EK, LIFESTYLE, "
    "MWST, MENGE_PACKUNGSGROESSE, RAB_APO, RABWERT_ANBIETER, RABWERT_GENERIKUM, RABWERT_PREISMORA, "
    "IMPORT_REIMPORT, VERTRIEBSSTATUS, ZUZFREI_31SGB_FEB, FESTBETRAG, RABWERT_130A_2_SGB";

// 33 package columns plus DATE_CHANGE and DELETED give the 35 markers :p0 to :p34; with traffic
// two markers follow for the two extra columns. The order is that of Flow::insert: base fields,
// date, DELETED, extra fields.
std::string pacInsert(bool traffic)
{
    return std::string("Update or Insert into ABDATA_PAC_APO(") + kPacColumns + ", DATE_CHANGE, DELETED " +
           (traffic ? ", VERKEHRSSTATUS, GDat_VERKEHRSSTATUS" : "") +
           ") values (:p0, :p1, :p2, :p3, :p4, :p5, :p6, :p7, :p8, :p9, :p10, :p11, :p12, :p13, :p14, :p15, "
           ":p16, :p17, :p18, :p19, :p20, :p21, :p22, :p23, :p24, :p25, :p26, :p27, :p28, :p29, :p30, :P31, :p32, "
           ":p33, :p34 " +
           (traffic ? ", :VERKEHRSSTATUS, :GDat_VERKEHRSSTATUS" : "") + ") matching (PZN, DATE_CHANGE)";
}

// Its columns are the base fields followed by the extra ones, the order loadField reads them back
// by position.
std::string pacRow(bool traffic)
{
    return std::string("Select ") + kPacColumns + " " + (traffic ? ", VERKEHRSSTATUS, GDat_VERKEHRSSTATUS" : "") +
           " from ABDATA_PAC_APO where ID=:p0";
}

// The texts and columns of one history table. base: the row query's columns (merged), then the
// insert's date and DELETED, then extra (packages' traffic columns, merged too).
template <typename Rec>
struct History {
    // The existence query binds existsParams, newestDate binds keys, newestRow binds keys plus the
    // newest date, and row binds the row's ID.
    std::string exists, insert, newestDate, newestRow, row;
    // Each appends its fields to the list given (lists are reused from record to record).
    std::function<void(Rec&, std::vector<FieldRef>&)> base, extra, existsParams, keys;
    // The date and DELETED fields that the insert binds between the base and the extra fields.
    TGenDouble Rec::*date;
    TGenInteger Rec::*deleted;
};

// A package exists only when its main row and a package row at the record's change date both
// exist, so the insert path writes the main row before the package row.
History<TPAC_APO> pacHistory(bool traffic)
{
    History<TPAC_APO> h;
    // The key values are bound; the query keeps its two named markers and its line break.
    h.exists =
        "SELECT * from ABDATA_PAC_APO_MAIN A INNER JOIN ABDATA_PAC_APO P ON A.PZN=P.PZN AND \r"
        "P.date_change = :DATE_CHANGE where A.PZN = :PZN";
    h.insert = pacInsert(traffic);
    h.newestDate = "Select Max(DATE_CHANGE) from ABDATA_PAC_APO where PZN=:p0";
    h.newestRow = "Select Max(ID) from ABDATA_PAC_APO where PZN=:p0 and DATE_CHANGE=:p1";
    h.row = pacRow(traffic);
    h.base = [](TPAC_APO& r, std::vector<FieldRef>& out) {
        out.insert(out.end(), {&r.PZN, &r.ARTIKELTYP, &r.EINHEIT, &r.KURZNAME, &r.LANGNAME, &r.ADR_ANBIETER_IDX,
                &r.ADR_HERSTELLER_IDX, &r.DAR_APO_IDX, &r.WAR_APO_IDX, &r.APO_EK, &r.APO_VK, &r.APO_VK_empfohlen,
                &r.AMPreisV_AMG, &r.AMPreisV_SGB, &r.Bedingte_Erstatt_FAM, &r.GROSSHANDEL_EK,
                DateField{&r.GDat_VERTRIEBSSTATUS}, DateField{&r.GDat_PREISE}, &r.HM_ZUM_VERBRAUCH, &r.GENERIKUM,
                &r.KRANKENHAUS_EK, &r.LIFESTYLE, &r.MWST, &r.MENGE_PACKUNGSGROESSE, &r.RAB_APO,
                &r.RABWERT_ANBIETER, &r.RABWERT_GENERIKUM, &r.RABWERT_PREISMORA, &r.IMPORT_REIMPORT,
                &r.VERTRIEBSSTATUS, &r.ZUZFREI_31SGB_FEB, &r.FESTBETRAG, &r.RABWERT_130A_2_SGB});
    };
    if (traffic)
        h.extra = [](TPAC_APO& r, std::vector<FieldRef>& out) {
            out.insert(out.end(), {&r.VERKEHRSSTATUS, DateField{&r.GDat_VERKEHRSSTATUS}});
        };
    else
        h.extra = [](TPAC_APO&, std::vector<FieldRef>&) {};
    h.existsParams = [](TPAC_APO& r, std::vector<FieldRef>& out) {
        // The date comes first because :DATE_CHANGE stands before :PZN in the existence text.
        out.insert(out.end(), {DateField{&r.DATE_CHANGE}, &r.PZN});
    };
    h.keys = [](TPAC_APO& r, std::vector<FieldRef>& out) { out.insert(out.end(), {&r.PZN}); };
    h.date = &TPAC_APO::DATE_CHANGE;
    h.deleted = &TPAC_APO::DELETED;
    return h;
}

History<TPGR2_APO> pgr2History()
{
    History<TPGR2_APO> h;
    // The existence query matches TYP as well, so each package size type has rows of its own.
    h.exists = "SELECT ID from ABDATA_PGR2_APO where PZN = :p0 and TYP = :p1 and DATE_CHANGE = :p2";
    h.insert =
        "Update or Insert into ABDATA_PGR2_APO(PZN, EINHEIT, TYP, MENGE_PACKUNGSGROESSE, DATE_CHANGE, DELETED) "
        "values(:p0, :p1, :p2, :p3, :p4, :p5) matching (PZN, DATE_CHANGE, TYP)";
    // A row is a package's size of one TYP: the look-ups match (PZN, TYP) as the existence query
    // does, so that an update merges with its own TYP's row.
    h.newestDate = "Select Max(DATE_CHANGE) from ABDATA_PGR2_APO where PZN=:p0 and TYP=:p1";
    h.newestRow = "Select Max(ID) from ABDATA_PGR2_APO where PZN=:p0 and TYP=:p1 and DATE_CHANGE=:p2";
    h.row = "SELECT PZN, EINHEIT, TYP, MENGE_PACKUNGSGROESSE from ABDATA_PGR2_APO where ID = :p0";
    // Same order as the row query and the insert's columns: PZN, EINHEIT, TYP,
    // MENGE_PACKUNGSGROESSE.
    h.base = [](TPGR2_APO& r, std::vector<FieldRef>& out) {
        out.insert(out.end(), {&r.PZN, &r.EINHEIT, &r.TYP, &r.MENGE_PACKUNGSGROESSE});
    };
    h.extra = [](TPGR2_APO&, std::vector<FieldRef>&) {};
    h.existsParams = [](TPGR2_APO& r, std::vector<FieldRef>& out) {
        out.insert(out.end(), {&r.PZN, &r.TYP, DateField{&r.DATE_CHANGE}});
    };
    h.keys = [](TPGR2_APO& r, std::vector<FieldRef>& out) { out.insert(out.end(), {&r.PZN, &r.TYP}); };
    h.date = &TPGR2_APO::DATE_CHANGE;
    h.deleted = &TPGR2_APO::DELETED;
    return h;
}

History<TH3_PREIS> preisHistory()
{
    History<TH3_PREIS> h;
    // The record's validity date plays the part of the change date for prices.
    h.exists = "SELECT first 1 PZN from ABDATA_H3_PREIS where PZN = :PZN and GUELTIG_AB = :DATE_CHANGE";
    // AUTO_ACTION is written as the constant 1 and is bound to no field.
    h.insert =
        "UPDATE OR INSERT INTO ABDATA_H3_PREIS (PZN, PZN_PREIS, MG_PREIS, KEY_STO_BEZUGSSTOFF, BEZUGSTOFF_NAME, "
        "EINHEIT, BEZUGSTOFFMENGE_PZN, MOLARE_MASSE, KEY_TLG, ZAEHLER_TLUG, KEY_FG, ERMITTLUNG_ZG_PREIS, "
        "GUELTIG_AB, DELETED , AUTO_ACTION) VALUES (:PZN, :PZN_PREIS, :MG_PREIS, :KEY_STO_BEZUGSSTOFF, "
        ":BEZUGSTOFF_NAME, :EINHEIT, :BEZUGSTOFFMENGE_PZN, :MOLARE_MASSE, :KEY_TLG, :ZAEHLER_TLUG, :KEY_FG, "
        ":ERMITTLUNG_ZG_PREIS, :GUELTIG_AB, :DELETED, 1) matching (PZN, GUELTIG_AB)";
    h.newestDate = "Select Max(GUELTIG_AB) from ABDATA_H3_PREIS where PZN=:PZN";
    h.newestRow = "Select Max(ID) from ABDATA_H3_PREIS where PZN=:PZN and GUELTIG_AB=:DATE_CHANGE";
    h.row =
        "Select PZN, PZN_PREIS, MG_PREIS, KEY_STO_BEZUGSSTOFF, BEZUGSTOFF_NAME, EINHEIT, BEZUGSTOFFMENGE_PZN, "
        "MOLARE_MASSE, KEY_TLG, ZAEHLER_TLUG, KEY_FG, ERMITTLUNG_ZG_PREIS from ABDATA_H3_PREIS where ID=:ID";
    h.base = [](TH3_PREIS& r, std::vector<FieldRef>& out) {
        out.insert(out.end(), {&r.PZN, DecimalField{&r.PZN_PREIS}, DecimalField{&r.MG_PREIS}, &r.KEY_STO_BEZUGSSTOFF,
                &r.BEZUGSTOFF_NAME, &r.EINHEIT, DecimalField{&r.BEZUGSTOFFMENGE_PZN}, DecimalField{&r.MOLARE_MASSE},
                &r.KEY_TLG, &r.ZAEHLER_TLUG, &r.KEY_FG, &r.ERMITTLUNG_ZG_PREIS});
    };
    h.extra = [](TH3_PREIS&, std::vector<FieldRef>&) {};
    // PZN then GUELTIG_AB, the order of :PZN and :DATE_CHANGE in the existence text.
    h.existsParams = [](TH3_PREIS& r, std::vector<FieldRef>& out) {
        out.insert(out.end(), {&r.PZN, DateField{&r.GUELTIG_AB}});
    };
    h.keys = [](TH3_PREIS& r, std::vector<FieldRef>& out) { out.insert(out.end(), {&r.PZN}); };
    h.date = &TH3_PREIS::GUELTIG_AB;
    h.deleted = &TH3_PREIS::DELETED;
    return h;
}

History<TH3_FAM_GRUPPE> famHistory()
{
    History<TH3_FAM_GRUPPE> h;
    h.exists =
        "SELECT first 1 KEY_FG from ABDATA_H3_FAM_GRUPPE where KEY_FG = :KEY_FG and DATE_CHANGE=:DATE_CHANGE";
    h.insert =
        "UPDATE OR INSERT INTO ABDATA_H3_FAM_GRUPPE (KEY_FG, FAKTOR_VERWURFSLIMIT, DATE_CHANGE, DELETED) VALUES "
        "(:KEY_FG, :FAKTOR_VERWURFSLIMIT, :DATE_CHANGE, :DELETED) matching (KEY_FG, DATE_CHANGE)";
    h.newestDate = "Select Max(DATE_CHANGE) from ABDATA_H3_FAM_GRUPPE where KEY_FG=:KEY_FG";
    h.newestRow = "Select Max(ID) from ABDATA_H3_FAM_GRUPPE where KEY_FG=:KEY_FG and DATE_CHANGE=:DATE_CHANGE";
    h.row = "Select KEY_FG, FAKTOR_VERWURFSLIMIT from ABDATA_H3_FAM_GRUPPE where ID=:ID";
    h.base = [](TH3_FAM_GRUPPE& r, std::vector<FieldRef>& out) {
        out.insert(out.end(), {&r.KEY_FG, DecimalField{&r.FAKTOR_VERWURFSLIMIT}});
    };
    h.extra = [](TH3_FAM_GRUPPE&, std::vector<FieldRef>&) {};
    h.existsParams = [](TH3_FAM_GRUPPE& r, std::vector<FieldRef>& out) {
        out.insert(out.end(), {&r.KEY_FG, DateField{&r.DATE_CHANGE}});
    };
    h.keys = [](TH3_FAM_GRUPPE& r, std::vector<FieldRef>& out) { out.insert(out.end(), {&r.KEY_FG}); };
    h.date = &TH3_FAM_GRUPPE::DATE_CHANGE;
    h.deleted = &TH3_FAM_GRUPPE::DELETED;
    return h;
}

History<TH3_TL_GRUPPE> tlHistory()
{
    History<TH3_TL_GRUPPE> h;
    // A group row is keyed by the pair KEY_TLG and ZAEHLER_TLUG in every query and in the insert's
    // match.
    h.exists =
        "SELECT first 1 KEY_TLG from ABDATA_H3_TL_GRUPPE where KEY_TLG = :KEY_TLG and ZAEHLER_TLUG = "
        ":ZAEHLER_TLUG and DATE_CHANGE = :DATE_CHANGE";
    h.insert =
        "UPDATE OR INSERT INTO ABDATA_H3_TL_GRUPPE (KEY_TLG, ZAEHLER_TLUG, EINHEIT_ABGETEILT, MG_PREIS, "
        "DATE_CHANGE, DELETED) VALUES (:KEY_TLG, :ZAEHLER_TLUG, :EINHEIT_ABGETEILT, :MG_PREIS, :DATE_CHANGE, "
        ":DELETED) matching (KEY_TLG, ZAEHLER_TLUG, DATE_CHANGE)";
    h.newestDate =
        "Select Max(DATE_CHANGE) from ABDATA_H3_TL_GRUPPE where KEY_TLG = :KEY_TLG and ZAEHLER_TLUG = :ZAEHLER_TLUG";
    h.newestRow =
        "Select Max(ID) from ABDATA_H3_TL_GRUPPE where KEY_TLG = :KEY_TLG and ZAEHLER_TLUG = :ZAEHLER_TLUG and "
        "DATE_CHANGE=:DATE_CHANGE";
    h.row = "Select KEY_TLG, ZAEHLER_TLUG, EINHEIT_ABGETEILT, MG_PREIS from ABDATA_H3_TL_GRUPPE where ID=:ID";
    h.base = [](TH3_TL_GRUPPE& r, std::vector<FieldRef>& out) {
        out.insert(out.end(),
                   {&r.KEY_TLG, &r.ZAEHLER_TLUG, DecimalField{&r.EINHEIT_ABGETEILT}, DecimalField{&r.MG_PREIS}});
    };
    h.extra = [](TH3_TL_GRUPPE&, std::vector<FieldRef>&) {};
    h.existsParams = [](TH3_TL_GRUPPE& r, std::vector<FieldRef>& out) {
        out.insert(out.end(), {&r.KEY_TLG, &r.ZAEHLER_TLUG, DateField{&r.DATE_CHANGE}});
    };
    h.keys = [](TH3_TL_GRUPPE& r, std::vector<FieldRef>& out) { out.insert(out.end(), {&r.KEY_TLG, &r.ZAEHLER_TLUG}); };
    h.date = &TH3_TL_GRUPPE::DATE_CHANGE;
    h.deleted = &TH3_TL_GRUPPE::DELETED;
    return h;
}

// The texts and columns of each table, built once: they are the same for every record.
const History<TPAC_APO>& pacHistoryFor(bool traffic)
{
    // Both variants are built on the first call; the database version picks between them on each
    // record.
    static const History<TPAC_APO> with = pacHistory(true), without = pacHistory(false);
    return traffic ? with : without;
}

// One static table per list-building function, built on its first use.
template <auto Make>
const auto& historyOf()
{
    static const auto h = Make();
    return h;
}

// Its one marker is bound to the main record's PZN.
const std::string kPacMainInsert = "Update or Insert into ABDATA_PAC_APO_MAIN(PZN) values(:p0) matching (PZN)";

}  // namespace

// For the main insert the result is "Update or Insert INTO H_ABDATA_PAC_APO_MAIN(PZN,NOT_VISIBLE)
// VALUES(:p0, 0) MATCHING (PZN)". A text that already carries ",NOT_VISIBLE" is returned
// unchanged, so converting twice gives the same text.
std::string TakeOverInsert(const std::string& sql)
{
    if (sql.find(",NOT_VISIBLE") != std::string::npos) return sql;
    std::string s = replaceFirstNoCase(sql, "INTO ABDATA", "INTO H_ABDATA");
    s = replaceFirstNoCase(s, ") VALUES", ",NOT_VISIBLE) VALUES");
    return replaceFirstNoCase(s, ") MATCHING", ", 0) MATCHING");
}

// What the writer reuses from statement to statement.
struct TAbdataTableWriter::Bound {
    // runFields clears and refills it, so what it holds is valid only until the next statement
    // run.
    std::vector<FieldRef> refs;  // the fields of the statement being bound
};

// One record's statements, on the writer's prepared statements.
class TAbdataTableWriter::Flow {
public:
    // Built anew for each attempt of a record, with the service settings read at that attempt's
    // start.
    Flow(TAbdataTableWriter& w, AbdataKind kind, bool autoVisible, bool traffic, bool defaultGDat)
        : w_(w), kind_(kind), autoVisible_(autoVisible), traffic_(traffic), defaultGDat_(defaultGDat)
    {
    }

    // Each converted text is kept in the writer's map by its original text, so it is converted
    // once and the same prepared statement is reused.
    const std::string& insertText(const std::string& sql) const
    {
        if (!autoVisible_) return sql;
        auto it = w_.takeOverTexts_.find(sql);
        if (it == w_.takeOverTexts_.end()) it = w_.takeOverTexts_.emplace(sql, TakeOverInsert(sql)).first;
        return it->second;
    }

    // Runs a statement on fields of the record, which `list` puts into the writer's reused list.
    template <typename List>
    db::Query& runFields(const std::string& sql, List&& list)
    {
        // The shared list is filled, then bound and, on failure, turned into values for the dump.
        std::vector<FieldRef>& refs = w_.bound_->refs;
        refs.clear();
        list(refs);
        return w_.run(
            sql, refs.size(), [&](db::Query& q) { bindFields(q, refs); }, [&] { return bindAll(refs); });
    }

    // The date written is the file's date, not a date of the record.
    void simple(AbdataKind kind, AbdataOperation& op, const TAbdataRecords& records, base::DateTime fileDate)
    {
        const SimpleTable& t = kSimple[kindIndex(kind)];
        const SimpleRecord rec = simpleRecord(kind, records);
        const db::Date date = toDbDate(fileDate.Value);
        if (op == AbdataOperation::Insert) {
            // An insert of a key that already exists turns into an update; op is the caller's
            // variable, so a repeated attempt starts as an update.
            if (!w_.execute(t.exists, {rec.key}).Eof()) op = AbdataOperation::Update;
        }
        if (op == AbdataOperation::Insert) {
            std::vector<ParamValue> values{rec.key};
            for (const auto& f : rec.fields) values.emplace_back(f.second);
            values.emplace_back(date);
            w_.execute(insertText(t.insert), std::move(values));
        } else if (op == AbdataOperation::Delete) {
            if (w_.execute(t.remove, {date, rec.key}).RowsAffected() == 0) unknownSimpleKey(kind, rec.key, op);
        } else {
            // Only texts that are not empty enter the set list, so an empty text keeps its stored
            // column. An address update with BEZEICHNUNG "X" and no LAE_APO_IDX sets
            // BEZEICHNUNG=:p0, DATE_CHANGE=:p2 where ADR_APO_KEY=:p3 and binds "X", the date and
            // the key: three markers and three values.
            std::string setList;
            std::vector<ParamValue> values;
            for (const auto& f : rec.fields)
                if (!f.second.empty()) {
                    setList += f.first;
                    setList += ",";
                    values.emplace_back(f.second);
                }
            values.emplace_back(date);
            values.emplace_back(rec.key);
            if (w_.execute(replaceAll(t.update, "%s", setList), std::move(values)).RowsAffected() == 0)
                unknownSimpleKey(kind, rec.key, op);
        }
    }

    // An update or delete of a simple table whose key has no row changes nothing and is no error;
    // it is noted like those of the history tables.
    void unknownSimpleKey(AbdataKind kind, const std::string& key, AbdataOperation op)
    {
        // The note is the kind's name, the operation, the kind's name with "_KEY" appended and the
        // key as ParamText shows it.
        const std::string name(kindName(kind));
        w_.unknownKeys_.push_back(name + (op == AbdataOperation::Delete ? " delete " : " update ") + name + "_KEY " +
                                  ParamText(ParamValue(key)));
    }

    // Notes an update or delete whose key has no row: it writes nothing, as for every history table.
    template <typename Rec>
    void unknownKey(const History<Rec>& h, Rec& rec, AbdataOperation op)
    {
        // Each key field is shown with its name from keyNames, or as "key" beyond that list.
        const AbdataKind kind = kind_;
        std::string text = std::string(kindName(kind)) + (op == AbdataOperation::Delete ? " delete" : " update");
        const std::vector<FieldRef> keys = refsOf(h.keys, rec);
        const std::vector<std::string> names = keyNames(kind);
        for (std::size_t i = 0; i < keys.size(); ++i)
            text += " " + (i < names.size() ? names[i] : std::string("key")) + " " + ParamText(bindValue(keys[i]));
        w_.unknownKeys_.push_back(std::move(text));
    }

    // The default covers packages and prices, both keyed by PZN alone.
    static std::vector<std::string> keyNames(AbdataKind kind)
    {
        switch (kind) {
        case AbdataKind::PGR2_APO: return {"PZN", "TYP"};
        case AbdataKind::FG_HA3: return {"KEY_FG"};
        case AbdataKind::TLG_HA3: return {"KEY_TLG", "ZAEHLER_TLUG"};
        default: return {"PZN"};
        }
    }

    template <typename Rec>
    void history(const History<Rec>& h, Rec& rec, AbdataOperation& op, base::DateTime fileDate,
                 const std::function<void(Rec&)>& beforeInsert, const std::function<void()>& mainInsert)
    {
        // Taken before op can change: an insert that turns into an update still writes 0.
        const int deleted = op == AbdataOperation::Delete ? 1 : 0;
        // A new key is inserted with the record's own date; only a merged update or a delete is
        // dated by the file.
        if (op == AbdataOperation::Insert) {
            const auto existsParams = [&](std::vector<FieldRef>& refs) { h.existsParams(rec, refs); };
            if (!runFields(h.exists, existsParams).Eof()) {
                op = AbdataOperation::Update;
            } else {
                if (mainInsert) mainInsert();
                (rec.*h.deleted).Set(deleted);
                if (beforeInsert) beforeInsert(rec);
                insert(h, rec);
                return;
            }
        }
        db::Query& newestDate = w_.execute(h.newestDate, bindAll(refsOf(h.keys, rec)));
        // No dated row for the key at all: the update or delete is noted and nothing is written.
        if (newestDate.Eof() || newestDate.Fields(0).IsNull()) {
            unknownKey(h, rec, op);
            return;
        }
        std::vector<ParamValue> rowKeys = bindAll(refsOf(h.keys, rec));
        // The newest row is the highest ID among the rows of the key at that newest date.
        rowKeys.emplace_back(newestDate.Fields(0).AsDate());
        db::Query& newestRow = w_.execute(h.newestRow, std::move(rowKeys));
        const std::int64_t id =
            newestRow.Eof() || newestRow.Fields(0).IsNull() ? 0 : newestRow.Fields(0).AsInt64();
        if (id <= 0) {
            unknownKey(h, rec, op);
            return;
        }
        db::Query& row = w_.execute(h.row, {ParamValue(static_cast<std::int64_t>(id))});
        // If the row cannot be read back, the record is dropped without a note.
        if (row.Eof()) return;

        Rec stored;
        std::vector<FieldRef> storedRefs = refsOf(h.base, stored);
        h.extra(stored, storedRefs);
        // Column i of the row query is field i of base plus extra, the order both lists are built
        // in.
        for (std::size_t i = 0; i < storedRefs.size(); ++i) loadField(storedRefs[i], row.Fields(static_cast<int>(i)));
        row.Close();

        std::vector<FieldRef> parsedRefs = refsOf(h.base, rec);
        h.extra(rec, parsedRefs);
        bool changed = false;
        // mergeField stands first so that every field is merged even after a change was found.
        for (std::size_t i = 0; i < parsedRefs.size(); ++i) changed = mergeField(parsedRefs[i], storedRefs[i]) || changed;

        // An update that changes nothing writes nothing. A delete always writes a new row dated by
        // the file, DELETED 1, its unassigned fields copied from the stored row. An update that
        // raises APO_VK from 1000 to 1100 writes a row whose other fields are all the stored ones.
        if (!changed && op != AbdataOperation::Delete) return;
        (rec.*h.date).Set(fileDate.Value);
        (rec.*h.deleted).Set(deleted);
        if (beforeInsert) beforeInsert(rec);
        insert(h, rec);
    }

    // Package sizes: a record without TYP (a delete carries the PZN only) stands for every TYP the
    // package has, each written against its own newest row.
    void packageSizes(TPGR2_APO& rec, AbdataOperation& op, base::DateTime fileDate)
    {
        // An insert, or a record with a TYP, is written as one row.
        const History<TPGR2_APO>& h = historyOf<&pgr2History>();
        if (op == AbdataOperation::Insert || (rec.TYP.Assigned && !rec.TYP.IsNull)) {
            history<TPGR2_APO>(h, rec, op, fileDate, {}, {});
            return;
        }
        // Otherwise the record is applied to each TYP the package has stored; a NULL TYP is
        // skipped, and with none left the record is noted as unknown.
        std::vector<std::int32_t> typs;
        db::Query& query =
            w_.execute("Select distinct TYP from ABDATA_PGR2_APO where PZN=:p0 order by TYP", {bindValue(&rec.PZN)});
        for (; !query.Eof(); query.Next())
            if (!query.Fields(0).IsNull()) typs.push_back(query.Fields(0).AsInteger());
        query.Close();
        if (typs.empty()) unknownKey(h, rec, op);
        for (const std::int32_t typ : typs) {
            // Each TYP works on its own copy, so one TYP's merged values and dates do not reach
            // the next.
            TPGR2_APO one = rec;
            one.TYP.Set(typ);
            AbdataOperation oneOp = op;
            history<TPGR2_APO>(h, one, oneOp, fileDate, {}, {});
        }
    }

    // Packages: a missing GDat date takes the change date when the product ini asks for it.
    void gdatDefault(TPAC_APO& r) const
    {
        // Called after the update path has set the change date to the file date, so a GDat date
        // still NULL after the merge takes that date. VERKEHRSSTATUS's date is set only where the
        // traffic columns exist.
        if (!defaultGDat_) return;
        if (r.GDat_VERTRIEBSSTATUS.IsNull) r.GDat_VERTRIEBSSTATUS.Set(r.DATE_CHANGE.Value);
        if (traffic_ && r.GDat_VERKEHRSSTATUS.IsNull) r.GDat_VERKEHRSSTATUS.Set(r.DATE_CHANGE.Value);
    }

private:
    template <typename Rec>
    void insert(const History<Rec>& h, Rec& rec)
    {
        // The fields are listed in the order of the insert's columns: base fields, the date,
        // DELETED, then the extra fields.
        runFields(insertText(h.insert), [&](std::vector<FieldRef>& refs) {
            h.base(rec, refs);
            refs.push_back(DateField{&(rec.*h.date)});
            refs.push_back(&(rec.*h.deleted));
            h.extra(rec, refs);
        });
    }

    TAbdataTableWriter& w_;
    AbdataKind kind_;
    bool autoVisible_;
    bool traffic_;
    bool defaultGDat_;
};

// The reused field list is created here once for the writer's lifetime.
TAbdataTableWriter::TAbdataTableWriter(UpdateServices& services)
    : services_(services), bound_(std::make_unique<Bound>())
{
}

TAbdataTableWriter::~TAbdataTableWriter() { ReleaseStatements(); }

// lastQuery_ and lastSqlRef_ point into the prepared statements, so their values and text are
// copied out before the statements are dropped; if a copy fails it is left empty.
void TAbdataTableWriter::ReleaseStatements() noexcept
{
    if (lastQuery_) {
        // The dump of a failed record still shows the values of its last statement.
        try {
            lastValues_ = lastQuery_->ParamValues();
        } catch (...) {
            lastValues_.clear();
        }
        lastQuery_ = nullptr;
    }
    if (lastSqlRef_) {
        try {
            lastSql_ = *lastSqlRef_;
        } catch (...) {
            lastSql_.clear();
        }
        lastSqlRef_ = nullptr;
    }
    statements_.clear();
}

std::string TAbdataTableWriter::ExpandProTypes(const std::string& text)
{
    // Each code found in the text is replaced through the services' ProType look-up.
    return abdata::ExpandProTypes(text, [this](std::string_view code) { return services_.LookupProType(code); });
}

db::Query& TAbdataTableWriter::statement(const std::string& sql)
{
    // Statements are keyed by their exact text, on the main database and its transaction, and each
    // prepare is counted.
    auto it = statements_.find(sql);
    if (it == statements_.end()) {
        auto query = std::make_unique<db::Query>(&services_.MainDatabase(), &services_.MainTransaction());
        query->SetSQL(sql);
        query->Prepare();
        ++prepareCount_;
        it = statements_.emplace(sql, std::move(query)).first;
    }
    return *it->second;
}

template <typename Bind, typename Values>
db::Query& TAbdataTableWriter::run(const std::string& sql, std::size_t count, Bind&& bind, Values&& values)
{
    // The text is copied only where no prepared statement holds it.
    lastSqlRef_ = nullptr;
    lastQuery_ = nullptr;
    lastValues_.clear();
    try {
        db::Query& q = statement(sql);
        lastSqlRef_ = &q.SQL();
        // Closing first lets the statement be bound and run again after an earlier result.
        q.Close();
        // A list that does not match the prepared statement's markers is refused before anything
        // is bound.
        if (q.ParamCount() != static_cast<int>(count))
            throw db::DbUsageError("Statement expects " + std::to_string(q.ParamCount()) + " parameters, " +
                                   std::to_string(count) + " given: " + sql);
        bind(q);
        lastQuery_ = &q;
        // The memo shows the statement with its values bound, before it is sent.
        if (services_.ShowMemo()) services_.SetMemoText(statementDump());
        q.ExecQuery();
        return q;
    } catch (const db::TextTooLongError& e) {
        // Refused before it was sent: the record is named by its field, not as an engine error.
        if (!lastSqlRef_) lastSql_ = sql;
        // The column is named from the statement text and the failing parameter's place; the
        // parser adds the record's line.
        throw AbdataValueTooLong(columnOfParameter(sql, e.index()), e.bytes(), e.room());
    } catch (const db::DbError& e) {
        if (!lastSqlRef_) lastSql_ = sql;
        // The dump of a statement that failed before its values were set still shows them.
        if (!lastQuery_) lastValues_ = values();
        // A lost connection is shown by WriteAbdataRecord, which also meets it outside statements.
        if (!e.isConnectionLost()) services_.QueryExecuteError(e);
        throw;
    } catch (...) {
        if (!lastSqlRef_) lastSql_ = sql;
        if (!lastQuery_) lastValues_ = values();
        throw;
    }
}

// The values are bound as given and in order.
db::Query& TAbdataTableWriter::execute(const std::string& sql, std::vector<ParamValue> values)
{
    return run(
        sql, values.size(), [&](db::Query& q) { q.SetParamValues(std::move(values)); }, [&] { return values; });
}

std::string TAbdataTableWriter::statementDump() const
{
    std::string text = lastSql() + "\r\n";
    // The values of a statement still prepared are read from it; after a release the saved copy is
    // shown.
    const std::vector<ParamValue> values = lastQuery_ ? lastQuery_->ParamValues() : lastValues_;
    for (std::size_t i = 0; i < values.size(); ++i)
        text += "\r\n Param " + std::to_string(i) + " = " + ParamText(values[i]);
    return text;
}

void TAbdataTableWriter::copyKind(AbdataKind kind, const TAbdataRecords& from, TAbdataRecords& to)
{
    // For packages both the main record and the package record are copied.
    switch (kind) {
    case AbdataKind::LAE_APO: to.LAE_APO = from.LAE_APO; break;
    case AbdataKind::ADR_APO: to.ADR_APO = from.ADR_APO; break;
    case AbdataKind::DAR_APO: to.DAR_APO = from.DAR_APO; break;
    case AbdataKind::WAR_APO: to.WAR_APO = from.WAR_APO; break;
    case AbdataKind::PAC_APO:
        to.PAC_APO_MAIN = from.PAC_APO_MAIN;
        to.PAC_APO = from.PAC_APO;
        break;
    case AbdataKind::PGR2_APO: to.PGR2_APO = from.PGR2_APO; break;
    case AbdataKind::HA3: to.H3_PREIS = from.H3_PREIS; break;
    case AbdataKind::FG_HA3: to.H3_FAM_GRUPPE = from.H3_FAM_GRUPPE; break;
    case AbdataKind::TLG_HA3: to.H3_TL_GRUPPE = from.H3_TL_GRUPPE; break;
    }
}

void TAbdataTableWriter::expandRecords(AbdataKind kind, TAbdataRecords& r, base::DateTime fileDate)
{
    // Only a text with a "\" can hold a code; the others stay as they are.
    auto expand = [this](std::string& s) {
        if (s.find('\\') != std::string::npos) s = ExpandProTypes(s);
    };
    auto expandGen = [&expand](TGenString& s) { expand(s.Value); };
    switch (kind) {
    case AbdataKind::LAE_APO: expand(r.LAE_APO.BEZEICHNUNG); break;
    case AbdataKind::ADR_APO: expand(r.ADR_APO.BEZEICHNUNG); break;
    case AbdataKind::WAR_APO: expand(r.WAR_APO.BEZEICHNUNG); break;
    case AbdataKind::DAR_APO:
        expand(r.DAR_APO.KURZFORM);
        expand(r.DAR_APO.BEZEICHNUNG);
        break;
    case AbdataKind::PAC_APO: {
        expandGen(r.PAC_APO_MAIN.PZN);
        // The main record's PZN is expanded and its text is then copied into the package's PZN;
        // the package PZN's marks are not touched.
        r.PAC_APO.PZN.Value = r.PAC_APO_MAIN.PZN.Value;
        TPAC_APO& p = r.PAC_APO;
        for (TGenString* s : {&p.KURZNAME, &p.LANGNAME, &p.ADR_ANBIETER_IDX, &p.ADR_HERSTELLER_IDX, &p.DAR_APO_IDX,
                              &p.WAR_APO_IDX})
            expandGen(*s);
        // Before the cut-over date unit and size are expanded; from it on both become a single
        // space marked non-NULL, while their Assigned mark stays as parsed, so an unassigned one
        // still takes the stored value in an update merge.
        if (fileDate < PackageCutOverDate()) {
            expandGen(p.EINHEIT);
            expandGen(p.MENGE_PACKUNGSGROESSE);
        } else {
            p.EINHEIT.Value = " ";
            p.EINHEIT.IsNull = false;
            p.MENGE_PACKUNGSGROESSE.Value = " ";
            p.MENGE_PACKUNGSGROESSE.IsNull = false;
        }
        break;
    }
    case AbdataKind::PGR2_APO:
        expandGen(r.PGR2_APO.EINHEIT);
        expandGen(r.PGR2_APO.MENGE_PACKUNGSGROESSE);
        break;
    case AbdataKind::HA3:
        expandGen(r.H3_PREIS.BEZUGSTOFF_NAME);
        expandGen(r.H3_PREIS.EINHEIT);
        break;
    // These two kinds carry no texts that are expanded.
    case AbdataKind::FG_HA3:
    case AbdataKind::TLG_HA3: break;
    }
}

void TAbdataTableWriter::WriteAbdataRecord(AbdataKind kind, AbdataOperation operation,
                                           const TAbdataRecords& records, base::DateTime fileDate)
{
    // The settings are read again for each record, so a change between records takes effect at the
    // next one.
    const bool traffic = hasTrafficColumns(services_.DBVersion());
    const bool autoVisible = services_.AutoVisible();
    const bool defaultGDat = services_.UseDefaultGDATDate();
    db::Transaction& transaction = services_.MainTransaction();
    AbdataOperation op = operation;  // an insert that became an update stays one on a repeat
    int lostConnections = 0;
    const std::size_t unknownBefore = unknownKeys_.size();
    for (;;) {
        // Notes made by a failed attempt are cut away; earlier records' notes stay.
        unknownKeys_.resize(unknownBefore);  // a repeated record notes its keys once
        // Each attempt starts from the record as given: a merge of a failed attempt must not leak.
        // Only the kind's own record is copied, into the room of the record before.
        TAbdataRecords& rec = work_;
        copyKind(kind, records, rec);
        expandRecords(kind, rec, fileDate);
        try {
            // A transaction is started only when none is active, so with one transaction for the
            // whole file it spans every record.
            if (!transaction.Active()) transaction.StartTransaction();
            Flow flow(*this, kind, autoVisible, traffic, defaultGDat);
            switch (kind) {
            case AbdataKind::LAE_APO:
            case AbdataKind::ADR_APO:
            case AbdataKind::DAR_APO:
            case AbdataKind::WAR_APO: flow.simple(kind, op, rec, fileDate); break;
            case AbdataKind::PAC_APO:
                flow.history<TPAC_APO>(
                    pacHistoryFor(traffic), rec.PAC_APO, op, fileDate,
                    [&flow](TPAC_APO& p) { flow.gdatDefault(p); },
                    [&] {
                        flow.runFields(flow.insertText(kPacMainInsert),
                                       [&](std::vector<FieldRef>& refs) { refs.push_back(&rec.PAC_APO_MAIN.PZN); });
                    });
                break;
            case AbdataKind::PGR2_APO: flow.packageSizes(rec.PGR2_APO, op, fileDate); break;
            case AbdataKind::HA3:
                flow.history<TH3_PREIS>(historyOf<&preisHistory>(), rec.H3_PREIS, op, fileDate, {}, {});
                break;
            case AbdataKind::FG_HA3:
                flow.history<TH3_FAM_GRUPPE>(historyOf<&famHistory>(), rec.H3_FAM_GRUPPE, op, fileDate, {}, {});
                break;
            case AbdataKind::TLG_HA3:
                flow.history<TH3_TL_GRUPPE>(historyOf<&tlHistory>(), rec.H3_TL_GRUPPE, op, fileDate, {}, {});
                break;
            }
            // Runs only after the kind's flow returned without throwing.
            services_.SetStatementCount(0);
            // Each record commits on its own unless the whole file shares one transaction.
            if (!wholeFile_) transaction.Commit();
            services_.CountRecord(true);
            return;
        } catch (const db::DbError& e) {
            // Any database error dumps the last statement to the memo first.
            if (services_.ShowMemo()) services_.SetMemoText(statementDump());
            // Errors other than a lost connection roll back and are thrown on.
            if (!e.isConnectionLost()) {
                if (transaction.Active()) transaction.Rollback();
                throw;
            }
            if (wholeFile_) {
                // The file's transaction died with the connection: only the whole file can be repeated.
                ReleaseStatements();
                throw;
            }
            // Every lost connection is shown, whether a statement, the start or the commit met it,
            // so that the window's count of a repeat series stays true.
            services_.QueryExecuteError(e);
            // The error was shown before the count is tested, so the loss that ends the series is
            // shown as well.
            if (++lostConnections > kMaxConnectionRetries) throw;
            // The old attachment's statements are gone with it.
            ReleaseStatements();
            // After the reconnect the loop starts the record again from its parsed copy, with op
            // as the last attempt left it.
            ReconnectMainDatabase(services_, lastSql());
        } catch (const AbdataValueTooLong&) {
            // Refused before it was sent: the memo shows the statement and the value.
            if (services_.ShowMemo()) services_.SetMemoText(statementDump());
            if (transaction.Active()) transaction.Rollback();
            throw;
        } catch (...) {
            // Any other exception, the sink's or a conversion's, rolls back an active transaction
            // and passes on.
            if (transaction.Active()) transaction.Rollback();
            throw;
        }
    }
}

}  // namespace tolva::abdata
