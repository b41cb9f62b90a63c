// A query row written as caption/value lines: the per-column rules on a table of single columns,
// the marker fragments, and a whole row read from an embedded database.
#include <gtest/gtest.h>

#include "common/constants/FieldNames.h"
#include "common/constants/MessageConstants.h"
#include "common/patient/RecordingRichText.h"
#include "common/patient/RtfWriters.h"
#include "TextRunPrint.h"
#include "platform/memtable/MemTable.h"
#include "tests/platform/db/DbTestFixture.h"

namespace tolva::patient {
namespace {

using db::sqltype::Short;

// Builds an Arial format with the given bold, colour, size and vertical alignment; the two flags
// after bold are always false.
CharFormat arial(bool bold, TColor color, int size, VerticalAlign align = VerticalAlign::Normal) {
    return CharFormat{"Arial", bold, false, false, color, size, align};
}

// The runs of one paragraph.
std::vector<TextRun> paragraphRuns(const RecordingRichText& doc, int paragraph) {
    // The run length is counted in characters, not bytes: UTF-8 continuation bytes (10xxxxxx) are
    // skipped. For example, "Größe: 180 cm" is 15 bytes but 13 characters.
    const std::string text = doc.Paragraphs().at(static_cast<std::size_t>(paragraph));
    int length = 0;
    for (unsigned char c : text) length += (c & 0xC0) != 0x80;
    return doc.Runs(doc.LineIndex(paragraph), length);
}

// Makes a non-NULL integer column whose Text is the unscaled number. The scale is applied by the
// writer, so 185 with scale -2 is written as 1,85.
ColumnValue integer(std::string name, std::int64_t value, int scale = 0, int type = Short) {
    ColumnValue c;
    c.Name = std::move(name);
    c.SqlType = type;
    c.Scale = scale;
    c.IsNull = false;
    c.Integer = value;
    c.Text = std::to_string(value);
    return c;
}

// Starts field names and message constants for every test, and uses a country look-up that knows
// only id 4. TearDown clears the look-up and both marker fragments, so later tests start without
// them.
class AddDataRecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        constants::StartFieldNames();
        constants::StartMessageConstants();
        SetCountryLookup([](std::int64_t id) -> std::optional<std::string> {
            if (id == 4) return "Österreich";
            return std::nullopt;
        });
    }
    void TearDown() override {
        SetCountryLookup(nullptr);
        constants::Globals().SquareMetreRTF.clear();
        constants::Globals().CubicMillimetreRTF.clear();
    }

    // Paragraphs written for one row (no final blank line).
    std::vector<std::string> write(const std::vector<ColumnValue>& row, int* lines = nullptr,
                                   std::string_view breakText = {}, int breakCount = 0) {
        // Starts at -1 so a call that never sets the count is noticed.
        int written = -1;
        // Writes from column 0 with no closing line, no lines before and no hidden columns.
        AddDataRecord(doc_, row, 0, false, written, 0, {}, breakText, breakCount);
        if (lines) *lines = written;
        return doc_.Paragraphs();
    }

    RecordingRichText doc_;
};

