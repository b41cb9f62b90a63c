/*
 * Runs the query layer against a live Firebird engine. Each test builds a Query on the fixture's
 * connection and binds parameters by name, by position or as a whole vector of values. It then
 * calls ExecQuery and reads Fields back, checking reported types, WIN1252 and UTF-8 conversion,
 * NULLs, blobs, exact numerics, length limits, rebinding on re-execution, cursor movement and
 * engine errors. SetUp connects and creates ALLTYPES committed, and the query helper enables
 * AutoStartTransaction so each Query starts the connection's transaction itself. Three
 * parameterized suites supply the round-trip, charset and error cases.
 */
#include "DbTestFixture.h"

#include "platform/base/TextEncoding.h"
#include "platform/db/DbError.h"
#include "platform/db/FbClient.h"

#include <functional>

#include "tests/support/TestNames.h"

namespace tolva::db::testing {
namespace {

// One column per value kind the round trips exercise. C_BLOB is a text blob and C_BINARY a subtype
// 0 blob, whose bytes are compared unchanged.
const char* const kAllTypesTable =
    "CREATE TABLE ALLTYPES ("
    " C_VARCHAR VARCHAR(40), C_CHAR CHAR(5), C_DOUBLE DOUBLE PRECISION, C_FLOAT FLOAT,"
    " C_INT INTEGER, C_SMALLINT SMALLINT, C_TIMESTAMP TIMESTAMP, C_BLOB BLOB SUB_TYPE TEXT,"
    " C_TIME TIME, C_DATE DATE, C_BIGINT BIGINT, C_NUMERIC NUMERIC(15,2), C_NUM41 NUMERIC(4,1),"
    " C_BOOL BOOLEAN, C_BINARY BLOB SUB_TYPE 0)";
// Names one parameter per column in declaration order, so Params(i) binds column i; the tests that
// null every parameter by index depend on this.
const char* const kInsertAll =
    "INSERT INTO ALLTYPES VALUES (:C_VARCHAR, :C_CHAR, :C_DOUBLE, :C_FLOAT, :C_INT, :C_SMALLINT, :C_TIMESTAMP,"
    " :C_BLOB, :C_TIME, :C_DATE, :C_BIGINT, :C_NUMERIC, :C_NUM41, :C_BOOL, :C_BINARY)";

class QueryTest : public DbTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up before connect() is called, and the table is created with
        // execCommitted so that Query objects on the connection's own transaction can see it.
        DbTest::SetUp();
        db_ = connect();
        db_->execCommitted(kAllTypesTable);
    }

    // Binds the Query to the connection's database. With AutoStartTransaction set, Prepare and
    // ExecQuery start the transaction themselves; WithoutAutoStartAnInactiveTransactionIsRefused
    // shows that a Query without it is refused.
    std::unique_ptr<Query> query(const std::string& sql)
    {
        auto q = std::make_unique<Query>(db_->database.get());
        q->AutoStartTransaction = true;
        q->SetSQL(sql);
        return q;
    }

    // The connection opened in SetUp. Its reads are the WIN1252 reference used by
    // CharsetRoundTrip.
    std::unique_ptr<Connection> db_;
};

// Types come from the engine's description of the prepared insert. ParamByName ignores case, as
// "c_numeric" shows. NUMERIC columns report the code of the integer that carries them:
// NUMERIC(15,2) the same as C_BIGINT, NUMERIC(4,1) the same as C_SMALLINT. Scale -2 means two
// decimal places.
TEST_F(QueryTest, ParametersReportTheirDescribedSqlTypes)
{
    auto insert = query(kInsertAll);
    const std::vector<std::pair<const char*, int>> expected = {
        {"C_VARCHAR", 448}, {"C_CHAR", 452},  {"C_DOUBLE", 480},  {"C_FLOAT", 482},  {"C_INT", 496},
        {"C_SMALLINT", 500}, {"C_TIMESTAMP", 510}, {"C_BLOB", 520}, {"C_TIME", 560}, {"C_DATE", 570},
        {"C_BIGINT", 580}, {"C_NUMERIC", 580}, {"C_NUM41", 500}, {"C_BOOL", 32764}};
    ASSERT_EQ(insert->ParamCount(), 15);
    for (const auto& [name, type] : expected)
        EXPECT_EQ(insert->ParamByName(name).SqlType(), type) << name;
    EXPECT_EQ(insert->ParamByName("c_numeric").Scale(), -2);
    // Params is zero-based, so index 1 is the second column.
    EXPECT_EQ(insert->Params(1).Name(), "C_CHAR");
}

// One round trip: set binds the value through a chosen setter, asString is the text read back, and
// sqlType is the type the field must report.
struct TypeCase {
    const char* column;
    std::function<void(Param)> set;
    const char* asString;
    int sqlType;
};

class ColumnRoundTrip : public QueryTest, public ::testing::WithParamInterface<TypeCase> {};

// Only the tested column is inserted, so the table holds exactly one row; after one Next the
// cursor must be at Eof.
TEST_P(ColumnRoundTrip, WrittenValueReadsBackWithItsType)
{
    const TypeCase& c = GetParam();
    auto insert = query(std::string("INSERT INTO ALLTYPES (") + c.column + ") VALUES (:V)");
    c.set(insert->ParamByName("V"));
    insert->ExecQuery();
    EXPECT_EQ(insert->RowsAffected(), 1);

    auto select = query(std::string("SELECT ") + c.column + " FROM ALLTYPES");
    select->ExecQuery();
    ASSERT_FALSE(select->Eof());
    const Field field = select->FieldByName(c.column);
    EXPECT_EQ(field.SqlType(), c.sqlType);
    EXPECT_FALSE(field.IsNull());
    EXPECT_EQ(field.AsString(), c.asString);
    select->Next();
    EXPECT_TRUE(select->Eof());
}

