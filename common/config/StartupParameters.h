#pragma once
// The product's shared command-line switches, parsed once at start-up. A switch may be written in
// any case and may carry one leading "-", then one leading "/": debug, -DEBUG, /debug and -/LOG
// count; --DEBUG, -DEBUG2 and " DEBUG" do not. Later arguments never clear a switch.
#include <cstdint>
#include <string>
#include <vector>

namespace tolva::config {

struct StartupSwitches {
    bool Debug = false;
    bool ExDebug = false;
    bool Full = false;
    bool SingleExecution = false;
    bool Limited = false;
    bool LogLine = false;
    bool Log = false;
    bool Utf8Scales = false;
    bool ScalesDebugMode = false;
    bool OptionsPath = false;
    bool UserSettings = false;
    bool GlobalSettings = false;
    bool NoServiceCheck = false;
    bool ShowControlName = false;
    bool NoWsal = false;

    bool Ws = false;                  // a "WS:" argument was given
    std::int32_t WorkstationNumber = 0;  // from the first "WS:" argument; 0 when it is not a number
    bool NoSettingsSwitch = true;     // neither USER_SETTINGS nor GLOBAL_SETTINGS

    // Set when the first "WS:" argument's number is not an integer (the number stays 0).
    std::string WsError;
};

// Pure: arguments from index 0 (the program's own path) to the last.
StartupSwitches parseStartupParameters(const std::vector<std::string>& arguments);

class TTolva_Startup_Parameters {
public:
    TTolva_Startup_Parameters() = delete;

    // Parses the captured command line unless it was parsed already; a malformed "WS:" number is
    // logged and start-up goes on.
    static void Initialize();
    static void InitializeFrom(const std::vector<std::string>& arguments);
    static StartupSwitches Switches();

    static bool StartedWithDebug();
    static bool StartedWithExDebug();
    static bool StartedWithLog();

    static void ResetForTesting();
};

}  // namespace tolva::config