TEST_F(AddDataRecordTest, IntegerRulesOneColumnAtATime) {
    struct Case {
        ColumnValue column;
        const char* line;  // nullptr: nothing written for the column
    };
    // Zero or -1 means no value for most columns, and a code outside a column's table is written
    // as the plain number. Scale -2 turns 150 into 1,5 and 4 into 0,04. DIABETIS 0 writes nothing,
    // while STUDIE 0 and 2 both write nein.
    const std::vector<Case> cases = {
        {integer("GROESSE", 0), nullptr},
        {integer("GROESSE", 180), "Größe: 180 cm"},
        {integer("GEWICHT", 72, 0, db::sqltype::Long), "Gewicht: 72 kg"},
        {integer("KOF", 185, -2, db::sqltype::Long), "Körperoberfläche: 1,85 "},
        {integer("KOF", 150, -2, db::sqltype::Long), "Körperoberfläche: 1,5 "},
        {integer("KOF", 0, -2, db::sqltype::Long), nullptr},
        {integer("KOF", 4, -2, db::sqltype::Long), "Körperoberfläche: 0,04 "},  // not zero although below 1
        {integer("OESTROGENREZEPTOR", -1), nullptr},
        {integer("OESTROGENREZEPTOR", 2), "Östrogenrezeptor: nein"},
        {integer("PROGESTERONREZEPTOR", 1), "Progesteronrezeptor: ja"},
        {integer("PROGESTERONREZEPTOR", 3), "Progesteronrezeptor: 3"},  // beyond the table: the number
        {integer("REZEPTORSTATUS", 3), "Rezeptorstatus: 3: negativ"},
        {integer("REZEPTORSTATUS", 4), "Rezeptorstatus: 4"},
        {integer("GRAD_G_WERT", -1), nullptr},
        {integer("GRAD_G_WERT", 0), "Grad (G) - Wert: 0"},
        {integer("LEUKOZYTEN", 3), "Leukozyten [1/mm³]: Grad 2 ( 2.000 - 2.900 )"},
        {integer("LEUKOZYTEN", 0), nullptr},
        {integer("LEUKOZYTEN", 6), "Leukozyten [1/mm³]: 6"},
        {integer("THROMBOZYTEN", -2), "Thrombozyten [1/mm³]: -2"},
        {integer("HAUT", 1), "Haut: Grad 0 ( keine )"},
        {integer("KARNOFSKY_INDEX_WHO", 5), "Karnofsky-Index (WHO): Grad 4 ( Völlig pflegebedürftig und bettlägerig )"},
        {integer("KARNOFSKYINDEX", 0), "Karnofskyindex: 010% = Moribund"},
        {integer("KARNOFSKYINDEX", 10), "Karnofskyindex: 10"},
        {integer("GESCHLECHT", 1), "Geschlecht: männlich"},
        {integer("GESCHLECHT", 3), "Geschlecht: 3"},
        {integer("NICHT_SPEZIFIZIERT", 1), "Erkrankungstyp wurde nicht spezifiert"},
        {integer("NICHT_SPEZIFIZIERT", 0), nullptr},
        {integer("DIABETIS", 0), nullptr},
        {integer("DIABETIS", 1), "Diabetes: ja"},
        {integer("PRIVAT", 2), nullptr},
        {integer("STUDIE", 0), "Studie: nein"},
        {integer("STUDIE", 2), "Studie: nein"},
        {integer("REZIDIV", 1), "Rezidiv: ja"},
        {integer("ZYKLEN", 4), "Zyklen: 4"},
        {integer("ZYKLEN", 25, -1, db::sqltype::Long), "Zyklen: 2,5"},
        {integer("LAND", -1), nullptr},
        {integer("LAND", 4), "Land: Österreich"},
        {integer("LAND", 9), nullptr},  // not in the look-up
        {integer("groesse", 180), "Größe: 180"},  // the rules compare names exactly; the caption does not
        {integer("DOBREAK_1", 1), nullptr},  // without a break text
        {integer("UNBEKANNT", 5, 0, db::sqltype::Int64), "WERT: 5"},
    };
    // Each case starts from a cleared document. A case writes either its line with a count of 1,
    // or the no-data line with a count of 0; both follow the leading empty paragraph.
    for (const Case& c : cases) {
        doc_.Clear();
        int lines = -1;
        const auto paragraphs = write({c.column}, &lines);
        const std::string what = c.column.Name + " " + c.column.Text;
        if (c.line) {
            EXPECT_EQ(paragraphs, (std::vector<std::string>{"", c.line})) << what;
            EXPECT_EQ(lines, 1) << what;
        } else {
            EXPECT_EQ(paragraphs, (std::vector<std::string>{"", kNoDataText})) << what;
            EXPECT_EQ(lines, 0) << what;
        }
    }
}

// The caption is plain black and the value bold black, both Arial 10. A line without a value is
// one plain run.
TEST_F(AddDataRecordTest, ValueLinesHaveABlackLabelAndABoldValue) {
    write({integer("GROESSE", 180)});
    EXPECT_EQ(paragraphRuns(doc_, 1), (std::vector<TextRun>{{"Größe: ", arial(false, kBlack, 10)},
                                                            {"180 cm", arial(true, kBlack, 10)}}));
    doc_.Clear();
    write({integer("NICHT_SPEZIFIZIERT", 1)});
    EXPECT_EQ(paragraphRuns(doc_, 1),
              (std::vector<TextRun>{{"Erkrankungstyp wurde nicht spezifiert", arial(false, kBlack, 10)}}));
}

