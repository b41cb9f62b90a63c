/*
 * Parses the shared start-up switches from an argument list and caches the result for the process.
 * parseStartupParameters is pure; Initialize parses the captured command line on first need, and
 * Switches and the StartedWith accessors call it before reading the cached copy under the mutex.
 * ResetForTesting empties the cache, so the next read parses again.
 */
#include "common/config/StartupParameters.h"

#include "common/config/ProgramContext.h"
#include "platform/base/FormatSettings.h"
#include "platform/base/StrUtils.h"

#include <mutex>
#include <optional>
#include <utility>

namespace tolva::config {
namespace {

struct ParsedState {
    std::mutex mutex;
    std::optional<StartupSwitches> switches;
};

ParsedState& state() {
    static ParsedState instance;
    return instance;
}

}  // namespace

StartupSwitches parseStartupParameters(const std::vector<std::string>& arguments) {
    StartupSwitches s;
    const std::pair<const char*, bool StartupSwitches::*> names[] = {
        {"DEBUG", &StartupSwitches::Debug},
        {"EXDEBUG", &StartupSwitches::ExDebug},
        {"FULL", &StartupSwitches::Full},
        {"SINGLEEXECUTION", &StartupSwitches::SingleExecution},
        {"LIMITED", &StartupSwitches::Limited},
        {"LOGLINE", &StartupSwitches::LogLine},
        {"LOG", &StartupSwitches::Log},
        {"UTF8SCALES", &StartupSwitches::Utf8Scales},
        {"SCALESDEBUGMODE", &StartupSwitches::ScalesDebugMode},
        {"OPTIONS_PATH", &StartupSwitches::OptionsPath},
        {"USER_SETTINGS", &StartupSwitches::UserSettings},
        {"GLOBAL_SETTINGS", &StartupSwitches::GlobalSettings},
        {"NO_SERVICE_CHECK", &StartupSwitches::NoServiceCheck},
        {"SHOW_CONTROL_NAME", &StartupSwitches::ShowControlName},
        {"NO_WSAL", &StartupSwitches::NoWsal},
    };
    bool numberTaken = false;
    for (const std::string& argument : arguments) {
        std::string arg = base::UpperCase(argument);
        // At most one "-" and then at most one "/" are stripped, in that order: "-/LOG" becomes
        // "LOG", but "/-LOG" becomes "-LOG" and matches nothing.
        if (arg.starts_with('-')) arg.erase(0, 1);
        if (arg.starts_with('/')) arg.erase(0, 1);
        for (const auto& [name, flag] : names) {
            // A match only ever sets a flag, so a repeated switch changes nothing.
            if (arg == name) s.*flag = true;
        }
        if (arg.starts_with("WS:")) s.Ws = true;
        // Recomputed after every argument, so the final value covers every settings switch seen.
        s.NoSettingsSwitch = !s.UserSettings && !s.GlobalSettings;
        // Only the first "WS:" argument gives the number: for "-ws:12" the argument is "WS:12",
        // substr(3) is "12" and the number is 12; a later "WS:7" is ignored.
        if (s.Ws && !numberTaken) {
            numberTaken = true;
            if (!base::TryStrToInt(arg.substr(3), s.WorkstationNumber)) {
                s.WorkstationNumber = 0;
                s.WsError = "The workstation number in \"" + argument + "\" is not an integer; 0 is used";
            }
        }
    }
    return s;
}

void TTolva_Startup_Parameters::Initialize() {
    {
        std::lock_guard lock(state().mutex);
        if (state().switches) return;
    }
    InitializeFrom(commandLine());
}

void TTolva_Startup_Parameters::InitializeFrom(const std::vector<std::string>& arguments) {
    StartupSwitches parsed = parseStartupParameters(arguments);
    // The warning is written before the lock is taken, so logging never runs while the mutex is
    // held.
    if (!parsed.WsError.empty()) logWarning(parsed.WsError);
    std::lock_guard lock(state().mutex);
    state().switches = std::move(parsed);
}

// Returns a copy, so callers never hold a reference into the cached state.
StartupSwitches TTolva_Startup_Parameters::Switches() {
    Initialize();
    std::lock_guard lock(state().mutex);
    return *state().switches;
}

bool TTolva_Startup_Parameters::StartedWithDebug() { return Switches().Debug; }
bool TTolva_Startup_Parameters::StartedWithExDebug() { return Switches().ExDebug; }
bool TTolva_Startup_Parameters::StartedWithLog() { return Switches().Log; }

void TTolva_Startup_Parameters::ResetForTesting() {
    std::lock_guard lock(state().mutex);
    state().switches.reset();
}

}  // namespace tolva::config
