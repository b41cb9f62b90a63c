#pragma once
// The patch program's command line. Only the first argument besides the ini option decides: "-SILENT" (any case) runs
// unattended, "-ADDFILE" offers Create File with the remaining arguments as the source folder, and a
// first argument holding ":" is the database path ("server:path", or a path with a drive letter),
// as is an absolute path ("/srv/data/tolva.fdb", the embedded engine's local file).
// Without a path the product ini's database is used. Nothing else is taken: every other argument
// (a path after -SILENT, a second argument, an unknown first one) is listed in Unused, and the
// program refuses to start with it rather than run against a database it did not name.
#include <string>
#include <string_view>
#include <vector>

namespace tolva::dorvak {

struct PatchArguments {
    bool Silent = false;
    bool AddFile = false;
    std::string Path;    // the database path from the command line, quotes removed; may be empty
    std::string Source;  // -ADDFILE: arguments 2.. trimmed, joined by single blanks, trimmed
    std::vector<std::string> Unused;  // arguments the program does not use, as given
    std::vector<std::string> IniFiles;  // the files named by ini options (-i<path>), quotes removed

    friend bool operator==(const PatchArguments&, const PatchArguments&) = default;
};

// commandLine[0] is the program itself. An ini option ("-i...") may stand anywhere and is never
// taken for the path nor for a part of the source folder.
PatchArguments parsePatchArguments(const std::vector<std::string>& commandLine);

// The operator's message for arguments the program does not use (German, names each one).
std::string unusedArgumentsText(const std::vector<std::string>& unused);

// The server and path fields of the window: a path whose first ":" is at its first or second
// character (a drive letter) or that has none fills the path field only.
struct ServerAndPath {
    bool HasServer = false;
    std::string Server;
    std::string Path;

    friend bool operator==(const ServerAndPath&, const ServerAndPath&) = default;
};
ServerAndPath splitServerPath(std::string_view databasePath);

}  // namespace tolva::dorvak