// Worked cases: "ab" in CHAR(5) reads back as "ab   ". SetDouble(12.5) into NUMERIC(15,2) reads
// "12.50". "31.01.2024" is read as day.month.year and gives 2024-01-31. The colon before the
// milliseconds in "12:34:56:789" reads back as a dot. 9007199254740993 is 2^53+1, which no double
// holds, so only a path that never passes through a double returns it intact. Test names join the
// column and the expected text.
INSTANTIATE_TEST_SUITE_P(
    Types, ColumnRoundTrip,
    ::testing::Values(
        TypeCase{"C_VARCHAR", [](Param p) { p.SetString("Grüße € ½ 'x'"); }, "Grüße € ½ 'x'", 448},
        TypeCase{"C_VARCHAR", [](Param p) { p.SetString(""); }, "", 448},
        TypeCase{"C_CHAR", [](Param p) { p.SetString("ab"); }, "ab   ", 452},
        TypeCase{"C_DOUBLE", [](Param p) { p.SetDouble(-1234.5625); }, "-1234.5625", 480},
        TypeCase{"C_FLOAT", [](Param p) { p.SetDouble(0.5); }, "0.5", 482},
        TypeCase{"C_INT", [](Param p) { p.SetInteger(-2147483647 - 1); }, "-2147483648", 496},
        TypeCase{"C_INT", [](Param p) { p.SetString("42"); }, "42", 496},
        TypeCase{"C_SMALLINT", [](Param p) { p.SetInteger(32767); }, "32767", 500},
        TypeCase{"C_BIGINT", [](Param p) { p.SetInt64(9007199254740993LL); }, "9007199254740993", 580},
        TypeCase{"C_NUMERIC", [](Param p) { p.SetString("-0.05"); }, "-0.05", 580},
        TypeCase{"C_NUMERIC", [](Param p) { p.SetDouble(12.5); }, "12.50", 580},
        TypeCase{"C_NUMERIC", [](Param p) { p.SetInteger(7); }, "7.00", 580},
        TypeCase{"C_NUM41", [](Param p) { p.SetDouble(-99.9); }, "-99.9", 500},
        TypeCase{"C_DATE", [](Param p) { p.SetDate({2024, 2, 29}); }, "2024-02-29", 570},
        TypeCase{"C_DATE", [](Param p) { p.SetString("31.01.2024"); }, "2024-01-31", 570},
        TypeCase{"C_TIME", [](Param p) { p.SetTime({23, 59, 58, 123}); }, "23:59:58.123", 560},
        TypeCase{"C_TIMESTAMP", [](Param p) { p.SetTimestamp({{1999, 12, 31}, {12, 34, 56, 0}}); },
                 "1999-12-31 12:34:56", 510},
        TypeCase{"C_TIMESTAMP", [](Param p) { p.SetString("2024-01-31 12:34:56:789"); },
                 "2024-01-31 12:34:56.789", 510},
        TypeCase{"C_BOOL", [](Param p) { p.SetBoolean(true); }, "True", 32764},
        TypeCase{"C_BLOB", [](Param p) { p.SetString("Zeile 1\r\nZeile 2 äöü"); }, "Zeile 1\r\nZeile 2 äöü", 520},
        TypeCase{"C_BLOB", [](Param p) { p.SetInteger(5); }, "5", 520}),
    tolva::test::namedBy([](const TypeCase& c) { return std::string(c.column) + " " + c.asString; }));

// Checks getters that convert across kinds. AsInt64 on 1234.56 gives 1234, not a rounded 1235.
// AsInteger on " 99 " ignores the blanks. A timestamp yields both its date and its time. AsInteger
// on a timestamp and an unknown field name both raise DbUsageError.
TEST_F(QueryTest, TypedGettersReadEachKind)
{
    auto insert = query(kInsertAll);
    // Every parameter is set to NULL first, because a parameter left unset makes ExecQuery refuse
    // to run (see UnsetOrUnknownParameterIsRefused).
    for (int i = 0; i < insert->ParamCount(); ++i)
        insert->Params(i).SetNull();
    insert->ParamByName("C_INT").SetInteger(-17);
    insert->ParamByName("C_NUMERIC").SetString("1234.56");
    insert->ParamByName("C_VARCHAR").SetString(" 99 ");
    insert->ParamByName("C_TIMESTAMP").SetTimestamp({{2024, 1, 31}, {8, 0, 1, 250, 7}});
    insert->ExecQuery();

    auto select = query("SELECT * FROM ALLTYPES");
    select->ExecQuery();
    EXPECT_EQ(select->FieldByName("c_int").AsInteger(), -17);
    EXPECT_DOUBLE_EQ(select->FieldByName("C_NUMERIC").AsDouble(), 1234.56);
    EXPECT_EQ(select->FieldByName("C_NUMERIC").AsInt64(), 1234);
    EXPECT_EQ(select->FieldByName("C_VARCHAR").AsInteger(), 99);
    EXPECT_EQ(select->FieldByName("C_TIMESTAMP").AsDate(), (Date{2024, 1, 31}));
    EXPECT_EQ(select->FieldByName("C_TIMESTAMP").AsTime(), (Time{8, 0, 1, 250, 7})) << "tenths of a millisecond are kept";
    EXPECT_THROW(select->FieldByName("C_TIMESTAMP").AsInteger(), DbUsageError);
    EXPECT_THROW(select->FieldByName("NO_SUCH_FIELD"), DbUsageError);
    EXPECT_EQ(select->FieldCount(), 15);
    // Columns() describes each field, including the relation it comes from.
    EXPECT_EQ(select->Columns()[0].relation, "ALLTYPES");
}

