// What an operator reads about the failures of a program's start: the message as raised, then in
// German what happened and what to do; never the class name.
#include "common/diagnostics/OperatorText.h"

#include <gtest/gtest.h>

#include "common/config/TolvaIniFile.h"
#include <functional>
#include <stdexcept>
#include <vector>

namespace tolva::diagnostics {
namespace {

struct HintCase {
    const char* name;
    std::function<std::exception_ptr()> raise;
    std::vector<std::string> hintHas;  // empty: no hint
};

std::exception_ptr dbError(const std::string& text)
{
    return std::make_exception_ptr(std::runtime_error(text));
}

class OperatorTextTest : public ::testing::TestWithParam<HintCase> {};

TEST_P(OperatorTextTest, KeepsTheMessageAndAddsWhatToDo)
{
    try {
        std::rethrow_exception(GetParam().raise());
    } catch (const std::exception& e) {
        const std::string text = operatorText(e);
        EXPECT_EQ(text.rfind(e.what(), 0), 0u) << text;
        const std::string hint = operatorHint(e);
        if (GetParam().hintHas.empty()) {
            EXPECT_EQ(hint, "");
            EXPECT_EQ(text, e.what());
        } else {
            EXPECT_EQ(text, std::string(e.what()) + "\r\r" + hint);
            for (const std::string& part : GetParam().hintHas)
                EXPECT_NE(hint.find(part), std::string::npos) << part << " in " << hint;
        }
        EXPECT_EQ(text.find("Exception"), std::string::npos) << "no class name: " << text;
    }
}

const HintCase kCases[] = {
    {"IniMissingNamesTheFileAndTheWayOut",
     [] {
         return std::make_exception_ptr(
             config::ETolvaIniFileNotPresentException("IniFile not present", "/srv/tolva/Programs/Tolva.ini"));
     },
     {"/srv/tolva/Programs/Tolva.ini", "scripts/tolva-ini", "-i<Pfad>"}},
    {"IniWithoutProgramsFolder",
     [] { return std::make_exception_ptr(config::ETolvaIniFileNotPresentException("IniFile not present")); },
     {"\"Programs\"", "-i<Pfad>"}},
    {"DatabaseHeldByAnotherEmbeddedEngine",
     [] {
         return dbError("Cannot connect to \"/d/t.fdb\": I/O error during \"lock\" operation for file \"/d/t.fdb\"\r"
                        "-Database already opened with engine instance, incompatible with current");
     },
     {"anderen Programm", "Firebird-Server"}},
    {"LoginRefused",
     [] { return dbError("Your user name and password are not defined. Ask your database administrator"); },
     {"Tolva.ini", "ISC_USER"}},
    {"ConnectionLost", [] { return dbError("connection shutdown"); }, {"abgebrochen", "nicht übernommen"}},
    {"Cancelled", [] { return dbError("operation was cancelled"); }, {"abgebrochen"}},
    {"IniNamesNoDatabase",
     [] { return std::make_exception_ptr(config::ETolvaIniFileNoDatabaseException("/srv/tolva/Programs/Tolva.ini")); },
     {"/srv/tolva/Programs/Tolva.ini", "nennt keine Datenbank", "keiner Datenbank verbunden", "scripts/tolva-ini"}},
    {"DiskFullNamesTheDatabaseFile",
     [] {
         return dbError("I/O error during \"write\" operation for file \"/srv/data/tolva.fdb\"\r"
                        "-Error while trying to write to file\r-No space left on device");
     },
     {"/srv/data/tolva.fdb", "ist voll", "Platz"}},
    {"OtherErrorsStayAsTheyAre", [] { return dbError("arithmetic exception, numeric overflow"); }, {}},
};

INSTANTIATE_TEST_SUITE_P(Failures, OperatorTextTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HintCase>& info) { return std::string(info.param.name); });

TEST(ExceptionDetails, NameTheClassAndBreakLinesWithLineFeeds)
{
    const config::ETolvaIniFileNotPresentException e("IniFile not present\rsecond line", "/x/Tolva.ini");
    EXPECT_EQ(exceptionDetails(e), "tolva::config::ETolvaIniFileNotPresentException: IniFile not present\nsecond line");
}

}  // namespace
}  // namespace tolva::diagnostics
