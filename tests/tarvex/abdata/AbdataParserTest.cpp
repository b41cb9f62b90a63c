// The record rules on small hand-written files: record boundaries, empty-value rules, the package
// date rules, the TL-group delete, conversions and what the parser reports.
#include <gtest/gtest.h>
#include <fstream>

#include "platform/base/FormatSettings.h"
#include "tarvex/abdata/AbdataLineReader.h"
#include "tarvex/abdata/AbdataParser.h"
#include "tests/tarvex/abdata/AbdataTestSupport.h"

namespace tolva::abdata {
namespace {

using testing::RecordingSink;
using testing::TempDir;
using Lines = std::vector<std::string>;

// Outcome of one parse: what the parser returned, every record the sink received in order, and the
// failure it filled in. The tests read the failure's reason, its line and headerChanged.
struct ParseRun {
    bool result = false;
    std::vector<testing::WrittenRecord> written;
    AbdataParseFailure failure;
};

// Writes the lines as a fixture named after the kind (e.g. LAE_APO.UPD) into a fresh temporary
// directory. It then parses it with the given file date and no progress listener, and moves the
// sink's records out. lfOnly writes bare LF line ends instead of CR LF. Exceptions such as
// base::ConvertError are not caught here, and the conversion tests rely on that.
ParseRun parseLines(AbdataKind kind, const std::string& date, const Lines& lines, bool lfOnly = false) {
    TempDir dir;
    const auto path = testing::writeFixture(dir.path(), std::string(kindName(kind)) + ".UPD", lines, lfOnly);
    RecordingSink sink;
    ParseRun run;
    run.result = ParseAbdataFile(kind, path, "Titel", testing::dateOf(date), sink, nullptr, &run.failure);
    run.written = std::move(sink.written);
    return run;
}

// Nine header lines that several tests count on: every body line comes nine lines later in the
// file. The 03, 04 and 06 values must match the checked header in
// HeaderOtherThanTheCheckedOneRefusesTheFile.
const Lines kHeader = {"00K", "01LAE_APO", "02UPD", "0320240101", "0420231215", "0501", "06Länder", "07", "080"};

// The header comes first and the body after it. The body is taken by value, so the caller's list
// stays as it was.
Lines withHeader(Lines body) {
    Lines lines = kHeader;
    lines.insert(lines.end(), body.begin(), body.end());
    return lines;
}

// --- Record boundaries ------------------------------------------------------------------------

struct BoundaryCase {
    // Used verbatim as the case name by the lambda passed to INSTANTIATE_TEST_SUITE_P, so it must
    // be a valid GoogleTest name and unique among the cases.
    const char* name;
    Lines body;
    // Expected return of the parse. It is independent of writes, since records handed over before
    // a failure stay written.
    bool result;
    // Expected writes: operation and key (field 01) with name (field 02), in order.
    std::vector<std::tuple<AbdataOperation, std::string, std::string>> writes;
};

class RecordBoundaries : public ::testing::TestWithParam<BoundaryCase> {};

// Parses each body after the header as a country file, then compares the result and the full
// ordered list of writes. The ASSERT on the count stops the loop from indexing past run.written.
TEST_P(RecordBoundaries, CountryFile) {
    const BoundaryCase& c = GetParam();
    const ParseRun run = parseLines(AbdataKind::LAE_APO, "20240101", withHeader(c.body));
    EXPECT_EQ(run.result, c.result) << run.failure.reason;
    ASSERT_EQ(run.written.size(), c.writes.size());
    for (std::size_t i = 0; i < c.writes.size(); ++i) {
        const auto& [op, key, name] = c.writes[i];
        EXPECT_EQ(run.written[i].operation, op) << i;
        EXPECT_EQ(run.written[i].records.LAE_APO.LAE_APO_KEY, key) << i;
        EXPECT_EQ(run.written[i].records.LAE_APO.BEZEICHNUNG, name) << i;
    }
}

using Op = AbdataOperation;
// As the cases show, an insert or delete is handed over once its ending field arrives (02 for an
// insert here, 01 for a delete), and later field lines are ignored. An update waits for the next
// record line or 00E, and 00K or 00F lines do not close it. A new 00I drops an unfinished insert
// without failing and clears its values. An empty or unknown kind, an empty required field, or a
// record after the end record fails the file, while fields never given are not checked.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordBoundaries,
    ::testing::Values(
        BoundaryCase{"InsertEndsAtItsField", {"00I", "01D", "02Deutschland", "00E"}, true, {{Op::Insert, "D", "Deutschland"}}},
        BoundaryCase{"UpdateThenInsertStayUnmixed",
                     {"00U", "01A", "02Österreich", "00I", "01CH", "02Schweiz", "00E"},
                     true,
                     {{Op::Update, "A", "Österreich"}, {Op::Insert, "CH", "Schweiz"}}},
        BoundaryCase{"UpdateClosedByEnd", {"00U", "01A", "00E"}, true, {{Op::Update, "A", ""}}},
        BoundaryCase{"UpdateWithoutEndIsNotWritten", {"00I", "01D", "02Deutschland", "00U", "01A", "02Ö"}, false,
                     {{Op::Insert, "D", "Deutschland"}}},
        BoundaryCase{"BareUpdateLineWithoutEnd", {"00U"}, false, {}},
        // Without its end record the file was cut short: it fails, after the records it handed over.
        BoundaryCase{"NoEndAfterInsertOrDeleteIsCutShort", {"00I", "01D", "02Deutschland", "00D", "01F"}, false,
                     {{Op::Insert, "D", "Deutschland"}, {Op::Delete, "F", ""}}},
        BoundaryCase{"InsertWithoutEndingFieldDropped", {"00I", "01X", "00I", "01D", "02Deutschland", "00E"}, true,
                     {{Op::Insert, "D", "Deutschland"}}},
        // The dropped record's values are gone when the next one starts, also where it has no line.
        BoundaryCase{"DroppedInsertLeavesNoValueBehind", {"00I", "01X", "00I", "02Nur Name", "00E"}, true,
                     {{Op::Insert, "", "Nur Name"}}},
        BoundaryCase{"LinesAfterEndingFieldChangeNothing",
                     {"00I", "01D", "02Deutschland", "01Q", "02Quatsch", "00D", "01D", "00E"},
                     true,
                     {{Op::Insert, "D", "Deutschland"}, {Op::Delete, "D", ""}}},
        BoundaryCase{"HeaderOrDefinitionKeepsUpdatePending",
                     {"00U", "01A", "02Austria", "00F", "01xx", "02yy", "00K", "00I", "01B", "02Belgien", "00E"},
                     true,
                     {{Op::Update, "A", "Austria"}, {Op::Insert, "B", "Belgien"}}},
        BoundaryCase{"EmptyLinesSkipped", {"", "00I", "", "01D", "", "02Deutschland", "", "00E", ""}, true,
                     {{Op::Insert, "D", "Deutschland"}}},
        BoundaryCase{"EmptyKindFails", {"00I", "01D", "02Deutschland", "00", "00I", "01E", "02Spanien"}, false,
                     {{Op::Insert, "D", "Deutschland"}}},
        BoundaryCase{"UnknownKindFails", {"00X", "00I", "01E", "02Spanien"}, false, {}},
        BoundaryCase{"KindWithBlankFails", {"00I ", "01E", "02Spanien"}, false, {}},
        BoundaryCase{"LowerCaseKindFails", {"00i", "01E", "02Spanien"}, false, {}},
        BoundaryCase{"UnknownKindFailsWithUpdatePending", {"00U", "01A", "02Ö", "00Z"}, false, {}},
        BoundaryCase{"EmptyRequiredFailsInsert", {"00I", "01D", "02", "00E"}, false, {}},
        BoundaryCase{"EmptyRequiredFailsUpdate", {"00U", "01", "00E"}, false, {}},
        BoundaryCase{"EmptyDeleteKeyFails", {"00D", "01", "00E"}, false, {}},
        BoundaryCase{"AbsentRequiredFieldNotChecked", {"00I", "02Nur Name", "00E"}, true, {{Op::Insert, "", "Nur Name"}}},
        BoundaryCase{"UnlistedFieldsIgnored", {"00I", "01D", "99x", "I1y", "02Deutschland", "00E"}, true,
                     {{Op::Insert, "D", "Deutschland"}}},
        BoundaryCase{"ValuesNotTrimmed", {"00I", "01 D ", "02  Deutsch land  ", "00E"}, true,
                     {{Op::Insert, " D ", "  Deutsch land  "}}},
        // A file that goes on after its end record was appended to: the records after it are never read.
        BoundaryCase{"RecordsAfterTheEndRefuseTheFile",
                     {"00I", "01D", "02Deutschland", "00E", "00X", "00I", "01F", "02Frankreich"}, false,
                     {{Op::Insert, "D", "Deutschland"}}}),
    [](const ::testing::TestParamInfo<BoundaryCase>& info) { return std::string(info.param.name); });

TEST(RecordParser, ReportsTheFailingLine) {
    const ParseRun run = parseLines(AbdataKind::LAE_APO, "20240101", withHeader({"00I", "01D", "02", "00E"}));
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.failure.line, static_cast<std::int64_t>(kHeader.size()) + 3);
    EXPECT_FALSE(run.failure.reason.empty());
}

