#include "dorvak/PatchPrefetch.h"

#include "dorvak/PatchScript.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace fs = std::filesystem;

namespace tolva::dorvak {
namespace {

class PatchPrefetchTest : public ::testing::Test {
protected:
    fs::path file(std::size_t n) { return dir.file(patchFileName(n)); }

    test::TempDir dir{"dorvak-prefetch"};
};

TEST_F(PatchPrefetchTest, ScriptsReadAheadAreTakenWhileTheirFilesStayTheSame)
{
    writePatchFile(file(0), "INSERT INTO A VALUES (1);\r\n");
    writePatchFile(file(1), "INSERT INTO A VALUES ('Größe');\r\n");
    PatchPrefetch prefetch;
    prefetch.Start(dir.path());
    EXPECT_EQ(prefetch.ReadScript(file(0)), "INSERT INTO A VALUES (1);\r\n");
    EXPECT_EQ(prefetch.ReadScript(file(1)), "INSERT INTO A VALUES ('Größe');\r\n");
    EXPECT_EQ(prefetch.TakenAhead(), 2u);
    // Taken once: a second read is a read of the file.
    EXPECT_EQ(prefetch.ReadScript(file(0)), "INSERT INTO A VALUES (1);\r\n");
    EXPECT_EQ(prefetch.TakenAhead(), 2u);
}

// What happens to UPD.CEP_000000 between the reading ahead and the run.
struct ChangeCase {
    const char* name;
    std::function<void(const fs::path& file)> change;
    std::string script;    // what the run must get, when it gets a script
    bool damaged = false;  // the run must refuse the file as damaged
    bool gone = false;     // the run must fail to read it
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class PatchPrefetchChangeTest : public PatchPrefetchTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(PatchPrefetchChangeTest, AFileChangedAfterReadingAheadIsReadAsItIsNow)
{
    const ChangeCase& c = GetParam();
    writePatchFile(file(0), "INSERT INTO A VALUES (1);\r\n");
    PatchPrefetch prefetch;
    prefetch.Start(dir.path());
    prefetch.Wait();
    c.change(file(0));
    if (c.damaged)
        EXPECT_THROW(prefetch.ReadScript(file(0)), EPatchScriptError);
    else if (c.gone)
        EXPECT_THROW(prefetch.ReadScript(file(0)), std::runtime_error);
    else
        EXPECT_EQ(prefetch.ReadScript(file(0)), c.script);
    EXPECT_EQ(prefetch.TakenAhead(), 0u);
}

const ChangeCase kChanges[] = {
    // Same length as the script read ahead, so that only the bytes tell them apart.
    {"RewrittenInPlaceSameSize", [](const fs::path& f) { writePatchFile(f, "INSERT INTO A VALUES (2);\r\n"); },
     "INSERT INTO A VALUES (2);\r\n"},
    {"RewrittenLonger",
     [](const fs::path& f) { writePatchFile(f, "INSERT INTO A VALUES (1);\r\nINSERT INTO A VALUES (2);\r\n"); },
     "INSERT INTO A VALUES (1);\r\nINSERT INTO A VALUES (2);\r\n"},
    {"ReplacedByAnotherFile",
     [](const fs::path& f) {
         writePatchFile(f.string() + ".new", "DELETE FROM A;\r\n");
         fs::rename(f.string() + ".new", f);
     },
     "DELETE FROM A;\r\n"},
    {"CutShort",
     [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) - 2); },
     "", true},
    {"Deleted", [](const fs::path& f) { fs::remove(f); }, "", false, true},
};

INSTANTIATE_TEST_SUITE_P(Changes, PatchPrefetchChangeTest, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

TEST_F(PatchPrefetchTest, FilesTheReadingAheadCouldNotTakeAreReadByTheRun)
{
    std::ofstream(file(0), std::ios::binary) << "not Base64 at all: ä\r\n";
    PatchPrefetch prefetch;
    prefetch.Start(dir.path());
    prefetch.Wait();
    writePatchFile(file(1), "INSERT INTO A VALUES (3);\r\n");  // came after the reading ahead
    EXPECT_THROW(prefetch.ReadScript(file(0)), EPatchScriptError);
    EXPECT_EQ(prefetch.ReadScript(file(1)), "INSERT INTO A VALUES (3);\r\n");
    EXPECT_EQ(prefetch.TakenAhead(), 0u);

    // A folder that cannot be listed leaves nothing read ahead and nothing reported.
    PatchPrefetch missing;
    missing.Start(dir.file("no-such-folder"));
    EXPECT_EQ(missing.ReadScript(file(1)), "INSERT INTO A VALUES (3);\r\n");
    EXPECT_EQ(missing.TakenAhead(), 0u);
}

}  // namespace
}  // namespace tolva::dorvak
