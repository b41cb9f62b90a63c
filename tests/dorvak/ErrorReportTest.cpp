// The log of a run nobody watches: where it goes when the installation cannot take it, and the line
// on standard error that says so.
#include "dorvak/ErrorReport.h"

#include <gtest/gtest.h>

#include "common/diagnostics/SystemSettings.h"
#include "tests/common/config/ConfigFixture.h"

namespace tolva::dorvak {
namespace {

namespace fs = std::filesystem;

// Fixture that runs each test as the Dorvak program with the fallback log root set to root_/"own",
// then sets the program kind to Tarvex and clears the log root afterwards, so later tests do not
// write logs under this test's folder.
class UnattendedLogTest : public config::testing::ConfigFixture {
protected:
    void SetUp() override {
        ConfigFixture::SetUp();
        config::setProgramKind(config::ProgramKind::Dorvak);
        // The fallback sits under root_, next to the installation's Error_Logs, so one test can
        // block each place in turn.
        diagnostics::TSystemSettings::setLogRoot(root_ / "own");
    }
    void TearDown() override {
        diagnostics::TSystemSettings::setLogRoot({});
        config::setProgramKind(config::ProgramKind::Tarvex);
        ConfigFixture::TearDown();
    }
    // The error_code overload turns a missing folder, or a path that is a file, into an empty list
    // instead of an exception.
    std::vector<fs::path> filesIn(const fs::path& folder) {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path());
        return out;
    }
};

// Three stages share one root: the installation folder takes the log; then a file named Error_Logs
// blocks it and the user's own folder takes it; then "own" is blocked too and only the message on
// standard error remains.
TEST_F(UnattendedLogTest, StandardErrorSaysWhereTheLogWent) {
    ::testing::internal::CaptureStderr();
    logUnattendedFailure("Fehler", "details");
    std::string said = ::testing::internal::GetCapturedStderr();
    auto files = filesIn(root_ / "Error_Logs");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(said.find("Error log: " + files[0].string()), std::string::npos) << said;

    fs::remove_all(root_ / "Error_Logs");
    // A regular file at the folder's path keeps the folder from being created.
    config::testing::writeFile(root_ / "Error_Logs", "blocked");
    ::testing::internal::CaptureStderr();
    logUnattendedFailure("Fehler", "details");
    said = ::testing::internal::GetCapturedStderr();
    files = filesIn(root_ / "own" / "Error_Logs");
    ASSERT_EQ(files.size(), 1u) << "the user's own folder takes the log";
    // The report starts with its title and a CRLF: "Fehler" is 6 characters plus \r\n, 8 in all.
    EXPECT_EQ(config::testing::readFile(files[0]).substr(0, 8), "Fehler\r\n");
    EXPECT_NE(said.find("Error log: " + files[0].string() + " (the installation's folder could not take it"),
              std::string::npos)
        << said;

    fs::remove_all(root_ / "own");
    config::testing::writeFile(root_ / "own", "blocked too");
    ::testing::internal::CaptureStderr();
    logUnattendedFailure("Fehler", "details");
    said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("The error report could not be saved"), std::string::npos) << said;
}

}  // namespace
}  // namespace tolva::dorvak