// The same record is run once with CR LF and once with bare LF line ends. The reader refuses UTF-8
// lines (see Utf8TextIsNoWindows1252Text), so the fixture must carry these characters as
// Windows-1252. The parser has to hand them back as this exact UTF-8 text, with no carriage return
// left on the value.
TEST(RecordParser, LfOnlyAndWindows1252TextsArriveDecodedWithoutCarriageReturn) {
    for (bool lfOnly : {false, true}) {
        SCOPED_TRACE(lfOnly ? "LF" : "CR LF");
        const ParseRun run = parseLines(AbdataKind::DAR_APO, "20240101",
                                   withHeader({"00I", "01TRO", "02Trpf.", "03Tropfen \\900 „Größe“ – 5 €", "00E"}), lfOnly);
        ASSERT_TRUE(run.result);
        ASSERT_EQ(run.written.size(), 1u);
        // ProType codes stay as written: expanding them is the table writer's job.
        EXPECT_EQ(run.written[0].records.DAR_APO.BEZEICHNUNG, "Tropfen \\900 „Größe“ – 5 €");
        EXPECT_EQ(run.written[0].records.DAR_APO.KURZFORM, "Trpf.");
    }
}

// The insert's 07 line carries "D", yet DATE_CHANGE holds the file date passed to the parser
// (20240115). The same holds for the delete, which has no 07 line at all.
TEST(RecordParser, DateFieldIsTheFileDateAndOtherKindsStayEmpty) {
    const ParseRun run = parseLines(AbdataKind::ADR_APO, "20240115",
                               withHeader({"00I", "01A1", "02Apotheke", "07D", "00D", "01A2", "00E"}));
    ASSERT_TRUE(run.result);
    ASSERT_EQ(run.written.size(), 2u);
    for (const auto& w : run.written) {
        EXPECT_EQ(testing::yyyymmdd(w.records.ADR_APO.DATE_CHANGE.Value), "20240115");
        EXPECT_EQ(w.kind, AbdataKind::ADR_APO);
        // Only the ADR_APO member of the shared records is filled. The other kinds keep their
        // cleared state: LAE_APO's key is empty, and PAC_APO's PZN is null and not assigned.
        EXPECT_TRUE(w.records.LAE_APO.LAE_APO_KEY.empty());
        EXPECT_TRUE(w.records.PAC_APO.PZN.IsNull);
        EXPECT_FALSE(w.records.PAC_APO.PZN.Assigned);
    }
    // A delete carries only its key; the insert's other fields were cleared before it.
    EXPECT_EQ(run.written[1].records.ADR_APO.ADR_APO_KEY, "A2");
    EXPECT_TRUE(run.written[1].records.ADR_APO.BEZEICHNUNG.empty());
}

