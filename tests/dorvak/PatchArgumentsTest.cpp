/*
 * Checks how a Dorvak command line is read and how a database path is split into server and local
 * path. Each case table gives an input and the whole expected result, compared with operator==.
 * Command-line cases are written without the program, and the loop puts a program path in front
 * before parsing.
 */
#include "dorvak/PatchArguments.h"

#include <gtest/gtest.h>

namespace tolva::dorvak {
namespace {

// The expected fields come in the order the failure message prints them: Silent, AddFile, Path,
// Source, Unused, IniFiles.
struct ArgsCase {
    std::vector<std::string> args;  // without the program itself
    PatchArguments expected;
};

TEST(PatchArgumentsTest, FirstArgumentDecides)
{
    // For example, after -ADDFILE the words " /src/my " and "scripts  " are trimmed and joined by
    // one space into "/src/my scripts". A path given before -SILENT keeps -SILENT out of Silent
    // and puts it in Unused, and surrounding quotes are taken off a path.
    const ArgsCase cases[] = {
        {{}, {}},
        {{"-SILENT"}, {true, false, "", ""}},
        {{"-silent"}, {true, false, "", ""}},
        // A path cannot come with -SILENT: refused, not dropped (the run would patch Tolva.ini's).
        {{"-SILENT", "srv:/db.fdb"}, {true, false, "", "", {"srv:/db.fdb"}}},
        {{"srv:/data/db.fdb", "-SILENT"}, {false, false, "srv:/data/db.fdb", "", {"-SILENT"}}},
        {{"-SILENT", "-i/etc/Other.ini"}, {true, false, "", "", {}, {"/etc/Other.ini"}}},
        // The ini option may come first: the argument after it decides.
        {{"-i/etc/Other.ini", "-SILENT"}, {true, false, "", "", {}, {"/etc/Other.ini"}}},
        {{"-i/etc/Other.ini", "srv:/db.fdb", "x"}, {false, false, "srv:/db.fdb", "", {"x"}, {"/etc/Other.ini"}}},
        {{"-SILENT", "a", "b"}, {true, false, "", "", {"a", "b"}}},
        {{"\"C:\\Data\\db.fdb\""}, {false, false, "C:\\Data\\db.fdb", ""}},
        // An absolute path counts as a path with a drive letter does; a relative one does not.
        {{"/data/db.fdb"}, {false, false, "/data/db.fdb", ""}},
        {{"\"/data/my db.fdb\""}, {false, false, "/data/my db.fdb", ""}},
        {{"data/db.fdb"}, {false, false, "", "", {"data/db.fdb"}}},
        {{"-ADDFILE", " /src/my ", "scripts  "}, {false, true, "", "/src/my scripts"}},
        {{"-addfile"}, {false, true, "", ""}},
        {{"-ADDFILE", "/src", "-i/etc/Tolva.ini", "x"}, {false, true, "", "/src x", {}, {"/etc/Tolva.ini"}}},
        {{"-ADDFILE", "c:/x"}, {false, true, "", "c:/x"}},
        {{"-i:/etc/tolva/Tolva.ini"}, {false, false, "", "", {}, {"/etc/tolva/Tolva.ini"}}},  // no database path
        {{"-i \"/etc/my tolva/Tolva.ini\""}, {false, false, "", "", {}, {"/etc/my tolva/Tolva.ini"}}},
        {{"DEBUG"}, {false, false, "", "", {"DEBUG"}}},
    };
    for (const ArgsCase& c : cases) {
        // The first element is taken as the program, so without it the first real argument would
        // be skipped.
        std::vector<std::string> commandLine{"/opt/tolva/Dorvak"};
        commandLine.insert(commandLine.end(), c.args.begin(), c.args.end());
        const PatchArguments got = parsePatchArguments(commandLine);
        // The vectors are printed only as counts, which is enough to show which field differs.
        EXPECT_EQ(got, c.expected) << (c.args.empty() ? "(none)" : c.args.front()) << " -> silent " << got.Silent
                                   << " addfile " << got.AddFile << " path '" << got.Path << "' source '"
                                   << got.Source << "' unused " << got.Unused.size() << " ini "
                                   << got.IniFiles.size();
    }
}

TEST(PatchArgumentsTest, ServerOnlyWhenTheColonIsPastTheDriveLetter)
{
    // The fields are whether a server is named, the server, and the path. A single letter before
    // the colon is a drive, and text before the colon such as "dbhost/3051" is kept whole as the
    // server. A colon at position 0 or an empty string gives no server, and the input is returned
    // as the path.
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
