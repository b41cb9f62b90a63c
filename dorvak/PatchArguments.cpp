/*
 * Turns the raw argument list into PatchArguments in two passes. Ini options are pulled out
 * wherever they stand; then the first remaining argument is classified, and the rest are either
 * joined into the -ADDFILE source or listed as unused. splitServerPath fills the window's fields,
 * and unusedArgumentsText builds the refusal message.
 */
#include "dorvak/PatchArguments.h"

#include "common/config/VersionControl.h"
#include "platform/base/StrUtils.h"

namespace tolva::dorvak {

PatchArguments parsePatchArguments(const std::vector<std::string>& commandLine)
{
    PatchArguments result;
    const auto isIniOption = [](const std::string& argument) {
        // The argument is trimmed and uppercased first, so " -i..." and "-I..." both count; rfind
        // from position 0 is a prefix test.
        return base::UpperCase(base::Trim(argument)).rfind("-I", 0) == 0;
    };
    // The ini option may stand anywhere: the first other argument decides.
    std::vector<std::string> others;
    for (std::size_t i = 1; i < commandLine.size(); ++i) {
        if (!isIniOption(commandLine[i])) {
            others.push_back(commandLine[i]);
            continue;
        }
        // As the product ini is looked up: "-i<path>", "-i:<path>" or "-i <path>", quotes removed.
        const std::string option = base::Trim(commandLine[i]);
        // Example: "-i:C:\t.ini" and "-i C:\t.ini" both give C:\t.ini, while "-iC:\t.ini" loses
        // only its two-character prefix. A lone "-i" adds an empty entry.
        std::string value = option.size() > 2 && (option[2] == ' ' || option[2] == ':') ? option.substr(3)
                                                                                          : option.substr(2);
        value = config::ReplaceAll(base::Trim(value), "\"", "");
        result.IniFiles.push_back(value);
    }
    if (others.empty())
        return result;
    const std::string& first = others[0];
    const std::string upper = base::UpperCase(first);
    result.Silent = upper == "-SILENT";
    result.AddFile = upper == "-ADDFILE";
    const std::string unquoted = config::ReplaceAll(first, "\"", "");
    // Here an absolute path plays the part of a Windows path with a drive letter.
    if (!result.AddFile && (first.find(':') != std::string::npos || unquoted.starts_with('/')))
        result.Path = unquoted;
    if (!result.Silent && !result.AddFile && result.Path.empty())
        result.Unused.push_back(first);
    // Only -ADDFILE takes more than one argument.
    if (!result.AddFile) {
        // begin() + 1 skips the first argument, which was already judged above.
        result.Unused.insert(result.Unused.end(), others.begin() + 1, others.end());
        return result;
    }
    std::string source;
    for (std::size_t i = 1; i < others.size(); ++i) {
        const std::string part = base::Trim(others[i]);
        if (!source.empty())
            source += ' ';
        source += part;
    }
    result.Source = base::Trim(source);
    return result;
}

ServerAndPath splitServerPath(std::string_view databasePath)
{
    const std::size_t colon = databasePath.find(':');
    // colon < 2 keeps drive letters as paths. In "C:\db.fdb" the colon is at 1, so there is no
    // server; in "host:/db.fdb" it is at 4, giving server "host" and path "/db.fdb".
    if (colon == std::string_view::npos || colon < 2)
        return {false, {}, std::string(databasePath)};
    return {true, std::string(databasePath.substr(0, colon)), std::string(databasePath.substr(colon + 1))};
}

std::string unusedArgumentsText(const std::vector<std::string>& unused)
{
    std::string list;
    for (const std::string& argument : unused)
        list += (list.empty() ? "\"" : ", \"") + argument + "\"";
    return "Dorvak nimmt " + std::string(unused.size() == 1 ? "das Argument " : "die Argumente ") + list +
           " nicht an und hat nichts ausgeführt. Dorvak nimmt ein Argument: -SILENT (ohne Fenster, gegen die "
           "Datenbank aus Tolva.ini), -ADDFILE <Ordner> oder einen Datenbankpfad (/pfad/db.fdb, host:/pfad/db.fdb) "
           "für das Fenster; dazu höchstens -i<Tolva.ini>. Um ohne Fenster eine andere Datenbank zu patchen, "
           "schreiben Sie für sie eine eigene Tolva.ini und starten Sie Dorvak -SILENT -i<diese Tolva.ini>.";
}

}  // namespace tolva::dorvak