// The listener records each FileStarted call with its date as YYYYMMDD. The title it gets is the
// caller's, not the header's 06 text "Länder".
TEST(RecordParser, ProgressIsToldTheTitleAndDateOnce) {
    struct Progress : AbdataParseProgress {
        void FileStarted(const std::string& title, base::DateTime date) override {
            calls.emplace_back(title, testing::yyyymmdd(date.Value));
        }
        std::vector<std::pair<std::string, std::string>> calls;
    } progress;
    TempDir dir;
    const auto path = testing::writeFixture(dir.path(), "WAR_APO.UPD", withHeader({"00I", "01W", "02Waren", "00E"}));
    RecordingSink sink;
    ASSERT_TRUE(ParseWAR_APO(path, "Warengruppen Änderungen", testing::dateOf("20240301"), sink, &progress));
    ASSERT_EQ(progress.calls.size(), 1u);
    EXPECT_EQ(progress.calls[0].first, "Warengruppen Änderungen");
    EXPECT_EQ(progress.calls[0].second, "20240301");
}

// A missing path raises AbdataFileError instead of returning false. An exception thrown by the
// sink reaches the caller unchanged. The fixture has no 00E, but the insert is handed over at its
// 02 line, so the sink's throw comes first.
TEST(RecordParser, MissingFileRaisesAndSinkErrorsPassThrough) {
    RecordingSink sink;
    EXPECT_THROW(ParseLAE_APO("/nonexistent/folder/LAE_APO.UPD", "T", testing::dateOf("20240101"), sink),
                 AbdataFileError);

    struct FailingSink : AbdataRecordSink {
        void WriteAbdataRecord(AbdataKind, AbdataOperation, const TAbdataRecords&, base::DateTime) override {
            throw std::runtime_error("lost connection");
        }
    } failing;
    TempDir dir;
    const auto path = testing::writeFixture(dir.path(), "LAE_APO.UPD", withHeader({"00I", "01D", "02Deutschland"}));
    EXPECT_THROW(ParseLAE_APO(path, "T", testing::dateOf("20240101"), failing), std::runtime_error);
}

// --- Packages ---------------------------------------------------------------------------------

Lines packageInsert(const std::string& pzn, Lines extra, const std::string& ending) {
    // The lines a package insert needs before its ending field, with the PZN from the caller. The
    // extra lines follow, and the caller's ending line comes last, so each case chooses which
    // field closes the record.
    Lines body = {"00I",  "01" + pzn, "6401",  "26Aspirin", "0210", "0420", "0730", "7640", "1850", "7760",
                  "2470", "8180",     "3719", "7290",      "5591", "5292"};
    body.insert(body.end(), extra.begin(), extra.end());
    body.push_back(ending);
    return body;
}

// The file date given to the parser, not the header's dates, picks the rule set. 20100831 follows
// the old rules and 20100901 the new ones, as the first four cases show.
TEST(PackageParser, CutOverDateChoosesPackageSizeOrGenericField) {
    struct Case {
        const char* date;
        Lines record;
        bool result;
        std::optional<std::string> packageSize;
        std::optional<int> generic;
    };
    const std::vector<Case> cases = {
        // Before the cut-over: 39 is required, 92 ignored, 88 ends the insert.
        {"20100831", packageInsert("01234567", {"3950 St", "921"}, "8800"), true, "50 St", std::nullopt},
        {"20100831", packageInsert("01234567", {"39", "921"}, "8800"), false, std::nullopt, std::nullopt},
        // From the cut-over: 39 ignored even when empty, 92 required and ending the insert.
        {"20100901", packageInsert("01234567", {"39", "8800"}, "921"), true, std::nullopt, 1},
        {"20100901", packageInsert("01234567", {"3950 St", "8800"}, "92"), false, std::nullopt, std::nullopt},
        // 88 does not end an insert from the cut-over: the 92 after it still belongs to the record.
        {"20240101", packageInsert("01234567", {"8800"}, "927"), true, std::nullopt, 7},
    };
    for (const Case& c : cases) {
        // Labels the case by date and by the line before the ending one, e.g. "20100831 921" for
        // the first case.
        SCOPED_TRACE(c.date + std::string(" ") + c.record[c.record.size() - 2]);
        Lines body = c.record;
        // 00E makes every case a whole file. A case that should fail must then have written
        // nothing, since its only record is refused before it is handed over.
        body.push_back("00E");
        const ParseRun run = parseLines(AbdataKind::PAC_APO, c.date, withHeader(body));
        EXPECT_EQ(run.result, c.result) << run.failure.reason;
        if (!c.result) {
            EXPECT_TRUE(run.written.empty());
            continue;
        }
        ASSERT_EQ(run.written.size(), 1u);
        const TPAC_APO& p = run.written[0].records.PAC_APO;
        // A nullopt expectation means the field stayed null, e.g. the package size once 39 is
        // ignored.
        EXPECT_EQ(p.MENGE_PACKUNGSGROESSE.AsOptional(), c.packageSize);
        EXPECT_EQ(p.GENERIKUM.AsOptional(), c.generic);
    }
}

