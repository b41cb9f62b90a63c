#include "tarvex/main/UpdateOptions.h"

#include "common/config/TolvaIniFile.h"
#include "platform/base/StrUtils.h"
#include "platform/base/VersionInfo.h"

namespace tolva::tarvex {

UpdateOptions parseUpdateOptions(const std::vector<std::string>& arguments)
{
    UpdateOptions options;
    for (const std::string& argument : arguments) {
        if (argument.find("JUSTDISCOUNT") != std::string::npos)
            options.JustDiscount = true;
        if (argument.find("IGNOREDISCOUNT") != std::string::npos)
            options.IgnoreDiscount = true;
    }
    for (std::size_t i = 1; i < arguments.size() && !(options.ShowMemo && options.FullImport); ++i) {
        if (base::SameText(arguments[i], "ShowMemo"))
            options.ShowMemo = true;
        if (base::SameText(arguments[i], "FullImport"))
            options.FullImport = true;
    }
    return options;
}

std::filesystem::path updateFolderOf(const std::filesystem::path& installationRoot)
{
    return installationRoot / "Tarvex";
}

std::vector<std::string> updateConnectionParams()
{
    return {"password=" + config::defaultPassword(), "lc_ctype=WIN1252", "user_name=" + config::defaultUserName()};
}

std::string GetFileVersionText(const std::filesystem::path& file)
{
    const auto info = base::readVersionInfo(file);
    if (!info)
        return {};
    const auto value = info->value("FileVersion");
    return value ? base::Trim(*value) : std::string();
}

vcl::TColor progressTextColor(double userValue, double maxValue)
{
    const double ratio = userValue / maxValue * 100.0;
    return ratio > 49 ? vcl::clWhite : vcl::clBlack;
}


}  // namespace tolva::tarvex