// Set with an empty optional binds NULL. A NULL field reads as "" through AsString but as nullopt
// through the Opt getters, so code that must tell NULL from empty text has to use the Opt getters.
TEST_F(QueryTest, NullsAreBoundFromEmptyOptionalsAndReadBackAsNull)
{
    auto insert = query(kInsertAll);
    for (int i = 0; i < insert->ParamCount(); ++i)
        insert->Params(i).Set(std::optional<std::string>());
    EXPECT_TRUE(insert->Params(0).IsNull());
    insert->ExecQuery();

    auto select = query("SELECT * FROM ALLTYPES");
    select->ExecQuery();
    ASSERT_FALSE(select->Eof());
    for (int i = 0; i < select->FieldCount(); ++i) {
        const Field field = select->Fields(i);
        EXPECT_TRUE(field.IsNull()) << field.Name();
        EXPECT_EQ(field.AsString(), "") << field.Name();
        EXPECT_EQ(field.OptString(), std::nullopt) << field.Name();
        EXPECT_EQ(field.OptInt64(), std::nullopt) << field.Name();
    }
    // Counting in SQL confirms the engine stored NULL, which goes beyond the client reporting it.
    auto count = query("SELECT COUNT(*) FROM ALLTYPES WHERE C_INT IS NULL AND C_BLOB IS NULL");
    count->ExecQuery();
    EXPECT_EQ(count->Fields(0).AsInteger(), 1);
}

// 20,000 lines of text span several blob segments. The binary blob cycles through all 256 byte
// values, zero included, and must come back byte for byte, which shows it is not converted between
// character sets.
TEST_F(QueryTest, LongTextBlobAndBinaryBlobRoundTrip)
{
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "Zeile " + std::to_string(i) + " äöüß €\n";  // several segments
    std::string binary;
    for (int i = 0; i < 70000; ++i)
        binary += static_cast<char>(i % 256);

    // Bare "?" markers are numbered from zero by position.
    auto insert = query("INSERT INTO ALLTYPES (C_BLOB, C_BINARY) VALUES (?, ?)");
    insert->Params(0).SetString(text);
    insert->Params(1).SetString(binary);
    insert->ExecQuery();

    auto select = query("SELECT C_BLOB, C_BINARY, CHAR_LENGTH(C_BLOB) FROM ALLTYPES");
    select->ExecQuery();
    EXPECT_EQ(select->Fields(0).AsString(), text);
    EXPECT_EQ(select->Fields(1).AsString(), binary);
    // In WIN1252 each character is one byte, so the converted byte count equals CHAR_LENGTH; each
    // of ä, ö, ü, ß and € counts as one character.
    EXPECT_EQ(select->Fields(2).AsInt64(), static_cast<std::int64_t>(base::utf8ToWin1252(text).size()));
}

class CharsetRoundTrip : public QueryTest, public ::testing::WithParamInterface<const char*> {};

// Runs once per connection charset. The first row is bound through parameters and the second is
// written as literals in the SQL text; only the first row sets C_CHAR. Both rows must read back as
// the same UTF-8 text.
TEST_P(CharsetRoundTrip, UmlautsEuroAndHalfSurviveParamsAndLiterals)
{
    auto connection = connect({"user_name=SYSDBA", std::string("lc_ctype=") + GetParam()});
    const std::string text = "Grüße € ½";
    Query insert(connection->database.get());
    insert.AutoStartTransaction = true;
    insert.SetSQL("INSERT INTO ALLTYPES (C_VARCHAR, C_BLOB, C_CHAR) VALUES (:V, :B, 'Ä€½')");
    insert.ParamByName("V").SetString(text);
    insert.ParamByName("B").SetString(text);
    insert.ExecQuery();
    insert.SetSQL("INSERT INTO ALLTYPES (C_VARCHAR, C_BLOB) VALUES ('Grüße € ½', 'Grüße € ½')");
    insert.ExecQuery();
    connection->transaction->Commit();

    Query select(connection->database.get());
    select.AutoStartTransaction = true;
    select.SetSQL("SELECT C_VARCHAR, C_BLOB, OCTET_LENGTH(C_VARCHAR), C_CHAR FROM ALLTYPES");
    select.ExecQuery();
    // The comma expression advances the row counter and the cursor together at the end of each
    // pass.
    for (int row = 0; row < 2; ++row, select.Next()) {
        ASSERT_FALSE(select.Eof());
        EXPECT_EQ(select.Fields(0).AsString(), text);
        EXPECT_EQ(select.Fields(1).AsString(), text);
        // Stored as Windows-1252: one byte per character, whatever the connection speaks.
        EXPECT_EQ(select.Fields(2).AsInteger(), 9);
    }
    // Read through a WIN1252 connection as well: the bytes in the database are the same.
    EXPECT_EQ(db_->scalar("SELECT FIRST 1 C_CHAR FROM ALLTYPES"), "Ä€½  ");
}

// Tests are named after the lc_ctype value.
INSTANTIATE_TEST_SUITE_P(Connections, CharsetRoundTrip, ::testing::Values("WIN1252", "UTF8"),
                                                        tolva::test::namedBy([](const char* c) { return std::string(c); }));