TEST(PackageParser, EmptyRulesAndClearedValues) {
    // Many fields are given as empty lines at once. Depending on the field, the parser stores NULL
    // marked assigned, a fixed run of underscores for the index fields, or the file date for the
    // date fields. The checks below cover each group.
    Lines body = packageInsert("0815", {"31", "44", "66", "45", "47", "78", "I1", "21", "74", "85", "86", "23", "97"},
                               "921");
    body.push_back("00E");
    const ParseRun run = parseLines(AbdataKind::PAC_APO, "20240101", withHeader(body));
    ASSERT_TRUE(run.result) << run.failure.reason;
    ASSERT_EQ(run.written.size(), 1u);
    const TPAC_APO& p = run.written[0].records.PAC_APO;
    // The short PZN "0815" stays text as written, and the insert puts it into both PAC_APO and
    // PAC_APO_MAIN.
    EXPECT_EQ(p.PZN.AsOptional(), "0815");
    EXPECT_EQ(run.written[0].records.PAC_APO_MAIN.PZN.AsOptional(), "0815");
    EXPECT_TRUE(p.LANGNAME.IsNull && p.LANGNAME.Assigned);
    // Each index field gets its own fixed underscore width: 5, 5, 3 and 8.
    EXPECT_EQ(p.ADR_ANBIETER_IDX.AsOptional(), "_____");
    EXPECT_EQ(p.ADR_HERSTELLER_IDX.AsOptional(), "_____");
    EXPECT_EQ(p.DAR_APO_IDX.AsOptional(), "___");
    EXPECT_EQ(p.WAR_APO_IDX.AsOptional(), "________");
    for (const TGenInteger* f : {&p.Bedingte_Erstatt_FAM, &p.RABWERT_ANBIETER, &p.RABWERT_GENERIKUM,
                                 &p.RABWERT_PREISMORA, &p.IMPORT_REIMPORT, &p.FESTBETRAG}) {
        EXPECT_TRUE(f->IsNull);
        EXPECT_TRUE(f->Assigned);
    }
    // Empty I1 and 21 take the file date, I1 for both status dates.
    for (const TGenDouble* f : {&p.GDat_VERTRIEBSSTATUS, &p.GDat_VERKEHRSSTATUS, &p.GDat_PREISE}) {
        ASSERT_FALSE(f->IsNull);
        EXPECT_EQ(testing::yyyymmdd(f->Value), "20240101");
    }
    // A0 absent: cleared to 0, not null, not assigned.
    EXPECT_EQ(p.RABWERT_130A_2_SGB.AsOptional(), 0);
    EXPECT_FALSE(p.RABWERT_130A_2_SGB.Assigned);
    // Fields no line fills stay cleared.
    EXPECT_TRUE(p.EINHEIT.IsNull);
    // A double field that no line touches is cleared to -1 and flagged null.
    EXPECT_EQ(p.APO_VK_empfohlen.Value, -1);
    EXPECT_TRUE(p.APO_VK_empfohlen.IsNull);
    EXPECT_EQ(p.DELETED.AsOptional(), std::nullopt);
    EXPECT_EQ(testing::yyyymmdd(p.DATE_CHANGE.Value), "20240101");
}

// I1 fills both status dates and 21 fills the price date. Unlike an empty I1, which takes the file
// date, an absent I1 leaves all three NULL. A date that does not exist (2023-02-29) or is not
// eight digits fails the file.
TEST(PackageParser, StatusDates) {
    struct Case {
        Lines extra;
        bool result;
        std::optional<std::string> status;  // both status dates
        std::optional<std::string> prices;
    };
    const std::vector<Case> cases = {
        {{}, true, std::nullopt, std::nullopt},  // no I1: both NULL in the record
        {{"I120230405", "2120221231"}, true, "20230405", "20221231"},
        {{"I120230229"}, false, std::nullopt, std::nullopt},
        {{"212023-04-05"}, false, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra.empty() ? "none" : c.extra[0]);
        Lines body = packageInsert("4711", c.extra, "921");
        body.push_back("00E");
        const ParseRun run = parseLines(AbdataKind::PAC_APO, "20240101", withHeader(body));
        EXPECT_EQ(run.result, c.result);
        if (!c.result) continue;
        ASSERT_EQ(run.written.size(), 1u);
        const TPAC_APO& p = run.written[0].records.PAC_APO;
        // Turns a date field into YYYYMMDD text, or nullopt while it is null, so that one
        // comparison covers both.
        auto text = [](const TGenDouble& f) {
            return f.IsNull ? std::nullopt : std::optional<std::string>(testing::yyyymmdd(f.Value));
        };
        EXPECT_EQ(text(p.GDat_VERTRIEBSSTATUS), c.status);
        EXPECT_EQ(text(p.GDat_VERKEHRSSTATUS), c.status);
        EXPECT_EQ(text(p.GDat_PREISE), c.prices);
    }
}

TEST(PackageParser, UpdateMarksOnlyCarriedFieldsAndDeleteSetsBothKeys) {
    // An update carries only its key, an APO_VK of 123 and an empty 97 line, then a delete
    // follows.
    const ParseRun run = parseLines(AbdataKind::PAC_APO, "20240101",
                               withHeader({"00U", "010815", "04123", "97", "00D", "014711", "00E"}));
    ASSERT_TRUE(run.result);
    ASSERT_EQ(run.written.size(), 2u);
    const TPAC_APO& u = run.written[0].records.PAC_APO;
    EXPECT_EQ(run.written[0].operation, AbdataOperation::Update);
    EXPECT_EQ(u.APO_VK.AsOptional(), 123);
    // The empty 97 line assigns FESTBETRAG as null. Fields without a line, APO_EK and KURZNAME,
    // stay unassigned, so an update marks only what it carried.
    EXPECT_TRUE(u.FESTBETRAG.Assigned && u.FESTBETRAG.IsNull);
    EXPECT_FALSE(u.APO_EK.Assigned);
    EXPECT_FALSE(u.KURZNAME.Assigned);
    EXPECT_EQ(run.written[1].operation, AbdataOperation::Delete);
    EXPECT_EQ(run.written[1].records.PAC_APO.PZN.AsOptional(), "4711");
    EXPECT_EQ(run.written[1].records.PAC_APO_MAIN.PZN.AsOptional(), "4711");
    // The delete starts from a cleared record and is not left over from the update, so APO_VK is
    // unassigned again. Its one key line sets both PZN fields.
    EXPECT_FALSE(run.written[1].records.PAC_APO.APO_VK.Assigned);
}

// --- Conversions ------------------------------------------------------------------------------

TEST(DecimalFields, TrimmedPointOrSeparatorAccepted) {
    struct Case {
        std::string text;
        std::optional<double> value;  // nullopt: raises
    };
    const std::vector<Case> cases = {
        {"1.5", 1.5},  {"  12.25 \t", 12.25}, {"7", 7.0},        {"1,5", 1.5},  {"-0.125", -0.125},
        {"1.2.3", {}}, {"1.234,5", {}},       {"12x", {}},       {"1e3", 1000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.text + "'");
        const Lines body = withHeader({"00I", "01FG1", "02" + c.text, "00E"});
        if (!c.value) {
            EXPECT_THROW(parseLines(AbdataKind::FG_HA3, "20240101", body), base::ConvertError);
            continue;
        }
        const ParseRun run = parseLines(AbdataKind::FG_HA3, "20240101", body);
        ASSERT_TRUE(run.result);
        ASSERT_EQ(run.written.size(), 1u);
        EXPECT_DOUBLE_EQ(run.written[0].records.H3_FAM_GRUPPE.FAKTOR_VERWURFSLIMIT.Value, *c.value);
    }
}

