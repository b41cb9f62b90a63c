#pragma once
// A throw-away installation tree and a clean process state for the configuration units.
#include "common/config/ProgramContext.h"
#include "common/config/TolvaIniFile.h"
#include "common/config/VersionControl.h"
#include "platform/vcl/Dialogs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace tolva::config::testing {

namespace fs = std::filesystem;

// The random suffix keeps repeated or parallel runs from sharing a folder; create_directories
// throws if the folder cannot be made.
inline fs::path makeTempDir(const std::string& tag) {
    std::random_device rd;
    const fs::path dir = fs::temp_directory_path() / ("tolva-cfg-" + tag + "-" + std::to_string(rd()));
    fs::create_directories(dir);
    return dir;
}

inline void writeFile(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    // The temporary stream is flushed and closed at the end of the statement, so a read that
    // follows sees the bytes.
    std::ofstream(file, std::ios::binary) << bytes;
}

inline std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

class ConfigFixture : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = makeTempDir("root");
        savedFileVersion_ = TVersion_Control::FileVersion();
        setProgramKind(ProgramKind::Tarvex);
        setUnattended(false);
        TVersion_Control::InitFileVersion({4, 0, 0, 7});
        TVersion_Control::ResetReportedFailures();
        TTolvaIniFile::ResetForTesting();
        runProgram(root_ / "Programs" / "Tarvex");
    }
    void TearDown() override {
        // Later tests of the same program see the program's own version again.
        TVersion_Control::InitFileVersion(savedFileVersion_);
        TTolvaIniFile::ResetForTesting();
        setCommandLine({});
        std::error_code ec;
        // Tests may remove permissions, so owner rights are added back first to let remove_all
        // enter and delete everything; the error_code overloads keep teardown from throwing.
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root_, ec);
    }

    // The program file and its arguments; the file itself is created so the folder exists.
    void runProgram(const fs::path& program, std::vector<std::string> arguments = {}) {
        writeFile(program, "");
        arguments.insert(arguments.begin(), program.string());
        setCommandLine(std::move(arguments));
        TTolvaIniFile::ResetForTesting();
    }

    fs::path iniPath() const { return root_ / "Programs" / "Tolva.ini"; }
    void writeIni(const std::string& text) { writeFile(iniPath(), text); }

    fs::path root_;
    VersionParts savedFileVersion_;
    vcl::ScopedScriptedDialogs dialogs_;
};

}  // namespace tolva::config::testing
