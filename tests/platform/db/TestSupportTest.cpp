#include "DbTestFixture.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace tolva::db::testing {
namespace {

TEST(TempDir, IsUniqueAndRemovedWithItsContent)
{
    std::filesystem::path kept;
    {
        test::TempDir a;
        test::TempDir b;
        EXPECT_NE(a.path(), b.path());
        EXPECT_EQ(a.path().parent_path(), std::filesystem::temp_directory_path());
        std::filesystem::create_directories(a.file("sub"));
        std::ofstream(a.file("sub/x.txt")) << "x";
        kept = a.path();
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(TestDatabase, FailureCarriesTheToolsOutput)
{
    test::TempDir dir;
    const auto path = dir.file("twice.fdb");
    test::createEmptyDatabase(path);
    try {
        test::createEmptyDatabase(path);
        FAIL() << "a database was created over an existing file";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("twice.fdb"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("exists"), std::string::npos) << e.what();
    }
}

TEST(TestDatabase, SchemaDatabaseHasTheReferenceTables)
{
    test::TempDir dir;
    const auto path = dir.file("schema.fdb");
    test::createDatabaseFromSchema(path);
    Connection connection(path.string(), {"user_name=SYSDBA", "lc_ctype=WIN1252"});
    EXPECT_EQ(connection.scalar("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'SYS_VERSION_701'"),
              "1");
    EXPECT_EQ(connection.scalar("SELECT TRIM(RDB$CHARACTER_SET_NAME) FROM RDB$DATABASE"), "WIN1252");
}

// The isql child used to change its environment between fork and exec; with another thread inside
// setenv at the moment of the fork, the child inherited a held lock and never started.
TEST(TestDatabase, IsqlChildStartsWhileAnotherThreadChangesTheEnvironment)
{
    test::TempDir dir;
    ::setenv("TOLVA_TEST_ENV_CHURN", "a", 1);
    std::atomic<bool> stop{false};
    // Only an existing variable is changed, so the environment array itself is never moved.
    std::thread churn([&] {
        for (bool flip = false; !stop.load(); flip = !flip)
            ::setenv("TOLVA_TEST_ENV_CHURN", flip ? "a" : "b", 1);
    });
    const auto path = dir.file("churn.fdb");
    EXPECT_NO_THROW(test::createEmptyDatabase(path));
    for (int i = 0; i < 8; ++i)
        EXPECT_NO_THROW(test::runIsql(path, "SELECT 1 FROM RDB$DATABASE;"));
    stop = true;
    churn.join();
    ::unsetenv("TOLVA_TEST_ENV_CHURN");

    // The child still logs in as SYSDBA, also when the parent's ISC_USER names someone else.
    const char* saved = std::getenv("ISC_USER");
    const std::string before = saved ? saved : "";
    ::setenv("ISC_USER", "NOBODY", 1);
    EXPECT_NO_THROW(test::runIsql(path, "CREATE TABLE MADE_BY (U VARCHAR(31));\n"
                                        "INSERT INTO MADE_BY VALUES (CURRENT_USER);\nCOMMIT;"));
    if (saved)
        ::setenv("ISC_USER", before.c_str(), 1);
    else
        ::unsetenv("ISC_USER");
    Connection connection(path.string(), {"user_name=SYSDBA", "lc_ctype=WIN1252"});
    EXPECT_EQ(connection.scalar("SELECT TRIM(U) FROM MADE_BY"), "SYSDBA");
}

}  // namespace
}  // namespace tolva::db::testing
