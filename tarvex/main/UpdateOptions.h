#pragma once
// What the update window takes from the command line and its surroundings when it is created:
// the run options, the update folder, the login of its two connections, the caption's version text
// and the text colour of the progress bar. Qt-free.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/vcl/Colors.h"

namespace tolva::tarvex {

struct UpdateOptions {
    bool JustDiscount = false;
    bool IgnoreDiscount = false;
    bool ShowMemo = false;
    bool FullImport = false;
};

// JUSTDISCOUNT and IGNOREDISCOUNT: a case-sensitive substring of any argument, the program's own
// path (index 0) included. ShowMemo and FullImport: an argument from index 1 on that equals the word
// apart from ASCII case.
UpdateOptions parseUpdateOptions(const std::vector<std::string>& arguments);

// Why Tarvex must not start with these arguments (index 0 is the program's path), for the operator;
// empty when it may. An argument Tarvex does not use may have been meant to name another database
// or to ask for help, and an ini option whose file is not there would fall back to the
// installation's Tolva.ini: either way nothing runs. Used are the options above, the shared start-up
// switches and one "-i<Tolva.ini>" that names a regular file (a relative path from the current
// folder).
std::string commandLineRefusal(const std::vector<std::string>& arguments);

// The update folder: <installation root>/Tarvex.
std::filesystem::path updateFolderOf(const std::filesystem::path& installationRoot);

// The login of the window's connections: ISC_USER / ISC_PASSWORD, else the product's old defaults;
// WIN1252.
std::vector<std::string> updateConnectionParams();

// The FileVersion text of a file's version information, trimmed; empty without one.
std::string GetFileVersionText(const std::filesystem::path& file);

// The progress bar's text colour: white above 49 percent, black otherwise.
vcl::TColor progressTextColor(double userValue, double maxValue);


}  // namespace tolva::tarvex
