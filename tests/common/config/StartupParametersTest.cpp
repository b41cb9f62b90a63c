/*
 * Checks how command-line arguments become startup switches. It covers the accepted spellings and
 * prefixes, the full set of switch names, the flag derived when no settings switch is given, and
 * the WS: workstation number with its error text. It also covers the once-per-process state in
 * TTolva_Startup_Parameters and the properties mode computed from two flags. withProgram puts a
 * program path first in each list, as a real command line has.
 */
#include "common/config/StartupParameters.h"

#include "common/config/GlobalProgProperties.h"

#include <gtest/gtest.h>

namespace tolva::config {
namespace {

std::vector<std::string> withProgram(std::vector<std::string> args) {
    args.insert(args.begin(), "/opt/tolva/Programs/Tarvex");
    return args;
}

TEST(StartupParameters, SwitchSpellings) {
    struct Case { std::vector<std::string> args; bool debug; bool log; };
    // Only a bare name or a single '-', '/' or '-/' prefix matches, in any case. A second dash, a
    // suffix, a leading blank or '/-' does not match.
    const Case cases[] = {
        {{"debug"}, true, false},
        {{"-DEBUG"}, true, false},
        {{"/debug"}, true, false},
        {{"-/LOG"}, false, true},
        {{"--DEBUG"}, false, false},
        {{"-DEBUG2"}, false, false},
        {{" DEBUG"}, false, false},
        {{"/-DEBUG"}, false, false},
        {{"DEBUG", "LOG", "-nodebug"}, true, true},  // later arguments never clear a flag
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const auto s = parseStartupParameters(withProgram(c.args));
        EXPECT_EQ(s.Debug, c.debug);
        EXPECT_EQ(s.Log, c.log);
    }
}

TEST(StartupParameters, EverySwitchName) {
    const auto s = parseStartupParameters(withProgram(
        {"DEBUG", "EXDEBUG", "FULL", "SINGLEEXECUTION", "LIMITED", "LOGLINE", "LOG", "UTF8SCALES", "SCALESDEBUGMODE",
         "OPTIONS_PATH", "USER_SETTINGS", "GLOBAL_SETTINGS", "NO_SERVICE_CHECK", "SHOW_CONTROL_NAME", "NO_WSAL"}));
    for (bool flag : {s.Debug, s.ExDebug, s.Full, s.SingleExecution, s.Limited, s.LogLine, s.Log, s.Utf8Scales,
                      s.ScalesDebugMode, s.OptionsPath, s.UserSettings, s.GlobalSettings, s.NoServiceCheck,
                      s.ShowControlName, s.NoWsal})
        EXPECT_TRUE(flag);
    // NoSettingsSwitch is derived, and a single settings switch such as USER_SETTINGS or
    // GLOBAL_SETTINGS makes it false.
    EXPECT_FALSE(s.NoSettingsSwitch);
}

TEST(StartupParameters, NoArgumentsAndTheDerivedFlag) {
    const auto none = parseStartupParameters(withProgram({}));
    EXPECT_FALSE(none.Debug || none.ExDebug || none.Log || none.Ws || none.UserSettings);
    EXPECT_TRUE(none.NoSettingsSwitch);
    EXPECT_EQ(none.WorkstationNumber, 0);
    EXPECT_FALSE(parseStartupParameters(withProgram({"USER_SETTINGS"})).NoSettingsSwitch);
    EXPECT_FALSE(parseStartupParameters(withProgram({"-global_settings"})).NoSettingsSwitch);
}

TEST(StartupParameters, WorkstationNumber) {
    struct Case { std::vector<std::string> args; bool ws; int number; bool error; };
    // The number accepts a '$' hex form, so WS:$1F gives 31. An empty or non-numeric value sets
    // WsError and leaves the number at 0, while Ws is still set.
    const Case cases[] = {
        {{"ws:7", "WS:9"}, true, 7, false},
        {{"-WS:12"}, true, 12, false},
        {{"WS:$1F"}, true, 31, false},
        {{"WS:"}, true, 0, true},
        {{"WS:abc", "WS:5"}, true, 0, true},  // only the first WS: argument gives the number
        {{"XWS:5"}, false, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const auto s = parseStartupParameters(withProgram(c.args));
        EXPECT_EQ(s.Ws, c.ws);
        EXPECT_EQ(s.WorkstationNumber, c.number);
        EXPECT_EQ(!s.WsError.empty(), c.error);
    }
}

TEST(StartupParameters, ParsedOnceForTheProcess) {
    // The process-wide state is reset before and after, so other tests see no parsed switches.
    TTolva_Startup_Parameters::ResetForTesting();
    TTolva_Startup_Parameters::InitializeFrom(withProgram({"-debug", "WS:oops"}));
    EXPECT_TRUE(TTolva_Startup_Parameters::StartedWithDebug());
    EXPECT_FALSE(TTolva_Startup_Parameters::StartedWithLog());
    TTolva_Startup_Parameters::Initialize();  // already parsed: the captured command line is not read again
    EXPECT_TRUE(TTolva_Startup_Parameters::StartedWithDebug());
    TTolva_Startup_Parameters::ResetForTesting();
}

TEST(GlobalProgPropertiesTest, ModeIsTwoWithoutFlags) {
    // ProgramPropertiesMode() is expected to give 2 here; the explicit form gives 1 for the first
    // flag alone and 0 for both.
    EXPECT_EQ(ProgramPropertiesMode(), 2);
    EXPECT_EQ(programPropertiesMode(true, false), 1);
    EXPECT_EQ(programPropertiesMode(true, true), 0);
}

}  // namespace
}  // namespace tolva::config