// Field 05 of a PGR2_APO insert is TYP. A leading blank, a minus sign and "$" hex are accepted
// ("$1F" gives 31). A trailing blank, a decimal point or a value too large for int raise
// base::ConvertError, and the message starts with the file line.
TEST(IntegerFields, DelphiConversionAndErrorsLeaveTheParser) {
    struct Case {
        std::string text;
        std::optional<int> value;
    };
    const std::vector<Case> cases = {{"42", 42}, {" 42", 42}, {"-7", -7}, {"$1F", 31},
                                     {"42 ", {}}, {"4.2", {}}, {"99999999999", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.text + "'");
        const Lines body = withHeader({"00I", "01PZN1", "03St", "05" + c.text, "06100", "00E"});
        if (!c.value) {
            try {
                parseLines(AbdataKind::PGR2_APO, "20240101", body);
                ADD_FAILURE() << "no conversion error";
            } catch (const base::ConvertError& e) {
                // The line of the value, counted in the whole file (the header's lines first).
                const std::string expected = "line " + std::to_string(body.size() - 2) + ": ";
                // rfind at position 0 returns 0 only when what() starts with the expected prefix.
                EXPECT_EQ(std::string(e.what()).rfind(expected, 0), 0u) << e.what();
            }
            continue;
        }
        const ParseRun run = parseLines(AbdataKind::PGR2_APO, "20240101", body);
        ASSERT_TRUE(run.result);
        ASSERT_EQ(run.written.size(), 1u);
        EXPECT_EQ(run.written[0].records.PGR2_APO.TYP.AsOptional(), c.value);
    }
}

// A full HA3 price insert. The empty 10, 11 and 12 lines store NULL, 02 gives MG_PREIS 0.0425, and
// GUELTIG_AB takes the file date.
TEST(PriceParser, OptionalFieldsNullAndRequiredFieldsChecked) {
    const Lines full = {"00I", "0101234567", "0412.5", "020.0425", "06STO1", "07Ibuprofen", "08mg", "09400",
                        "10",  "11",         "12",     "13FG1",    "141",    "00E"};
    const ParseRun ok = parseLines(AbdataKind::HA3, "20240101", withHeader(full));
    ASSERT_TRUE(ok.result) << ok.failure.reason;
    ASSERT_EQ(ok.written.size(), 1u);
    const TH3_PREIS& h = ok.written[0].records.H3_PREIS;
    EXPECT_TRUE(h.MOLARE_MASSE.IsNull && h.MOLARE_MASSE.Assigned);
    EXPECT_TRUE(h.KEY_TLG.IsNull && h.ZAEHLER_TLUG.IsNull);
    EXPECT_DOUBLE_EQ(h.MG_PREIS.Value, 0.0425);
    EXPECT_EQ(testing::yyyymmdd(h.GUELTIG_AB.Value), "20240101");

    // Each required field in turn is emptied on its own by cutting its line down to the bare field
    // number, and each such file must fail.
    for (const char* required : {"04", "02", "06", "07", "08", "09", "13", "14"}) {
        SCOPED_TRACE(required);
        Lines broken = full;
        for (std::string& line : broken)
            if (line.rfind(required, 0) == 0 && line != "00I" && line != "00E") line = required;
        EXPECT_FALSE(parseLines(AbdataKind::HA3, "20240101", withHeader(broken)).result);
    }
}

// --- TL groups --------------------------------------------------------------------------------