// A scaled integer reads as the double nearest to its decimal value, as the decimal's own text
// would convert; multiplying by a power of ten below one is a step off for values such as 1.15.
TEST_F(QueryTest, ExactNumericsReadAsTheNearestDouble)
{
    // The decimals go into the SQL as literals so the engine parses them, and the same literals
    // written in C++ give the expected doubles. Comparisons are exact rather than DOUBLE_EQ
    // because the nearest double is required. 922337203685477.5807 is the largest 64-bit signed
    // integer read at scale 4.
    db_->execCommitted("CREATE TABLE SCALED (ID INTEGER, N NUMERIC(15,2), S NUMERIC(4,1), D DECIMAL(9,3),"
                       " L NUMERIC(18,4))");
    struct Case {
        const char* n;
        const char* s;
        const char* d;
        const char* l;
        double nv, sv, dv, lv;
    };
    const Case cases[] = {
        {"1.15", "0.3", "1.005", "0.0001", 1.15, 0.3, 1.005, 0.0001},
        {"-2.35", "-0.7", "-123456.789", "-12345678901234.5678", -2.35, -0.7, -123456.789, -12345678901234.5678},
        {"0.07", "999.9", "0.001", "99999999999999.9999", 0.07, 999.9, 0.001, 99999999999999.9999},
        {"1234.56", "0", "4.35", "922337203685477.5807", 1234.56, 0.0, 4.35, 922337203685477.5807},
    };
    int id = 0;
    for (const Case& c : cases)
        db_->execCommitted("INSERT INTO SCALED VALUES (" + std::to_string(++id) + ", " + c.n + ", " + c.s + ", " +
                           c.d + ", " + c.l + ")");
    auto select = query("SELECT N, S, D, L FROM SCALED ORDER BY ID");
    select->ExecQuery();
    for (const Case& c : cases) {
        ASSERT_FALSE(select->Eof());
        SCOPED_TRACE(c.n);
        EXPECT_EQ(select->Fields(0).AsDouble(), c.nv);
        EXPECT_EQ(select->Fields(1).AsDouble(), c.sv);
        EXPECT_EQ(select->Fields(2).AsDouble(), c.dv);
        EXPECT_EQ(select->Fields(3).AsDouble(), c.lv);
        EXPECT_EQ(select->Fields(0).OptDouble(), std::optional<double>(c.nv));
        select->Next();
    }
}

// CHAR(n) holds n characters whatever the connection speaks; through UTF8 the engine sends four
// bytes a character, the rest filled with blanks.
TEST_F(QueryTest, FixedLengthTextReadsItsDeclaredCharacters)
{
    // W and O use the database's default charset, while U is declared UTF8. The same expected
    // strings are checked through both connection charsets, so padding counts characters, not
    // bytes. For example, 'ä' in CHAR(3) reads "ä  ".
    db_->execCommitted("CREATE TABLE FIXED (ID INTEGER, W CHAR(5), U CHAR(3) CHARACTER SET UTF8, O CHAR(2))");
    db_->execCommitted("INSERT INTO FIXED VALUES (1, 'Ä€½', 'ä', 'x')");
    db_->execCommitted("INSERT INTO FIXED VALUES (2, 'abcde', '€€€', 'yz')");
    for (const char* charset : {"WIN1252", "UTF8"}) {
        SCOPED_TRACE(charset);
        auto connection = connect({"user_name=SYSDBA", std::string("lc_ctype=") + charset});
        Query select(connection->database.get());
        select.AutoStartTransaction = true;
        select.SetSQL("SELECT W, U, O FROM FIXED ORDER BY ID");
        select.ExecQuery();
        EXPECT_EQ(select.Fields(0).AsString(), "Ä€½  ");
        EXPECT_EQ(select.Fields(1).AsString(), "ä  ");
        EXPECT_EQ(select.Fields(2).AsString(), "x ");
        select.Next();
        EXPECT_EQ(select.Fields(0).AsString(), "abcde");
        EXPECT_EQ(select.Fields(1).AsString(), "€€€");
        EXPECT_EQ(select.Fields(2).AsString(), "yz");
    }
}

// Ω has no WIN1252 byte. On the default connection the query layer raises EncodingError for a
// parameter, naming "V" and the charset, and also for a literal in the SQL text. Through UTF8 the
// engine raises DbError instead. A final count of 0 shows none of the three attempts stored a row.
TEST_F(QueryTest, CharacterWin1252CannotHoldIsAnErrorNotAQuestionMark)
{
    auto insert = query("INSERT INTO ALLTYPES (C_VARCHAR) VALUES (:V)");
    insert->ParamByName("V").SetString("Ω");
    try {
        insert->ExecQuery();
        FAIL() << "an unrepresentable character was sent";
    } catch (const base::EncodingError& e) {
        EXPECT_NE(std::string(e.what()).find("\"V\""), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("WIN1252"), std::string::npos) << e.what();
    }
    auto literal = query("INSERT INTO ALLTYPES (C_VARCHAR) VALUES ('Ω')");
    EXPECT_THROW(literal->ExecQuery(), base::EncodingError);

    // Through a UTF8 connection the engine itself refuses to store it in a WIN1252 column.
    auto utf8 = connect({"user_name=SYSDBA", "lc_ctype=UTF8"});
    Query viaUtf8(utf8->database.get());
    viaUtf8.AutoStartTransaction = true;
    viaUtf8.SetSQL("INSERT INTO ALLTYPES (C_VARCHAR) VALUES (:V)");
    viaUtf8.ParamByName("V").SetString("Ω");
    EXPECT_THROW(viaUtf8.ExecQuery(), DbError);
    // Both transactions are committed before counting, so anything either one had stored would be
    // visible to the count.
    utf8->transaction->Commit();
    db_->transaction->Commit();

    EXPECT_EQ(db_->scalar("SELECT COUNT(*) FROM ALLTYPES"), "0");
}