TEST_F(AddDataRecordTest, BreakColumnsDrawARuleOnlyForOneWithABreakText) {
    int lines = -1;
    const std::vector<ColumnValue> row = {integer("DOBREAK_A", 1), integer("DOBREAKX", 0), integer("ZYKLEN", 2)};
    // A break column with value 1 and break text "-" writes nine dashes for a count of 10.
    // DOBREAKX with 0 writes nothing, and the count of 2 includes the rule line.
    EXPECT_EQ(write(row, &lines, "-", 10), (std::vector<std::string>{"", "---------", "Zyklen: 2"}));
    EXPECT_EQ(lines, 2);
    doc_.Clear();
    // With a break count of 0, the break column writes nothing, so the row gets the no-data line.
    EXPECT_EQ(write({integer("DOBREAK_A", 1)}, &lines, "-", 0), (std::vector<std::string>{"", kNoDataText}));
}

TEST_F(AddDataRecordTest, MarkerFragmentsReplaceTheUnitInTheCaption) {
    // The RTF fragment stands in for the unit in the caption: the paragraph text reads mm3, and
    // its digit becomes a superscript run. The fragment's font, size and bold are dropped for the
    // label's own format.
    constants::Globals().CubicMillimetreRTF = R"({\rtf1\ansi{\fonttbl{\f0 Symbol;}}\f0\fs40\b m\super 3\nosupersub})";
    write({integer("LEUKOZYTEN", 3)});
    EXPECT_EQ(doc_.Paragraphs().at(1), "Leukozyten [1/mm3]: Grad 2 ( 2.000 - 2.900 )");
    // The fragment takes the label's attributes and keeps its raised digit; the value has no
    // marker and is written in one piece.
    EXPECT_EQ(paragraphRuns(doc_, 1),
              (std::vector<TextRun>{{"Leukozyten [1/mm", arial(false, kBlack, 10)},
                                    {"3", arial(false, kBlack, 10, VerticalAlign::Superscript)},
                                    {"]: ", arial(false, kBlack, 10)},
                                    {"Grad 2 ( 2.000 - 2.900 )", arial(true, kBlack, 10)}}));

    // A caption without the marker is written in one piece even when a fragment is given.
    doc_.Clear();
    // HAEMOGLOBIN's caption has no mm³ marker, so it is written unchanged.
    write({integer("HAEMOGLOBIN", 2)});
    EXPECT_EQ(doc_.Paragraphs().at(1), "Hämoglobin [g/dl]: Grad 1 ( 9,5 - 10,9 )");

    // Without a fragment the unit stays as text.
    constants::Globals().CubicMillimetreRTF.clear();
    doc_.Clear();
    // With the fragment cleared, the caption keeps mm³ as plain text.
    write({integer("GRANULOZYTEN", 2)});
    EXPECT_EQ(doc_.Paragraphs().at(1), "Granulozyten [1/mm³]: Grad 1 ( 1.500 - 1.900 )");
}

TEST_F(AddDataRecordTest, HiddenColumnsLinesBeforeAndTheClosingLine) {
    const std::vector<ColumnValue> row = {integer("GROESSE", 180), integer("GEWICHT", 70)};
    int lines = -1;
    // Column 0 is hidden, so only GEWICHT is written, and the true flag adds the closing empty
    // paragraph.
    AddDataRecord(doc_, row, 0, true, lines, 0, {0}, "", 0);
    EXPECT_EQ(doc_.Paragraphs(), (std::vector<std::string>{"", "Gewicht: 70 kg", ""}));
    EXPECT_EQ(lines, 1);

    // Lines written, but no more than LinesBefore: the no-data line follows them.
    doc_.Clear();
    // Starting at column 1 skips GROESSE. Lines before is 1 here.
    AddDataRecord(doc_, row, 1, false, lines, 1, {}, "", 0);
    EXPECT_EQ(doc_.Paragraphs(), (std::vector<std::string>{"", "Gewicht: 70 kg", kNoDataText}));
}

