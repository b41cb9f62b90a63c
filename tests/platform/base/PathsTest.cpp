/*
 * Tests the path helpers: the program's own path and folder, case-insensitive comparison of file
 * names, lookup of a name in a folder in any letter case, and the temp root with its Log and
 * SingleExecution folders. The temp root comes from TOLVA_TEMP_DIR when it is set and not empty,
 * and from the host's temp directory otherwise.
 */
#include "platform/base/Paths.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/platform/base/TempDir.h"
#include "tests/support/TestNames.h"

using namespace tolva::base;
using tolva::testing::TempDir;

namespace {

TEST(Paths, ProgramPathIsTheResolvedExecutable) {
    const auto path = programPath();
    EXPECT_TRUE(path.is_absolute());
    // The test binary must keep the name test_platform_base, or this check fails.
    EXPECT_EQ(path.filename(), "test_platform_base");
    EXPECT_EQ(programDir(), path.parent_path());
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
}

// One row of the table: two names and whether sameFileName should call them the same.
struct NameCase {
    const char* a;
    const char* b;
    bool same;
};

class SameFileNameTable : public ::testing::TestWithParam<NameCase> {};

TEST_P(SameFileNameTable, IgnoresLetterCaseOnly) {
    EXPECT_EQ(sameFileName(GetParam().a, GetParam().b), GetParam().same)
        << GetParam().a << " / " << GetParam().b;
}

// Letter case alone, umlauts included, makes names the same; a trailing space, an underscore for
// the dot, or ß against SS do not; two empty names are the same. Each case is named after its
// first name, a space, then its second name.
INSTANTIATE_TEST_SUITE_P(Table, SameFileNameTable,
                         ::testing::Values(NameCase{"Tarvex.ini", "Tarvex.Ini", true},
                                           NameCase{"PROGRAMS", "Programs", true},
                                           NameCase{"Änderung.txt", "äNDERUNG.TXT", true},
                                           NameCase{"Tolva.ini", "Tolva.ini ", false},
                                           NameCase{"Tolva.ini", "Tolva_ini", false},
                                           NameCase{"ß", "SS", false}, NameCase{"", "", true}),
                         tolva::test::namedBy([](const NameCase& c) { return std::string(c.a) + " " + c.b; }));

// Folders are found like files; an empty name and a folder that does not exist both give nullopt.
// For TOLVA.INI, Tolva.ini wins over tolva.ini because 'T' sorts before 't'.
TEST(Paths, FindsNamesInAnyCaseExactFirst) {
    TempDir dir;
    dir.write("Tarvex.Ini", "");
    dir.write("tolva.ini", "");
    dir.write("Tolva.ini", "");
    dir.write("Änderung.txt", "");
    std::filesystem::create_directory(dir.path() / "Programs");

    EXPECT_EQ(findFileCaseInsensitive(dir.path(), "Tarvex.ini"), dir.path() / "Tarvex.Ini");
    EXPECT_EQ(findFileCaseInsensitive(dir.path(), "tolva.ini"), dir.path() / "tolva.ini");
    EXPECT_EQ(findFileCaseInsensitive(dir.path(), "Tolva.ini"), dir.path() / "Tolva.ini");
    // Two spellings but no exact one: the first by name, whatever the directory order.
    EXPECT_EQ(findFileCaseInsensitive(dir.path(), "TOLVA.INI"), dir.path() / "Tolva.ini");
    EXPECT_EQ(findFileCaseInsensitive(dir.path(), "PROGRAMS"), dir.path() / "Programs");
    EXPECT_EQ(findFileCaseInsensitive(dir.path(), "änderung.TXT"), dir.path() / "Änderung.txt");
    EXPECT_EQ(findFileCaseInsensitive(dir.path(), "Dorvak.ini"), std::nullopt);
    EXPECT_EQ(findFileCaseInsensitive(dir.path(), ""), std::nullopt);
    EXPECT_EQ(findFileCaseInsensitive(dir.path() / "missing", "Tolva.ini"), std::nullopt);
}

// The fixture keeps the environment as it found it: TearDown puts the saved TOLVA_TEMP_DIR back,
// or unsets it, so that later tests in the same process see the old value.
class TempRootEnv : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("TOLVA_TEMP_DIR")) saved_ = old;
    }
    void TearDown() override {
        if (saved_)
            ::setenv("TOLVA_TEMP_DIR", saved_->c_str(), 1);
        else
            ::unsetenv("TOLVA_TEMP_DIR");
    }
    std::optional<std::string> saved_;
};

TEST_F(TempRootEnv, SettingOverridesTheHostTempDirectory) {
    ::setenv("TOLVA_TEMP_DIR", "/srv/tolva-tmp", 1);
    EXPECT_EQ(tempRoot(), "/srv/tolva-tmp");
    EXPECT_EQ(tempLogDir(), "/srv/tolva-tmp/Log");
    EXPECT_EQ(singleExecutionDir(), "/srv/tolva-tmp/SingleExecution");
    ::setenv("TOLVA_TEMP_DIR", "", 1);
    // An empty value is treated as if it were unset.
    EXPECT_EQ(tempRoot(), std::filesystem::temp_directory_path());
    ::unsetenv("TOLVA_TEMP_DIR");
    // The derived folders follow the host fallback as well.
    EXPECT_EQ(tempLogDir(), std::filesystem::temp_directory_path() / "Log");
}

}  // namespace
