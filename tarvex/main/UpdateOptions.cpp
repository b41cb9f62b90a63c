/*
 * Turns the update window's command line and surroundings into what a run needs: the option flags,
 * a refusal text for arguments Tarvex cannot use, the update folder, the connection login, a
 * file's version text and the progress text colour. parseUpdateOptions and commandLineRefusal
 * apply the same tests to the four option words, so an argument the refusal accepts is one the
 * parser acts on. The functions share no state and can be called in any order.
 */
#include "tarvex/main/UpdateOptions.h"

#include <sys/stat.h>

#include "common/config/StartupParameters.h"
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
    // Index 0 is the program's path, so the words are looked for from index 1 on; the loop ends
    // early once both are set.
    for (std::size_t i = 1; i < arguments.size() && !(options.ShowMemo && options.FullImport); ++i) {
        if (base::SameText(arguments[i], "ShowMemo"))
            options.ShowMemo = true;
        if (base::SameText(arguments[i], "FullImport"))
            options.FullImport = true;
    }
    return options;
}

namespace {

bool isStartupSwitch(const std::string& argument)
{
    // Each argument is parsed alone as a one-element command line, and it counts as a start-up
    // switch when any flag comes back set.
    const config::StartupSwitches s = config::parseStartupParameters({argument});
    return s.Debug || s.ExDebug || s.Full || s.SingleExecution || s.Limited || s.LogLine || s.Log || s.Utf8Scales ||
           s.ScalesDebugMode || s.OptionsPath || s.UserSettings || s.GlobalSettings || s.NoServiceCheck ||
           s.ShowControlName || s.NoWsal || s.Ws;
}

const char* const kNothingTaken = "; Tarvex hat nichts übernommen.";

}  // namespace

std::string commandLineRefusal(const std::vector<std::string>& arguments)
{
    // The -i values are collected rather than checked at once, so that more than one can be
    // refused as a whole.
    std::vector<std::string> unused, iniFiles;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // An ini option is set aside before the used test, so it never reaches the list of unknown
        // arguments.
        if (const auto ini = config::iniOptionValue(argument)) {
            iniFiles.push_back(*ini);
            continue;
        }
        const bool used = argument.find("JUSTDISCOUNT") != std::string::npos ||
                          argument.find("IGNOREDISCOUNT") != std::string::npos ||
                          base::SameText(argument, "ShowMemo") || base::SameText(argument, "FullImport") ||
                          isStartupSwitch(argument);
        if (!used)
            unused.push_back(argument);
    }
    if (!unused.empty()) {
        std::string list;
        for (const std::string& argument : unused)
            list += (list.empty() ? "\"" : ", \"") + argument + "\"";
        return "Tarvex kennt " + std::string(unused.size() == 1 ? "das Argument " : "die Argumente ") + list +
               " nicht" + kNothingTaken +
               "\rTarvex nimmt nur ShowMemo, FullImport, JUSTDISCOUNT, IGNOREDISCOUNT und -i<Tolva.ini>. Um eine "
               "andere Datenbank zu aktualisieren, schreiben Sie für sie eine eigene Tolva.ini und starten Sie "
               "Tarvex mit -i<diese Tolva.ini>.";
    }
    // Unknown arguments are reported first, so a command line with both faults names only those.
    if (iniFiles.size() > 1)
        return "Tarvex wurde mit " + std::to_string(iniFiles.size()) + " Angaben -i gestartet" + kNothingTaken +
               "\rGeben Sie genau eine Tolva.ini an, die die Datenbank nennt, die aktualisiert werden soll.";
    if (iniFiles.empty())
        return {};
    const std::string& ini = iniFiles.front();
    if (ini.empty())
        return std::string("Die Angabe -i nennt keine Datei") + kNothingTaken +
               "\rSchreiben Sie den Pfad der Tolva.ini direkt hinter -i, etwa -i/opt/tolva/Programs/Tolva.ini.";
    // Only looked at, never opened: a FIFO must not hold the start.
    struct stat st {};
    // The value is not empty here, so front() has a character. The note is added because stat
    // resolves a relative path from the current directory.
    const std::string shown = "\"" + ini + "\"" + (ini.front() == '/' ? "" : " (vom aktuellen Verzeichnis aus)");
    if (::stat(ini.c_str(), &st) != 0)
        return "Die mit -i angegebene Datei " + shown + " gibt es nicht oder Tarvex darf sie nicht sehen" +
               kNothingTaken + "\rGeben Sie den Pfad einer vorhandenen Tolva.ini an.";
    // This refuses directories, named pipes and devices. stat follows symbolic links, so a link to
    // a regular file passes.
    if (!S_ISREG(st.st_mode))
        return "Die mit -i angegebene Datei " + shown +
               " ist keine gewöhnliche Datei (etwa ein Ordner oder eine benannte Pipe)" + kNothingTaken +
               "\rGeben Sie den Pfad einer Tolva.ini an.";
    return {};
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
    // For example, 50 of 100 gives 50 and white, while 49 of 100 gives 49 and black. A maxValue of
    // 0 gives infinity and white when userValue is positive; 0/0 gives NaN, which compares false,
    // so black.
    const double ratio = userValue / maxValue * 100.0;
    return ratio > 49 ? vcl::clWhite : vcl::clBlack;
}


}  // namespace tolva::tarvex