TEST_F(AddDataRecordTest, CountryLookUpOnATableLeavesItsCursorAlone) {
    mem::MemTable countries("Laender");
    countries.AddFieldDef("ID", mem::FieldType::LargeInt);
    countries.AddFieldDef("BEZEICHNUNG", mem::FieldType::String, 40);
    countries.Open();
    // Three countries with ids 1, 4 and 7, in a table whose cursor is then placed on the first
    // row.
    for (const auto& [id, name] : std::vector<std::pair<int, const char*>>{{1, "Deutschland"}, {4, "Österreich"}, {7, "Schweiz"}}) {
        countries.Append();
        countries.FieldByName("ID").SetAsInteger(id);
        countries.FieldByName("BEZEICHNUNG").SetAsString(name);
        countries.Post();
    }
    countries.First();
    SetCountryLookup(CountryLookupOf(countries));

    // LAND 7 is found in the table and LAND 3 is not, so only Schweiz is written; the look-up must
    // not move the table's cursor.
    EXPECT_EQ(write({integer("LAND", 7), integer("LAND", 3)}), (std::vector<std::string>{"", "Land: Schweiz"}));
    EXPECT_EQ(countries.RecNo(), 1) << "a grid on the table keeps its row";
}

class AddDataRecordDbTest : public db::testing::DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        constants::StartFieldNames();
        constants::StartMessageConstants();
        SetCountryLookup([](std::int64_t id) -> std::optional<std::string> {
            return id == 4 ? std::optional<std::string>("Österreich") : std::nullopt;
        });
        connection_ = connect();
    }
    void TearDown() override { SetCountryLookup(nullptr); }

    // Opens the query on its first row.
    std::unique_ptr<db::Query> open(const std::string& sql) {
        auto q = std::make_unique<db::Query>(connection_->database.get());
        q->AutoStartTransaction = true;
        q->SetSQL(sql);
        q->ExecQuery();
        return q;
    }

    std::unique_ptr<db::testing::Connection> connection_;
};

// One row covering many column types. It includes zero values (GEWICHT, STUDIE, DIABETIS), a break
// column, a NULL and a blank text, a blob, a timestamp, a time and floating-point columns.
const char* const kPatientRow =
    "SELECT CAST(7 AS INTEGER) AS ID, CAST('Muster' AS VARCHAR(20)) AS NAME, DATE '2024-03-05' AS GEBURTSDATUM,"
    " CAST(180 AS SMALLINT) AS GROESSE, CAST(0 AS INTEGER) AS GEWICHT, CAST(1.85 AS NUMERIC(5,2)) AS KOF,"
    " CAST(0 AS SMALLINT) AS STUDIE, CAST(0 AS SMALLINT) AS DIABETIS, CAST(3 AS SMALLINT) AS LEUKOZYTEN,"
    " CAST(1 AS SMALLINT) AS GESCHLECHT, CAST(1 AS SMALLINT) AS NICHT_SPEZIFIZIERT,"
    " CAST(70.5 AS DOUBLE PRECISION) AS AIBW, CAST('erste Zeile' AS VARCHAR(40)) AS BEMERKUNG,"
    " CAST('R-1' AS CHAR(6)) AS REZEPTNUMMER, CAST('a' AS VARCHAR(5)) AS XYZ, CAST(4 AS INTEGER) AS LAND,"
    " CAST(12 AS SMALLINT) AS KARNOFSKYINDEX, CAST('Befund' AS BLOB SUB_TYPE TEXT) AS DIAGNOSE,"
    " CAST('Station 1' AS VARCHAR(20)) AS BEZEICHNUNG, CAST(1 AS SMALLINT) AS DOBREAK1,"
    " TIMESTAMP '2024-03-05 14:30:00' AS LETZTE_VISITE, CAST(NULL AS VARCHAR(5)) AS ORT,"
    " CAST('   ' AS VARCHAR(5)) AS STRASSE, TIME '14:30:00' AS UHRZEIT, CAST(2.5 AS FLOAT) AS ZYKLEN"
    " FROM RDB$DATABASE";

