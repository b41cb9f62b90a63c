/*
 * Tests the exception log: the timestamp text and the file name built from a DateTime to the
 * millisecond, the file's CRLF lines in a single-byte encoding, the failing statement framed by
 * dash lines for database errors, numbered suffixes when a name is taken, and a thrown
 * runtime_error when the folder cannot take the file.
 */
#include "tarvex/main/ExceptionLog.h"

#include "platform/db/DbError.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tolva::tarvex {
namespace {

std::string bytesOf(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The date's Value holds whole days and the time's Value the fraction of a day, so their sum is
// one point in time; z is milliseconds.
base::DateTime at(int y, int m, int d, int h, int n, int s, int z)
{
    return base::DateTime(base::EncodeDate(y, m, d).Value + base::EncodeTime(h, n, s, z).Value);
}

// A function, not a global: the date layer's epoch constant is set up during static initialisation too.
base::DateTime logTime()
{
    return at(2024, 1, 31, 12, 34, 56, 789);
}
// The dash line written above and below a database error's statement.
const std::string kDashes(58, '-');

TEST(ExceptionLogTest, StampAndFileName)
{
    EXPECT_EQ(exceptionTimeText(logTime()), "2024-01-31 12:34:56:789");
    // The name has a space between date and time, underscores elsewhere, and milliseconds padded
    // to three digits, as 004 in the next case shows.
    EXPECT_EQ(exceptionLogFileName(logTime()), "Tarvex_Exception_2024_01_31 12_34_56_789.err");
    const base::DateTime early = at(2024, 3, 5, 1, 2, 3, 4);
    EXPECT_EQ(exceptionLogFileName(early), "Tarvex_Exception_2024_03_05 01_02_03_004.err");
}

TEST(ExceptionLogTest, PlainExceptionHasThreeLines)
{
    test::TempDir dir;
    const auto file = writeExceptionLog(dir.path(), logTime(), std::runtime_error("Datei fehlt: Größe"));
    EXPECT_EQ(file, dir.file("Tarvex_Exception_2024_01_31 12_34_56_789.err"));
    // Größe is written as single bytes F6 and DF, not as UTF-8.
    EXPECT_EQ(bytesOf(file), "Exception occurred : 2024-01-31 12:34:56:789\r\nruntime_error\r\n"
                             "Datei fehlt: Gr\xF6\xDF" "e\r\n");
}

TEST(ExceptionLogTest, DatabaseErrorCarriesTheFailingStatement)
{
    test::TempDir dir;
    const db::DbError error("Column unknown\nNO_SUCH", -206, {335544569}, "SELECT NO_SUCH\nFROM SYS_VERSION_701");
    const auto file = writeExceptionLog(dir.path(), logTime(), error);
    // Newlines inside the message and the statement each become CRLF.
    EXPECT_EQ(bytesOf(file), "Exception occurred : 2024-01-31 12:34:56:789\r\nDbError\r\nColumn unknown\r\nNO_SUCH\r\n" +
                                 kDashes + "\r\nSELECT NO_SUCH\r\nFROM SYS_VERSION_701\r\n" + kDashes + "\r\n");
}

TEST(ExceptionLogTest, TwoLogsInOneMillisecondKeepBoth)
{
    test::TempDir dir;
    const auto first = writeExceptionLog(dir.path(), logTime(), std::runtime_error("first"));
    const auto second = writeExceptionLog(dir.path(), logTime(), std::runtime_error("second"));
    const auto third = writeExceptionLog(dir.path(), logTime(), std::runtime_error("third"));
    // The first file keeps the plain name, and later ones in the same millisecond count up from
    // _2.
    EXPECT_EQ(second.filename(), "Tarvex_Exception_2024_01_31 12_34_56_789_2.err");
    EXPECT_EQ(third.filename(), "Tarvex_Exception_2024_01_31 12_34_56_789_3.err");
    EXPECT_NE(bytesOf(first).find("first"), std::string::npos);
    EXPECT_NE(bytesOf(second).find("second"), std::string::npos);
}

TEST(ExceptionLogTest, FolderThatCannotTakeTheLogThrows)
{
    EXPECT_THROW(writeExceptionLog("/no/such/folder", logTime(), std::runtime_error("x")), std::runtime_error);
}

}  // namespace
}  // namespace tolva::tarvex