// A text is stored whole or refused before anything is sent: never cut to its column, never
// wrapped by the message's 16-bit length (a key plus 65,536 characters must not arrive as the key).
TEST_F(QueryTest, TextLongerThanItsParameterIsRefusedNotCutOrWrapped)
{
    // In each refused case, room is the byte capacity of parameter V: 8 for VARCHAR(8), and 32765
    // when the text is sent to the integer N. Worked wrap: 8 + 65,536 = 65,544 bytes, whose low 16
    // bits are 8, so a wrapped length would send only the key. The UPDATE case would then match
    // the seeded row.
    db_->execCommitted("CREATE TABLE KEYED (K VARCHAR(8), N INTEGER, T BLOB SUB_TYPE TEXT)");
    db_->execCommitted("INSERT INTO KEYED (K, N) VALUES ('00000001', 1)");
    const std::string key = "00000001";
    struct Case {
        const char* sql;
        std::string text;
        std::size_t room;
    };
    const std::vector<Case> refused = {
        {"INSERT INTO KEYED (K, N) VALUES (:V, 2)", key + std::string(65536, 'X'), 8},
        {"INSERT INTO KEYED (K, N) VALUES (:V, 2)", key + "9", 8},
        {"INSERT INTO KEYED (K, N) VALUES (:V, 2)", "ä" + key, 8},  // 9 bytes in WIN1252
        {"UPDATE KEYED SET N = 3 WHERE K = :V", key + std::string(65536, ' ') + "X", 8},
        {"INSERT INTO KEYED (N, K) VALUES (:V, 'A')", std::string(32766, '1'), 32765},  // no text column
        {"INSERT INTO KEYED (N, K) VALUES (:V, 'A')", std::string(65536 + 2, '1'), 32765},
    };
    for (const Case& c : refused) {
        auto q = query(c.sql);
        q->ParamByName("V").SetString(c.text);
        try {
            q->ExecQuery();
            ADD_FAILURE() << c.sql << " took a text of " << c.text.size() << " bytes";
        } catch (const TextTooLongError& e) {
            EXPECT_EQ(e.index(), 0u);
            EXPECT_EQ(e.room(), c.room) << c.sql;
            EXPECT_NE(std::string(e.what()).find("\"V\""), std::string::npos) << e.what();
        }
        // Each refused case is rolled back. The "1/1" check afterwards shows that no case inserted
        // or updated anything.
        db_->transaction->Rollback();
    }
    EXPECT_EQ(db_->scalar("SELECT COUNT(*) || '/' || MAX(N) FROM KEYED"), "1/1");

    // What fits goes whole: the full room, blanks the engine drops beyond it, a long blob text.
    auto insert = query("INSERT INTO KEYED (K, N, T) VALUES (:K, :N, :T)");
    // Eight characters become eight WIN1252 bytes, exactly filling VARCHAR(8).
    insert->ParamByName("K").SetString("ÄÖÜäöüß€");
    insert->ParamByName("N").SetInteger(4);
    // A blob parameter has no 8-byte room, so the 70,000-byte text goes in whole.
    insert->ParamByName("T").SetString(std::string(70000, 'b'));
    insert->ExecQuery();
    // Eleven bytes exceed the room of 8 but are accepted because the extra bytes are blanks; the
    // value reads back as the bare key.
    insert->ParamByName("K").SetString(key + "   ");
    insert->ParamByName("N").SetInteger(5);
    insert->ExecQuery();
    db_->transaction->Commit();
    EXPECT_EQ(db_->scalar("SELECT K FROM KEYED WHERE N = 4"), "ÄÖÜäöüß€");
    EXPECT_EQ(db_->scalar("SELECT CHAR_LENGTH(T) FROM KEYED WHERE N = 4"), "70000");
    EXPECT_EQ(db_->scalar("SELECT K FROM KEYED WHERE N = 5"), key);
}

// One prepared statement executed again and again: each run must store its own values, whatever
// kind they have and whichever of them are NULL, and a value the message of an earlier run has no
// room or type for must not be cut or reinterpreted (5 into NUMERIC(9,2) is 5.00, not 0.05).
TEST_F(QueryTest, ReexecutedStatementStoresEachRunsValues)
{
    // Each run binds a ParamValue of a different kind. std::monostate binds NULL. A string, Date
    // or Timestamp fills the DATE column, and a Timestamp keeps only its date. An int32 5 becomes
    // 5.00 and a string "7.5" becomes 7.50.
    db_->execCommitted(
        "CREATE TABLE REBIND (SEQ INTEGER, N INTEGER, V VARCHAR(10), D DATE, X NUMERIC(9,2), B BLOB SUB_TYPE TEXT)");
    struct Run {
        ParamValue n, v, d, x, b;
        const char* expected;  // N|V|D|X|B as read back
    };
    const Run runs[] = {
        {std::int32_t{1}, std::string("abc"), Date{2024, 1, 31}, std::int32_t{5}, std::monostate{},
         "1|abc|2024-01-31|5.00|"},
        {std::monostate{}, std::monostate{}, std::monostate{}, std::monostate{}, std::string("blob text"),
         "||||blob text"},
        {std::int64_t{3}, std::string("Größe"), std::string("2024-02-29"), 1.25, std::monostate{},
         "3|Größe|2024-02-29|1.25|"},
        {std::string("4"), std::string("1234567890"), Timestamp{{2024, 3, 1}, {12, 0, 0, 0}}, std::string("7.5"),
         std::string("x"), "4|1234567890|2024-03-01|7.50|x"},
        // Blanks past the column's length are dropped by the engine, as for any text.
        {std::int32_t{5}, std::string("abcdefghij   "), Date{2024, 4, 1}, std::int64_t{-2}, std::monostate{},
         "5|abcdefghij|2024-04-01|-2.00|"},
        {std::int32_t{6}, std::string("ab"), std::monostate{}, std::monostate{}, std::string(""), "6|ab|||"},
    };
    auto insert = query("INSERT INTO REBIND VALUES (:SEQ, :N, :V, :D, :X, :B)");
    int seq = 0;
    for (const Run& r : runs) {
        insert->ParamByName("SEQ").SetInteger(++seq);
        insert->ParamByName("N").SetValue(r.n);
        insert->ParamByName("V").SetValue(r.v);
        insert->ParamByName("D").SetValue(r.d);
        insert->ParamByName("X").SetValue(r.x);
        insert->ParamByName("B").SetValue(r.b);
        insert->ExecQuery();
    }
    // A text the column cannot take fails, and the statement goes on working afterwards.
    insert->ParamByName("SEQ").SetInteger(++seq);
    insert->ParamByName("V").SetString("abcdefghijk");
    // Eleven characters in VARCHAR(10) fail. The parameters keep their last values, so the retry
    // with "z" stores N=6, NULL D and X, and B "" from the sixth run: "6|z|||".
    EXPECT_THROW(insert->ExecQuery(), DbError);
    insert->ParamByName("V").SetString("z");
    insert->ExecQuery();
    db_->transaction->Commit();

    auto select = query("SELECT N, V, D, X, B FROM REBIND ORDER BY SEQ");
    select->ExecQuery();
    std::vector<std::string> rows;
    for (; !select->Eof(); select->Next()) {
        std::string row;
        // NULL and empty text both read as "" through AsString, so run 6's empty B and run 2's
        // NULLs look alike in these rows.
        for (int i = 0; i < 5; ++i) row += (i ? "|" : "") + select->Fields(i).AsString();
        rows.push_back(row);
    }
    std::vector<std::string> expected;
    for (const Run& r : runs) expected.emplace_back(r.expected);
    expected.emplace_back("6|z|||");
    EXPECT_EQ(rows, expected);
}