TEST(TlGroupParser, DeleteTakesBothKeyFields) {
    struct Case {
        const char* name;
        Lines body;
        bool result;
        std::vector<std::pair<std::string, std::string>> deleted;
    };
    const std::vector<Case> cases = {
        {"BothKeys", {"00D", "01TLG1", "0203", "00E"}, true, {{"TLG1", "03"}}},
        {"SecondKeyOnly", {"00D", "0203", "00E"}, false, {}},
        {"EmptyFirstKey", {"00D", "01", "0203", "00E"}, false, {}},
        {"EmptySecondKey", {"00D", "01TLG1", "02", "00E"}, false, {}},
        // The first key does not carry over from an earlier record.
        {"KeyOfEarlierRecordNotUsed", {"00D", "01TLG1", "0201", "00D", "0202", "00E"}, false, {{"TLG1", "01"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ParseRun run = parseLines(AbdataKind::TLG_HA3, "20240101", withHeader(c.body));
        EXPECT_EQ(run.result, c.result);
        ASSERT_EQ(run.written.size(), c.deleted.size());
        for (std::size_t i = 0; i < c.deleted.size(); ++i) {
            EXPECT_EQ(run.written[i].operation, AbdataOperation::Delete);
            // Both keys are compared as text, so "03" keeps its leading zero.
            EXPECT_EQ(run.written[i].records.H3_TL_GRUPPE.KEY_TLG.Value, c.deleted[i].first);
            EXPECT_EQ(run.written[i].records.H3_TL_GRUPPE.ZAEHLER_TLUG.Value, c.deleted[i].second);
        }
    }
}

// This file brings its own header, with 081 and a title of its own, plus an F block. Their 03 and
// 04 lines carry a date, "Zahl" and "mg" where the insert's 03 and 04 are numbers. The insert has
// no 02 line, so ZAEHLER_TLUG must stay unassigned and nothing from the blocks may reach it.
TEST(TlGroupParser, HeaderAndDefinitionLinesDoNotLeakIntoRecords) {
    // Header and definition lines also pass the field assignment of this kind; texts in a numeric
    // field there must neither fail the file nor reach the first record.
    const Lines lines = {"00K", "01TLG_HA3", "02UPD", "0320240101", "0420231215", "0501", "06TL-Gruppen", "07", "081",
                         "00F", "0103",      "02EINHEIT_ABGETEILT", "03Zahl", "04mg", "05MPG", "06", "07",
                         "00I", "0102",     "0312.5",     "040.75", "00E"};
    const ParseRun run = parseLines(AbdataKind::TLG_HA3, "20240101", lines);
    ASSERT_TRUE(run.result) << run.failure.reason;
    ASSERT_EQ(run.written.size(), 1u);
    const TH3_TL_GRUPPE& t = run.written[0].records.H3_TL_GRUPPE;
    EXPECT_EQ(t.KEY_TLG.AsOptional(), "02");
    EXPECT_FALSE(t.ZAEHLER_TLUG.Assigned);
    EXPECT_DOUBLE_EQ(t.EINHEIT_ABGETEILT.Value, 12.5);
    EXPECT_DOUBLE_EQ(t.MG_PREIS.Value, 0.75);
}

// --- Pending updates ---------------------------------------------------------------------------

// A K or F block between an update and the next record leaves the pending update exactly as it
// was; the TL groups, whose every line is offered to the field assignment, too.
TEST(PendingUpdate, SurvivesHeaderAndDefinitionBlocksUnchanged) {
    using Cells = std::map<std::string, testing::Cell>;
    // update and insert give the expected cell per field number, as the value text and whether it
    // was assigned. Listed fields only are compared.
    struct Case {
        AbdataKind kind;
        Lines lines;
        Cells update;
        Cells insert;
    };
    // In each file an update is followed by an F block that reuses its field numbers with other
    // values, then by a second 00K header. Those values would overwrite the update's fields if
    // they reached it. The update must be handed over when 00I starts, with only its own lines,
    // and 03 in the TL case stays unassigned.
    const Case cases[] = {
        {AbdataKind::TLG_HA3,
         {"00K", "01TLG_HA3", "02UPD", "0320240101", "0420231215", "06TL-Gruppen", "081",
          "00U", "01TLG1", "0201", "0412.5",
          "00F", "0107", "02EINHEIT_ABGETEILT", "03Zahl", "04mg", "05MPG",
          "00K", "01TLG_HA3", "02UPD", "0320240115", "0420240101", "06Nachtrag",
          "00I", "01TLG2", "0202", "031", "042", "00E"},
         {{"01", {"TLG1", true}}, {"02", {"01", true}}, {"03", {std::nullopt, false}}, {"04", {"12.5", true}}},
         {{"01", {"TLG2", true}}, {"02", {"02", true}}, {"03", {"1", true}}, {"04", {"2", true}}}},
        {AbdataKind::FG_HA3,
         {"00K", "01FG_HA3", "02UPD", "0320240101", "0420231215", "06FAM-Gruppen", "081",
          "00U", "01FG1", "021.5",
          "00F", "0199", "022.5", "0520240115",
          "00K", "01FG_HA3", "02UPD", "0320240115",
          "00I", "01FG2", "023", "00E"},
         {{"01", {"FG1", true}}, {"02", {"1.5", true}}},
         {{"01", {"FG2", true}}, {"02", {"3", true}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kindName(c.kind));
        // No withHeader here, since each file carries its own header block and a second one later.
        const ParseRun run = parseLines(c.kind, "20240101", c.lines);
        EXPECT_TRUE(run.result) << run.failure.reason;
        ASSERT_EQ(run.written.size(), 2u);
        EXPECT_EQ(run.written[0].operation, AbdataOperation::Update);
        EXPECT_EQ(run.written[1].operation, AbdataOperation::Insert);
        const Cells update = testing::cellsOf(c.kind, run.written[0].records);
        const Cells insert = testing::cellsOf(c.kind, run.written[1].records);
        // at() makes a field that the expectation lists but cellsOf lacks an error, instead of a
        // silently added empty cell.
        for (const auto& [field, cell] : c.update) EXPECT_EQ(update.at(field), cell) << "update field " << field;
        for (const auto& [field, cell] : c.insert) EXPECT_EQ(insert.at(field), cell) << "insert field " << field;
    }
}

// --- Line reader ------------------------------------------------------------------------------

TEST(LineSplitting, FieldNumberAndUntrimmedValue) {
    // splitFieldLine takes the first two bytes as the field number and the rest, untrimmed, as the
    // value, and decodes Windows-1252 bytes in both parts. An empty line gets field "-1", and a
    // line shorter than two bytes keeps what it has as the field.
    struct Case {
        std::string raw;
        std::string field;
        std::string value;
    };
    const std::vector<Case> cases = {
        {"", "-1", ""},
        {"0", "0", ""},
        {"00", "00", ""},
        {"00I", "00", "I"},
        {"I1 x ", "I1", " x "},
        {"02\x80 \xC4rger\x84", "02", "€ Ärger„"},
        {"\xC4\xD6rest", "ÄÖ", "rest"},
    };
    for (const Case& c : cases) {
        const FieldLine line = splitFieldLine(c.raw);
        EXPECT_EQ(line.field, c.field) << c.raw;
        EXPECT_EQ(line.value, c.value) << c.raw;
    }
}

// The end record and the counts of its block decide whether a file was read whole, and nothing
// but the block (and the end-of-file mark of older tools) may follow the end record.
TEST(RecordParser, FileIsWholeOnlyUpToItsEndRecordAndItsCounts) {
    // One delete, two inserts, three updates: each count differs from the others.
    const Lines body = {"00I", "01D", "02Deutschland", "00I", "01E", "02Spanien", "00D", "01F",
                        "00U", "01A", "02Österreich", "00U", "01B", "00U", "01C"};
    struct Case {
        const char* name;
        Lines tail;
        bool result;
    };
    // 9 header lines, 15 body lines, "00E" is line 25 and the counts follow it.
    const Lines counts = {"00E", "011", "022", "033", "0429"};
    // The agreeing count block, followed by whatever the case appends after it.
    const auto with = [&](Lines more) {
        Lines tail = counts;
        tail.insert(tail.end(), more.begin(), more.end());
        return tail;
    };
    // Each count is compared with its own kind of record, so putting the insert count where the
    // update count belongs fails even though both values occur. The end-of-file mark may follow
    // the block or end its last line, but it must not hide a wrong count or be followed by more
    // lines.
    const std::vector<Case> cases = {
        {"EndWithoutCounts", {"00E"}, true},
        {"CountsAgree", counts, true},
        {"CountsNotNumbersIgnored", {"00E", "01x", "02"}, true},
        {"DeleteCountDiffers", {"00E", "012", "022", "033"}, false},
        {"InsertCountDiffers", {"00E", "011", "021", "033"}, false},
        {"UpdateCountDiffers", {"00E", "011", "022", "034"}, false},
        // Counts of another kind of record in the place of one: each is compared with its own.
        {"UpdateCountIsTheInsertCount", {"00E", "011", "022", "032"}, false},
        {"InsertCountIsTheUpdateCount", {"00E", "011", "023", "033"}, false},
        {"DeleteCountIsTheInsertCount", {"00E", "012", "022", "033"}, false},
        {"LineCountDiffers", {"00E", "011", "022", "033", "0430"}, false},
        {"NoEndRecord", {}, false},
        {"EndOfFileMarkAfterTheBlock", with({"\x1A"}), true},
        {"EndOfFileMarkEndingTheLastLine", {"00E", "011", "022", "033", "0429\x1A"}, true},
        {"EndOfFileMarkDoesNotHideACount", {"00E", "011", "022", "033", "0430\x1A"}, false},
        {"EmptyLinesAfterTheBlock", with({"", ""}), true},
        {"RecordAppendedAfterTheBlock", with({"00I", "01X", "02Xanadu", "00E", "010", "021", "030", "0434"}), false},
        {"SecondFileJoined", with(kHeader), false},
        {"BlockFieldTwice", with({"011"}), false},
        {"OtherFieldAfterTheBlock", with({"05x"}), false},
        {"LinesAfterTheEndOfFileMark", with({"\x1A", "01x"}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lines lines = body;
        lines.insert(lines.end(), c.tail.begin(), c.tail.end());
        const ParseRun run = parseLines(AbdataKind::LAE_APO, "20240101", withHeader(lines));
        EXPECT_EQ(run.result, c.result) << run.failure.reason;
        // Two inserts, the delete and the updates A and B (each closed by the next 00U) make 5
        // writes. Update C goes out only at 00E, giving 6 whenever the tail has one, even where
        // the file then fails. Records after the block are never handed over.
        EXPECT_EQ(run.written.size(), c.tail.empty() ? 5u : 6u) << "the last update is written at 00E only";
    }
}

// With the header the caller checked, the parse refuses a file whose own header record says
// otherwise before it hands over any record: the file was replaced after the check.
TEST(RecordParser, HeaderOtherThanTheCheckedOneRefusesTheFile) {
    // What the caller read before the parse: name, extension, both dates and title, matching
    // kHeader's 01, 02, 03, 04 and 06 lines.
    const AbdataCheckedHeader checked{"LAE_APO", "UPD", "20240101", "20231215", "Länder"};
    struct Case {
        const char* name;
        Lines header;
        bool result;
    };
    // Copies kHeader with the line at the given index replaced; index 3 is the 03 date line.
    const auto changed = [](std::size_t line, const std::string& text) {
        Lines header = kHeader;
        header[line] = text;
        return header;
    };
    const std::vector<Case> cases = {
        {"Same", kHeader, true},
        {"AnotherValidDate", changed(3, "0320240115"), false},
        {"AnotherSecondDate", changed(4, "0420240101"), false},
        {"AnotherTitle", changed(6, "06Länder und Gebiete"), false},
        {"AnotherName", changed(1, "01ADR_APO"), false},
        {"AnotherExtension", changed(2, "02GES"), false},
        {"NoHeaderRecord", Lines(kHeader.begin() + 1, kHeader.end()), false},
        {"TitleAfterTheRecords", {"00K", "01LAE_APO", "02UPD", "0320240101", "0420231215", "00I"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lines lines = c.header;
        for (const char* line : {"00I", "01D", "02Deutschland", "00E"}) lines.push_back(line);
        TempDir dir;
        const auto path = testing::writeFixture(dir.path(), "LAE_APO.UPD", lines);
        RecordingSink sink;
        AbdataParseFailure failure;
        // The checked header is passed as the last argument. headerChanged must be set exactly
        // when the file is refused, and then no record reaches the sink, so the comparison happens
        // before the first write.
        const bool result = ParseAbdataFile(AbdataKind::LAE_APO, path, "Länder", testing::dateOf("20240101"), sink,
                                            nullptr, &failure, &checked);
        EXPECT_EQ(result, c.result) << failure.reason;
        EXPECT_EQ(failure.headerChanged, !c.result);
        EXPECT_EQ(sink.written.size(), c.result ? 1u : 0u);
    }
}

// A file cut inside its last insert: the part of the record read is never written, and the file fails.
TEST(RecordParser, FileCutInsideARecordFails) {
    // The first insert is handed over whole. The second stops after its 02 line, before its 07, so
    // it is never written, and the missing 00E fails the file.
    const ParseRun run = parseLines(AbdataKind::ADR_APO, "20240101",
                                    withHeader({"00I", "01A1", "02Dr. Fox", "07D", "00I", "01A2", "02Dr. O'B"}));
    EXPECT_FALSE(run.result);
    ASSERT_EQ(run.written.size(), 1u);
    EXPECT_EQ(run.written[0].records.ADR_APO.BEZEICHNUNG, "Dr. Fox");
}

// A line-less file is refused after reading a bounded part of it, and each byte read is looked at
// for a line end once: the cost grows with the bytes read, not with the square of the line.
TEST(LineReader, OverlongLineAndNulBytesMakeTheFileUnreadable) {
    TempDir dir;
    const auto longFile = dir.path() / "PAC_APO.UPD";
    // 64 << 20 bytes, written as 64 blocks of 1 << 20 'x'. The inner scope closes the ofstream so
    // all bytes are on disk before the reader opens the file.
    constexpr std::uint64_t kFileSize = 64u << 20;
    {
        std::ofstream out(longFile, std::ios::binary);
        out << "00K\r\n";
        const std::string block(1 << 20, 'x');
        for (std::uint64_t i = 0; i < kFileSize >> 20; ++i) out << block;  // 64 MB without a line break
    }
    {
        AbdataLineReader reader(longFile);
        std::string raw;
        ASSERT_TRUE(reader.readRawLine(raw));
        // The second read has to give up after more than kMaxLineLength bytes but fewer than twice
        // that, not after 64 MB. bytesScanned not exceeding bytesRead shows that no byte is
        // searched for a line end twice.
        EXPECT_THROW(reader.readRawLine(raw), AbdataFileError);
        EXPECT_GT(reader.bytesRead(), kMaxLineLength);
        EXPECT_LT(reader.bytesRead(), 2 * static_cast<std::uint64_t>(kMaxLineLength)) << "bounded";
        EXPECT_LE(reader.bytesScanned(), reader.bytesRead()) << "each byte looked at once";
    }

    const auto nulFile = dir.path() / "LAE_APO.UPD";
    // The explicit length keeps the embedded NUL, which a plain C string would cut short. The
    // header line still reads, and the line holding the NUL throws.
    std::ofstream(nulFile, std::ios::binary) << std::string("00K\r\n01LAE\0APO\r\n", 17);
    AbdataLineReader reader(nulFile);
    std::string raw;
    ASSERT_TRUE(reader.readRawLine(raw));
    EXPECT_THROW(reader.readRawLine(raw), AbdataFileError);
}

// A line whose bytes above 0x7F all form UTF-8 sequences was written as UTF-8; Windows-1252 text,
// also text that holds one such pair among other characters, is read as it is.
TEST(LineReader, Utf8TextIsNoWindows1252Text) {
    struct Case {
        const char* bytes;
        bool utf8;
    };
    const std::vector<Case> cases = {
        {"02M\xC3\xBCller & S\xC3\xB6hne GmbH", true},  // "Müller & Söhne GmbH" as UTF-8
        {"\xEF\xBB\xBF" "00K", true},                      // a byte-order mark
        {"02Preis 5 \xE2\x82\xAC", true},                 // the euro sign, three bytes
        {"02Tropfen \xF0\x9F\x92\xA7", true},            // four bytes
        {"02M\xFCller & S\xF6hne GmbH", false},          // the same in Windows-1252
        {"02Gr\xF6\xDF" "e \x84XL\x93 \x96 5 \x80", false},
        {"02\xC3\xBC und \xE4", false},                    // a pair, and a letter that is no sequence
        {"02Ma\xDF", false},                               // a lead byte at the end of the line
        {"02\xC0\xAF", false},                             // an overlong form
        {"02\xED\xA0\x80", false},                         // a surrogate
        {"02\xF4\x90\x80\x80", false},                     // above U+10FFFF
        {"02plain ASCII", false},
    };
    // isUtf8Text is checked on its own first, then inside the reader.
    for (const Case& c : cases) EXPECT_EQ(isUtf8Text(c.bytes), c.utf8) << c.bytes;

    // The reader refuses such a line with its number.
    TempDir dir;
    const auto path = dir.path() / "ADR_APO.UPD";
    std::ofstream(path, std::ios::binary) << "00K\r\n02M\xFCller\r\n02M\xC3\xBCller\r\n";
    AbdataLineReader reader(path);
    FieldView view;
    ASSERT_TRUE(reader.readFieldView(view));
    ASSERT_TRUE(reader.readFieldView(view));
    EXPECT_EQ(view.value, "Müller");
    try {
        reader.readFieldView(view);
        ADD_FAILURE() << "UTF-8 line read";
    } catch (const AbdataEncodingError& e) {
        EXPECT_EQ(e.line(), 3);
    }
}

// Lines are checked eight bytes at a time: a NUL or a byte above 0x7F is found at every position
// of a line, inside a word and in the rest after the last whole word, and a decoded line's views
// never show bytes of the line before.
TEST(LineReader, EveryPositionOfAByteIsSeenAndViewsShowTheLineAsRead) {
    // Line lengths 3 to 19 span partial, one and two whole eight-byte words with every remainder.
    // Each position gets a byte above 0x7F in one copy and a NUL in another, including positions 0
    // and 1 inside the field number.
    TempDir dir;
    for (std::size_t length = 3; length <= 19; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            SCOPED_TRACE("line of " + std::to_string(length) + " bytes, byte " + std::to_string(at));
            std::string line(length, 'x');
            line[0] = '0', line[1] = '2';
            std::string umlaut = line, nul = line;
            umlaut[at] = '\xC4';
            nul[at] = '\0';
            const auto path = dir.path() / "LAE_APO.UPD";
            // The first line has 42 ASCII bytes and one high byte, so its decoded view is longer
            // than any test line. Any of its bytes showing through in the second view would break
            // the comparison with splitFieldLine, and the third line checks the view once more.
            std::ofstream(path, std::ios::binary) << "01" << std::string(40, 'y') << "\xE9\r\n" << umlaut << "\r\n01z\r\n";
            AbdataLineReader reader(path);
            FieldView view;
            ASSERT_TRUE(reader.readFieldView(view));
            EXPECT_EQ(view.value, std::string(40, 'y') + "é");
            ASSERT_TRUE(reader.readFieldView(view));
            const FieldLine expected = splitFieldLine(umlaut);
            EXPECT_EQ(view.field, expected.field);
            EXPECT_EQ(view.value, expected.value);
            ASSERT_TRUE(reader.readFieldView(view));
            EXPECT_EQ(std::string(view.field) + "|" + std::string(view.value), "01|z");

            // The same path is overwritten with only the NUL line, and a fresh reader must throw
            // on its very first line.
            std::ofstream(path, std::ios::binary) << nul << "\r\n";
            AbdataLineReader nulReader(path);
            EXPECT_THROW(nulReader.readFieldView(view), AbdataFileError);
        }
    }
}

TEST(LineReader, LineEndsAndUnterminatedLastLine) {
    // The reader also takes a stream. The input has CR LF, bare LF, an empty CR LF line, a CR
    // before CR LF, and a last line without a line end, so five lines are read and lineNumber()
    // ends at 5.
    std::istringstream in("00K\r\n01A\n\r\n02B\r\r\n03C");
    AbdataLineReader reader(in);
    std::vector<std::string> lines;
    std::string raw;
    while (reader.readRawLine(raw)) lines.push_back(raw);
    // A CR inside a line is data; only the one before LF belongs to the line end.
    EXPECT_EQ(lines, (std::vector<std::string>{"00K", "01A", "", "02B\r", "03C"}));
    EXPECT_EQ(reader.lineNumber(), 5);
}

}  // namespace
}  // namespace tolva::abdata
