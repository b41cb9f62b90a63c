/*
 * Checks that maskSqlPasswords replaces the quoted literal after the whole word PASSWORD, in any
 * letter case, with five asterisks and leaves every other byte as it was. A literal that is never
 * closed is masked and everything after it is dropped.
 */
#include "common/diagnostics/SqlMasking.h"

#include <gtest/gtest.h>

#include <string>

namespace tolva::diagnostics {
namespace {

TEST(SqlMaskingTest, LiteralAfterTheWordPasswordIsMasked)
{
    struct Case {
        const char* text;
        const char* masked;
    };
    // A doubled quote stays inside the literal, so 'ends in a pair''' closes only at its last
    // quote. The keyword may be followed by any whitespace, even CR LF and tab, or none. Words
    // that merely contain PASSWORD, or a PASSWORD with no literal right after it, are left alone.
    const Case cases[] = {
        {"CREATE USER X PASSWORD 'abc'", "CREATE USER X PASSWORD '*****'"},
        {"alter user bob password 'it''s secret' firstname 'B';", "alter user bob password '*****' firstname 'B';"},
        {"ALTER USER B PaSsWoRd\r\n\t 'x' ;", "ALTER USER B PaSsWoRd\r\n\t '*****' ;"},
        {"CREATE USER X PASSWORD'abc'", "CREATE USER X PASSWORD'*****'"},
        {"CREATE USER X PASSWORD ''", "CREATE USER X PASSWORD '*****'"},
        {"PASSWORD 'a' AND PASSWORD 'b''' X", "PASSWORD '*****' AND PASSWORD '*****' X"},
        {"SQL: CREATE USER X PASSWORD 'unclosed; COMMIT; SELECT 1", "SQL: CREATE USER X PASSWORD '*****'"},
        {"CREATE USER X PASSWORD 'ends in a pair'''", "CREATE USER X PASSWORD '*****'"},
        // Not the keyword, or no literal after it: unchanged.
        {"UPDATE T SET OLD_PASSWORD 'a'", "UPDATE T SET OLD_PASSWORD 'a'"},
        {"SELECT PASSWORDS 'a'", "SELECT PASSWORDS 'a'"},
        {"SELECT PASSWORD FROM T WHERE X = 'a'", "SELECT PASSWORD FROM T WHERE X = 'a'"},
        {"PASSWORD", "PASSWORD"},
        {"PASSWORD   ", "PASSWORD   "},
        {"", ""},
        {"Müller PASSWORD 'Kennwört' ß", "Müller PASSWORD '*****' ß"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(maskSqlPasswords(c.text), c.masked);
    }
}

// A literal of any length, closed or not, is masked without exhausting the stack.
TEST(SqlMaskingTest, HugeLiteralsAreMasked)
{
    const std::string secret(200000, 'a');
    EXPECT_EQ(maskSqlPasswords("CREATE USER X PASSWORD '" + secret + "' FIRSTNAME 'F'"),
              "CREATE USER X PASSWORD '*****' FIRSTNAME 'F'");
    // After the secret, the two quotes are one escaped quote, so the literal never closes and the
    // semicolon, line feed and 200,000 x bytes are all dropped.
    EXPECT_EQ(maskSqlPasswords("ALTER USER X PASSWORD '" + secret + "'';\n" + std::string(200000, 'x')),
              "ALTER USER X PASSWORD '*****'");
    const std::string pairs(200000, '\'');  // 100,000 doubled quotes, then the closing one
    EXPECT_EQ(maskSqlPasswords("PASSWORD '" + pairs + "' X"), "PASSWORD '*****' X");
}

}  // namespace
}  // namespace tolva::diagnostics
