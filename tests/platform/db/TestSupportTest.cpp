#include "DbTestFixture.h"

#include <fstream>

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

}  // namespace
}  // namespace tolva::db::testing
