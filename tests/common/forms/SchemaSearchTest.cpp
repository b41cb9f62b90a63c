// The schema-search library is only noted at start-up and loaded on first use; a missing one is
// silent.
#include "common/forms/SchemaSearch.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/config/TolvaIniFile.h"
#include "tests/common/config/ConfigFixture.h"

namespace tolva::forms {
namespace {

namespace fs = std::filesystem;

// Fixture whose TearDown frees the schema-search library after each test, then runs the base
// TearDown, so a library bound in one test is not still loaded in the next.
class SchemaSearchTest : public config::testing::ConfigFixture {
protected:
    void TearDown() override {
        FreeSchemaSearchDll();
        ConfigFixture::TearDown();
    }
};

// With no library under the installation root, every step fails quietly. Loading returns false,
// the expected path is still reported, binding fails, nothing counts as loaded, the entry point
// stays null and no dialog is shown.
TEST_F(SchemaSearchTest, MissingLibraryIsSilent) {
    EXPECT_FALSE(LoadSchemaSearchDll());
    EXPECT_EQ(SchemaSearchDllPath(), config::TTolvaIniFile::GetInstallationRoot() / "Halvorne.dll");
    EXPECT_FALSE(BindSchemaSearchDll());
    EXPECT_FALSE(SchemaSearchDllLoaded());
    EXPECT_EQ(SchemaSearchFunctions().FindSchema, nullptr);
    EXPECT_TRUE(dialogs_->shown().empty());
}

TEST_F(SchemaSearchTest, StartUpLoadsNothingFirstUseBindsBothEntryPoints) {
    const fs::path target = config::TTolvaIniFile::GetInstallationRoot() / "Halvorne.dll";
    fs::create_directories(target.parent_path());
    // Puts the probe library built with the tests at the exact path the loader reports,
    // overwriting any copy left there.
    fs::copy_file(TOLVA_HALVORNE_PROBE, target, fs::copy_options::overwrite_existing);

    // Start-up loading stays false even though the file now exists; only BindSchemaSearchDll loads
    // it and fills both entry points.
    EXPECT_FALSE(LoadSchemaSearchDll());
    EXPECT_FALSE(SchemaSearchDllLoaded());
    ASSERT_TRUE(BindSchemaSearchDll());
    ASSERT_NE(SchemaSearchFunctions().FindSchema, nullptr);
    ASSERT_NE(SchemaSearchFunctions().FindSchemaForUser, nullptr);
    // The stored entry point is called through a cast to a function with no arguments returning
    // int; the probe's version is expected to return 2.
    EXPECT_EQ(reinterpret_cast<int (*)()>(SchemaSearchFunctions().FindSchemaForUser)(), 2);
    FreeSchemaSearchDll();
    EXPECT_FALSE(SchemaSearchDllLoaded());
}

}  // namespace
}  // namespace tolva::forms