// Values handed over at once (moved, as a writer of many records does) are stored as given, each
// run its own, and the query reports them as set; a position never set reads as NULL.
TEST_F(QueryTest, ValuesHandedOverInOneCallAreStoredAndReported)
{
    // ParamValues is empty until Prepare describes the statement; after that it holds one NULL per
    // parameter.
    db_->execCommitted("CREATE TABLE HANDOVER (SEQ INTEGER, V VARCHAR(20), N INTEGER)");
    auto insert = query("INSERT INTO HANDOVER VALUES (:SEQ, :V, :N)");
    EXPECT_TRUE(insert->ParamValues().empty());  // not prepared yet: no parameters known
    insert->Prepare();
    EXPECT_EQ(insert->ParamValues(), (std::vector<ParamValue>(3, std::monostate{})));
    const std::vector<std::vector<ParamValue>> runs = {
        {std::int32_t{1}, std::string("plain ascii text"), std::int32_t{7}},
        {std::int32_t{2}, std::string("Größe €"), std::monostate{}},
        {std::int32_t{3}, std::string("ascii again"), std::int32_t{-1}},
        {std::int32_t{4}, std::monostate{}, std::int32_t{0}},
    };
    for (const std::vector<ParamValue>& run : runs) {
        std::vector<ParamValue> values = run;
        // The vector is moved in, and `run` is kept as the copy to compare ParamValues against.
        insert->SetParamValues(std::move(values));
        EXPECT_EQ(insert->ParamValues(), run);
        insert->ExecQuery();
    }
    db_->transaction->Commit();
    auto select = query("SELECT SEQ, V, N FROM HANDOVER ORDER BY SEQ");
    select->ExecQuery();
    std::vector<std::string> rows;
    for (; !select->Eof(); select->Next())
        rows.push_back(select->Fields(0).AsString() + "|" + select->Fields(1).AsString() + "|" +
                       select->Fields(2).AsString());
    EXPECT_EQ(rows, (std::vector<std::string>{"1|plain ascii text|7", "2|Größe €|", "3|ascii again|-1", "4||0"}));
    std::vector<ParamValue> tooMany(4, std::int32_t{1});
    // Four values for three parameters are refused.
    EXPECT_THROW(insert->SetParamValues(std::move(tooMany)), DbUsageError);
}

// Positional setters, as a writer of many records binds: each run stores its own values, also when
// a text is shorter than the one before, follows a NULL or turns into another type.
TEST_F(QueryTest, PositionalSettersStoreEachRunsValues)
{
    // SetParamValue, SetParamText and SetParamNull take a zero-based position. Runs cover a
    // shorter text after a longer one, NULL after text, and an empty string, which stays non-NULL
    // as the "False" in row 5 shows.
    db_->execCommitted("CREATE TABLE POSITIONAL (SEQ INTEGER, V VARCHAR(20), N INTEGER)");
    auto insert = query("INSERT INTO POSITIONAL VALUES (?, ?, ?)");
    struct Run {
        std::optional<std::string> text;
        std::optional<std::int32_t> number;
    };
    const std::vector<Run> runs = {{"Größe € und mehr", 7}, {"kurz", std::nullopt}, {std::nullopt, -1},
                                   {"Ärger", 0},           {"", 5}};
    std::int32_t seq = 0;
    for (const Run& run : runs) {
        insert->SetParamValue(0, ++seq);
        run.text ? insert->SetParamText(1, *run.text) : insert->SetParamNull(1);
        run.number ? insert->SetParamValue(2, *run.number) : insert->SetParamNull(2);
        insert->ExecQuery();
    }
    insert->SetParamValue(0, ++seq);
    // The final run swaps kinds: integer 42 stored in VARCHAR reads "42", and text "17" stored in
    // INTEGER reads 17.
    insert->SetParamValue(1, std::int32_t{42});  // a number where texts went before
    insert->SetParamText(2, "17");               // and a text where numbers went
    insert->ExecQuery();
    db_->transaction->Commit();
    auto select = query("SELECT SEQ, V, N, V IS NULL FROM POSITIONAL ORDER BY SEQ");
    select->ExecQuery();
    std::vector<std::string> rows;
    for (; !select->Eof(); select->Next())
        rows.push_back(select->Fields(0).AsString() + "|" + select->Fields(1).AsString() + "|" +
                       select->Fields(2).AsString() + "|" + select->Fields(3).AsString());
    EXPECT_EQ(rows, (std::vector<std::string>{"1|Größe € und mehr|7|False", "2|kurz||False", "3||-1|True",
                                              "4|Ärger|0|False", "5||5|False", "6|42|17|False"}));
    // Positions outside 0 to 2 are refused, including the negative one.
    EXPECT_THROW(insert->SetParamNull(3), DbUsageError);
    EXPECT_THROW(insert->SetParamText(-1, "x"), DbUsageError);
}