TEST_F(AddDataRecordDbTest, WritesEveryColumnOfTheCurrentRowByItsRule) {
    auto q = open(kPatientRow);
    RecordingRichText doc;
    int lines = -1;
    // Starting at column 1 skips ID. The closing line is on, and break text "-" with count 10
    // draws the nine-dash rule.
    AddDataRecord(doc, *q, 1, true, lines, 0, {}, "-", 10);

    // ID and the columns with a zero, NULL or blank value leave no line, except STUDIE, which
    // writes nein. AIBW, DIAGNOSE and ZYKLEN leave no line either. Unknown columns such as XYZ and
    // UHRZEIT are written as WERT, the timestamp shows only its date, and Bemerkung gets an empty
    // line before it with its text on the line after.
    const std::vector<std::string> expected = {
        "",
        "Name: Muster",
        "Geburtsdatum: 05.03.2024",
        "Größe: 180 cm",
        "Körperoberfläche: 1,85 ",
        "Studie: nein",
        "Leukozyten [1/mm³]: Grad 2 ( 2.000 - 2.900 )",
        "Geschlecht: männlich",
        "Erkrankungstyp wurde nicht spezifiert",
        "",
        "Bemerkung: ",
        "erste Zeile",
        "Rezept-Nummer: R-1",
        "WERT: a",
        "Land: Österreich",
        "Karnofskyindex: 12",
        "Bezeichnung: Station 1",
        "---------",
        "Letzte Visite: 05.03.2024",
        "WERT: 14:30:00",
        "",
    };
    EXPECT_EQ(doc.Paragraphs(), expected);
    EXPECT_EQ(lines, 17);

    // The birth-date caption is teal, the remark caption is bold and stands alone, Bezeichnung is
    // written at size 11, and the rule is plain.
    EXPECT_EQ(paragraphRuns(doc, 2), (std::vector<TextRun>{{"Geburtsdatum: ", arial(false, kTeal, 10)},
                                                           {"05.03.2024", arial(true, kBlack, 10)}}));
    EXPECT_EQ(paragraphRuns(doc, 10), (std::vector<TextRun>{{"Bemerkung: ", arial(true, kBlack, 10)}}));
    EXPECT_EQ(paragraphRuns(doc, 11), (std::vector<TextRun>{{"erste Zeile", arial(false, kBlack, 10)}}));
    EXPECT_EQ(paragraphRuns(doc, 16), (std::vector<TextRun>{{"Bezeichnung: ", arial(false, kBlack, 11)},
                                                            {"Station 1", arial(true, kBlack, 11)}}));
    EXPECT_EQ(paragraphRuns(doc, 17), (std::vector<TextRun>{{"---------", arial(false, kBlack, 10)}}));
}

TEST_F(AddDataRecordDbTest, ARowWithNothingToShowGetsTheNoDataLine) {
    RecordingRichText doc;
    int lines = -1;
    {
        // The query sits in an inner scope, so it is closed before kPatientRow is opened. None of
        // its five values writes a line: a NULL, blanks, an empty CHAR, a NULL date and DIABETIS
        // 0.
        auto q = open(
            "SELECT CAST(NULL AS INTEGER) AS GROESSE, CAST('  ' AS VARCHAR(10)) AS NAME, CAST('' AS CHAR(3)) AS ORT,"
            " CAST(NULL AS DATE) AS DATUM, CAST(0 AS SMALLINT) AS DIABETIS FROM RDB$DATABASE");
        AddDataRecord(doc, *q, 0, true, lines, 0, {}, "", 0);
    }
    EXPECT_EQ(doc.Paragraphs(), (std::vector<std::string>{"", kNoDataText, ""}));
    EXPECT_EQ(lines, 0);
    EXPECT_EQ(paragraphRuns(doc, 1), (std::vector<TextRun>{{kNoDataText, arial(false, kBlack, 10)}}));

    // A first column beyond the last writes only the no-data line, after what is there.
    auto q = open(kPatientRow);
    // A first column equal to FieldCount leaves no column to write, so only the no-data line is
    // added after the existing paragraphs, with no closing line.
    AddDataRecord(doc, *q, q->FieldCount(), false, lines, 0, {}, "", 0);
    EXPECT_EQ(doc.Paragraphs(), (std::vector<std::string>{"", kNoDataText, "", kNoDataText}));
}

}  // namespace
}  // namespace tolva::patient
