#include "dorvak/PatchArguments.h"

#include <gtest/gtest.h>

namespace tolva::dorvak {
namespace {

struct ArgsCase {
    std::vector<std::string> args;  // without the program itself
    PatchArguments expected;
};

TEST(PatchArgumentsTest, FirstArgumentDecides)
{
    const ArgsCase cases[] = {
        {{}, {}},
        {{"-SILENT"}, {true, false, "", ""}},
        {{"-silent"}, {true, false, "", ""}},
        {{"-SILENT", "srv:/db.fdb"}, {true, false, "", ""}},  // a path cannot come with -SILENT
        {{"srv:/data/db.fdb", "-SILENT"}, {false, false, "srv:/data/db.fdb", ""}},
        {{"\"C:\\Data\\db.fdb\""}, {false, false, "C:\\Data\\db.fdb", ""}},
        // An absolute path counts as a path with a drive letter does; a relative one does not.
        {{"/data/db.fdb"}, {false, false, "/data/db.fdb", ""}},
        {{"\"/data/my db.fdb\""}, {false, false, "/data/my db.fdb", ""}},
        {{"data/db.fdb"}, {}},
        {{"-ADDFILE", " /src/my ", "scripts  "}, {false, true, "", "/src/my scripts"}},
        {{"-addfile"}, {false, true, "", ""}},
        {{"-ADDFILE", "/src", "-i/etc/Tolva.ini", "x"}, {false, true, "", "/src x"}},
        {{"-ADDFILE", "c:/x"}, {false, true, "", "c:/x"}},
        {{"-i:/etc/tolva/Tolva.ini"}, {}},  // the ini option is no database path
        {{"DEBUG"}, {}},
    };
    for (const ArgsCase& c : cases) {
        std::vector<std::string> commandLine{"/opt/tolva/Dorvak"};
        commandLine.insert(commandLine.end(), c.args.begin(), c.args.end());
        const PatchArguments got = parsePatchArguments(commandLine);
        EXPECT_EQ(got, c.expected) << (c.args.empty() ? "(none)" : c.args.front()) << " -> silent " << got.Silent
                                   << " addfile " << got.AddFile << " path '" << got.Path << "' source '"
                                   << got.Source << "'";
    }
}

TEST(PatchArgumentsTest, ServerOnlyWhenTheColonIsPastTheDriveLetter)
{
    const std::pair<std::string, ServerAndPath> cases[] = {
        {"C:\\Data\\db.fdb", {false, "", "C:\\Data\\db.fdb"}},
        {"srv:C:\\Data\\db.fdb", {true, "srv", "C:\\Data\\db.fdb"}},
        {"/data/db.fdb", {false, "", "/data/db.fdb"}},
        {"dbhost:/data/db.fdb", {true, "dbhost", "/data/db.fdb"}},
        {"dbhost/3051:/data/db.fdb", {true, "dbhost/3051", "/data/db.fdb"}},
        {":x", {false, "", ":x"}},
        {"", {false, "", ""}},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(splitServerPath(path), expected) << path;
}

}  // namespace
}  // namespace tolva::dorvak