// Dates are encoded without asking the client library: every day of the years 1 to 9999 gives
// the client's own number.
TEST(EngineDate, EveryDayMatchesTheClientLibrary)
{
    // Compares detail::engineDate with the client library's encodeDate for every Gregorian date.
    // Only the first five mismatches are reported individually, but all are counted. February
    // gains one day in a leap year because the bool adds 1.
    Firebird::IUtil* util = detail::fbClient().util;
    const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int mismatches = 0;
    for (int year = 1; year <= 9999; ++year) {
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        for (int month = 1; month <= 12; ++month)
            for (int day = 1; day <= lengths[month - 1] + (month == 2 && leap); ++day) {
                const std::int32_t expected = util->encodeDate(year, month, day);
                if (detail::engineDate({year, month, day}) != expected && ++mismatches <= 5)
                    ADD_FAILURE() << year << "-" << month << "-" << day << ": client " << expected;
            }
    }
    EXPECT_EQ(mismatches, 0);
}

// A new text on the same query is a new statement with parameters of its own.
TEST_F(QueryTest, NewTextOnTheSameQueryTakesItsOwnParameters)
{
    // After SetSQL, the old values of :A and :B do not carry over, so ExecQuery refuses until both
    // are set again. Reading "12.345" into NUMERIC(15,2) gives 12.35.
    auto q = query("INSERT INTO ALLTYPES (C_VARCHAR, C_INT) VALUES (:A, :B)");
    q->ParamByName("A").SetString("erste");
    q->ParamByName("B").SetInteger(1);
    q->ExecQuery();
    q->SetSQL("INSERT INTO ALLTYPES (C_DATE, C_NUMERIC, C_INT) VALUES (:A, :B, 2)");
    EXPECT_THROW(q->ExecQuery(), DbUsageError) << "values of the old text must not carry over";
    q->ParamByName("A").SetDate({2023, 12, 24});
    q->ParamByName("B").SetString("12.345");
    q->ExecQuery();
    db_->transaction->Commit();
    EXPECT_EQ(db_->scalar("SELECT C_VARCHAR FROM ALLTYPES WHERE C_INT = 1"), "erste");
    EXPECT_EQ(db_->scalar("SELECT C_DATE || ' ' || C_NUMERIC FROM ALLTYPES WHERE C_INT = 2"), "2023-12-24 12.35");
}

TEST_F(QueryTest, NamedParameterUsedTwiceIsSetOnce)
{
    // :X and :x are one name but two occurrences, so ParamCount is 2 and a single SetInteger fills
    // both. The row has C_INT 1, so the count is 1.
    db_->execCommitted("INSERT INTO ALLTYPES (C_INT, C_SMALLINT) VALUES (1, 2)");
    auto select = query("SELECT COUNT(*) FROM ALLTYPES WHERE C_INT = :X OR C_SMALLINT = :x + 1");
    select->ParamByName("X").SetInteger(1);
    select->ExecQuery();
    EXPECT_EQ(select->Fields(0).AsInteger(), 1);
    EXPECT_EQ(select->ParamCount(), 2);
}

TEST_F(QueryTest, UnsetOrUnknownParameterIsRefused)
{
    // A parameter left unset is refused, while SetNull counts as set. An unknown name and index 2
    // (with only two parameters) are also refused.
    auto insert = query("INSERT INTO ALLTYPES (C_INT, C_VARCHAR) VALUES (:A, :B)");
    insert->ParamByName("A").SetInteger(1);
    EXPECT_THROW(insert->ExecQuery(), DbUsageError);
    EXPECT_THROW(insert->ParamByName("C"), DbUsageError);
    EXPECT_THROW(insert->Params(2), DbUsageError);
    insert->ParamByName("B").SetNull();
    EXPECT_NO_THROW(insert->ExecQuery());
}

TEST_F(QueryTest, ParamCheckOffPassesColonsToTheEngine)
{
    // The ":V" inside the string literal and the local variable :V both reach the engine
    // unchanged, giving ":V 5".
    const char* block =
        "EXECUTE BLOCK RETURNS (R VARCHAR(20)) AS DECLARE V INTEGER = 5; "
        "BEGIN R = ':V ' || :V; SUSPEND; END";
    auto q = query(block);
    q->SetParamCheck(false);
    EXPECT_EQ(q->ParamCount(), 0);
    q->ExecQuery();
    EXPECT_EQ(q->Fields(0).AsString(), ":V 5");

    // With ParamCheck on the local variable is taken for a parameter, which the engine refuses.
    q->SetParamCheck(true);
    // ParamCount prepares the statement on demand, so the engine's refusal surfaces here as a
    // DbError.
    EXPECT_THROW(q->ParamCount(), DbError);
}

// Statements without "?" are prepared without an input description and statements that cannot
// return values without an output one: every kind that can return values must still give them.
TEST_F(QueryTest, EveryKindOfStatementGivesItsValues)
{
    // A "?" inside a string literal is not a parameter. FieldCount must equal the number of
    // returned values, from none for SAVEPOINT to two for the RETURNING clauses.
    db_->execCommitted("CREATE PROCEDURE P_TWICE (X INTEGER) RETURNS (Y INTEGER) AS BEGIN Y = X * 2; END");
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
        {"INSERT INTO ALLTYPES (C_INT, C_VARCHAR) VALUES (1, 'a?b') RETURNING C_INT, C_VARCHAR", {"1", "a?b"}},
        {"INSERT INTO ALLTYPES (C_INT) VALUES (2)", {}},
        {"UPDATE ALLTYPES SET C_INT = C_INT + 10 WHERE C_INT = 2 RETURNING OLD.C_INT, NEW.C_INT", {"2", "12"}},
        {"UPDATE OR INSERT INTO ALLTYPES (C_INT, C_VARCHAR) VALUES (3, 'x') MATCHING (C_INT) RETURNING C_VARCHAR",
         {"x"}},
        {"DELETE FROM ALLTYPES WHERE C_INT = 3 RETURNING C_VARCHAR", {"x"}},
        {"UPDATE ALLTYPES SET C_VARCHAR = 'no parameter: ?' WHERE C_INT = 1", {}},
        {"EXECUTE PROCEDURE P_TWICE(4)", {"8"}},
        {"EXECUTE BLOCK RETURNS (R INTEGER) AS BEGIN R = 7; SUSPEND; END", {"7"}},
        {"EXECUTE BLOCK AS BEGIN END", {}},
        {"SAVEPOINT S1", {}},
        {"SELECT C_VARCHAR FROM ALLTYPES WHERE C_INT = 1", {"no parameter: ?"}},
    };
    for (const auto& [sql, values] : cases) {
        auto q = query(sql);
        q->ExecQuery();
        EXPECT_EQ(q->ParamCount(), 0) << sql;
        ASSERT_EQ(q->FieldCount(), static_cast<int>(values.size())) << sql;
        for (std::size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ(q->Fields(static_cast<int>(i)).AsString(), values[i]) << sql;
    }
    // With ParamCheck off the engine still counts the bare "?", and leaving it unset is refused.
    auto marker = query("UPDATE ALLTYPES SET C_INT = ? WHERE C_INT = 1");
    marker->SetParamCheck(false);
    EXPECT_EQ(marker->ParamCount(), 1);
    EXPECT_THROW(marker->ExecQuery(), DbUsageError);
}

