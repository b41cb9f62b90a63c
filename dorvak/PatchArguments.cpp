#include "dorvak/PatchArguments.h"

#include "common/config/VersionControl.h"
#include "platform/base/StrUtils.h"

namespace tolva::dorvak {

PatchArguments parsePatchArguments(const std::vector<std::string>& commandLine)
{
    PatchArguments result;
    if (commandLine.size() < 2)
        return result;
    const std::string& first = commandLine[1];
    const std::string upper = base::UpperCase(first);
    result.Silent = upper == "-SILENT";
    result.AddFile = upper == "-ADDFILE";
    const bool iniOption = upper.rfind("-I", 0) == 0;  // names the product ini, never the database
    const std::string unquoted = config::ReplaceAll(first, "\"", "");
    // Here an absolute path plays the part of a Windows path with a drive letter.
    if (!result.AddFile && !iniOption && (first.find(':') != std::string::npos || unquoted.starts_with('/')))
        result.Path = unquoted;
    if (result.AddFile) {
        std::string source;
        for (std::size_t i = 2; i < commandLine.size(); ++i) {
            const std::string part = base::Trim(commandLine[i]);
            // The ini option names the product ini, not a piece of the folder.
            if (base::UpperCase(part).rfind("-I", 0) == 0)
                continue;
            if (!source.empty())
                source += ' ';
            source += part;
        }
        result.Source = base::Trim(source);
    }
    return result;
}

ServerAndPath splitServerPath(std::string_view databasePath)
{
    const std::size_t colon = databasePath.find(':');
    if (colon == std::string_view::npos || colon < 2)
        return {false, {}, std::string(databasePath)};
    return {true, std::string(databasePath.substr(0, colon)), std::string(databasePath.substr(colon + 1))};
}

}  // namespace tolva::dorvak