TEST_F(QueryTest, CursorWalksRowsAndClosesWithItsTransaction)
{
    // Inserts three rows in one statement through a UNION over RDB$DATABASE.
    db_->execCommitted("INSERT INTO ALLTYPES (C_INT) SELECT 1 FROM RDB$DATABASE UNION ALL "
                       "SELECT 2 FROM RDB$DATABASE UNION ALL SELECT 3 FROM RDB$DATABASE");
    auto select = query("SELECT C_INT FROM ALLTYPES ORDER BY C_INT");
    select->ExecQuery();
    std::vector<int> seen;
    for (; !select->Eof(); select->Next())
        seen.push_back(select->Fields(0).AsInteger());
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    // Once Eof is reached there is no current row, so Fields is refused.
    EXPECT_THROW(select->Fields(0), DbUsageError);

    // Without GoToFirstRecordOnExecute, ExecQuery opens the cursor without fetching; Eof is false
    // but no row is current until Next.
    select->GoToFirstRecordOnExecute = false;
    select->ExecQuery();
    EXPECT_FALSE(select->Eof());
    EXPECT_THROW(select->Fields(0), DbUsageError);  // no row fetched yet
    select->Next();
    EXPECT_EQ(select->Fields(0).AsInteger(), 1);
    // Committing the transaction closes the cursor, after which Open is false and Eof is true.
    db_->transaction->Commit();
    EXPECT_FALSE(select->Open());
    EXPECT_TRUE(select->Eof());

    auto empty = query("SELECT C_INT FROM ALLTYPES WHERE C_INT > 10");
    empty->ExecQuery();
    EXPECT_TRUE(empty->Eof());
}

TEST_F(QueryTest, WithoutAutoStartAnInactiveTransactionIsRefused)
{
    // No AutoStartTransaction here: with the connection's transaction inactive, both Prepare and
    // ExecQuery are refused until StartTransaction is called.
    Query q(db_->database.get());
    q.SetSQL("SELECT 1 FROM RDB$DATABASE");
    EXPECT_THROW(q.Prepare(), DbUsageError);
    EXPECT_THROW(q.ExecQuery(), DbUsageError);
    db_->transaction->StartTransaction();
    q.ExecQuery();
    EXPECT_EQ(q.Fields(0).AsInteger(), 1);
}

// sqlCode and gdsCode are the two codes the engine's error must carry for sql.
struct ErrorCase {
    const char* sql;
    int sqlCode;
    std::int64_t gdsCode;
};

class EngineErrors : public QueryTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(EngineErrors, CarrySqlCodeGdsCodeMessageAndSqlText)
{
    // The row 'dup' is seeded so that inserting it again breaks the primary key.
    db_->execCommitted("CREATE TABLE KEYED (K VARCHAR(10) NOT NULL PRIMARY KEY)");
    db_->execCommitted("INSERT INTO KEYED VALUES ('dup')");

    const ErrorCase& c = GetParam();
    auto q = query(c.sql);
    int beforeCalls = 0;
    std::string seenByHook;
    q->BeforeExecute = [&](Query&) { ++beforeCalls; };
    // Because seenByHook is checked inside the catch, OnExecuteError must receive the failing
    // query and the error before the exception reaches the caller.
    q->OnExecuteError = [&](Query& failing, const DbError& error) {
        seenByHook = failing.SQL() + " | " + std::to_string(error.sqlCode());
    };
    try {
        q->ExecQuery();
        FAIL() << "no error for " << c.sql;
    } catch (const DbError& e) {
        EXPECT_EQ(e.sqlCode(), c.sqlCode) << e.what();
        EXPECT_EQ(e.gdsCode(), c.gdsCode) << e.what();
        EXPECT_FALSE(e.engineMessage().empty());
        EXPECT_EQ(e.sql(), c.sql);
        EXPECT_NE(std::string(e.what()).find(c.sql), std::string::npos);
        EXPECT_EQ(seenByHook, std::string(c.sql) + " | " + std::to_string(c.sqlCode));
    }
}

// NO_SUCH_TABLE and SELEKT share a gds code and differ only in SQL code, so both codes are checked
// separately. Test names come from the SQL text.
INSTANTIATE_TEST_SUITE_P(
    Cases, EngineErrors,
    ::testing::Values(ErrorCase{"SELECT * FROM NO_SUCH_TABLE", -204, 335544569},
                      ErrorCase{"SELEKT 1 FROM RDB$DATABASE", -104, 335544569},
                      ErrorCase{"INSERT INTO KEYED VALUES ('dup')", -803, 335544665},
                      ErrorCase{"SELECT 1 / 0 FROM RDB$DATABASE", -802, 335544321},
                      ErrorCase{"SELECT CAST('abc' AS INTEGER) FROM RDB$DATABASE", -413, 335544334}),
    tolva::test::namedByMember(&ErrorCase::sql));

}  // namespace
}  // namespace tolva::db::testing
