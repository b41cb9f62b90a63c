// The program itself, started in an installation folder as the demo lays it out.
#include "tests/tarvex/main/UpdateTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace tolva::tarvex {
namespace {

namespace fs = std::filesystem;

class TarvexProgramTest : public testing::SchemaDatabaseTest {
protected:
    // Runs the program through the shell in the copied installation folder, with Qt offscreen and
    // the given variables and arguments. Standard output and error go to out.txt. The result is
    // the exit code, or -1 when the program did not exit normally.
    int run(const std::string& environment, const std::string& arguments = {})
    {
        const std::string command = "cd '" + programs.string() + "' && env QT_QPA_PLATFORM=offscreen " + environment +
                                    " ./Tarvex " + arguments + " > '" + dir.file("out.txt").string() + "' 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path programs = dir.file("Programs");
    fs::path shot = dir.file("window.png");
};

TEST_F(TarvexProgramTest, OpensItsWindowOnTheInstallation)
{
    fs::create_directories(programs);
    fs::copy_file(TARVEX_EXE, programs / "Tarvex");
    testing::writeProductIni(programs / "Tolva.ini", dbPath);
    // The screenshot variable makes the program write its window to shot, and exit code 0 is
    // expected.
    ASSERT_EQ(run("TOLVA_SCREENSHOT='" + shot.string() + "'"), 0);
    EXPECT_TRUE(fs::exists(shot));
    // Above 1000 bytes, so the file is more than an empty one.
    EXPECT_GT(fs::file_size(shot), 1000u);
    std::ifstream ini(programs / "Tarvex.ini");
    std::string text((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("AutoCommit=True"), std::string::npos);
    // The data module created the procedure.
    testing::Checker checker(dbPath);
    EXPECT_EQ(checker.rows("SELECT COUNT(*) FROM RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME = 'MARK_ABDATA_VISIBLE'"),
              std::vector<std::string>{"1"});
}

TEST_F(TarvexProgramTest, UnreachableDatabaseEndsTheProgramWithAnError)
{
    fs::create_directories(programs);
    fs::copy_file(TARVEX_EXE, programs / "Tarvex");
    testing::writeProductIni(programs / "Tolva.ini", dir.file("missing.fdb").string());
    // TOLVA_QUIT_AFTER_START lets the run end by itself; the missing database must end it with a
    // nonzero code.
    EXPECT_NE(run("TOLVA_QUIT_AFTER_START=1"), 0);
    // The failed connection does not create the database file.
    EXPECT_FALSE(fs::exists(dir.file("missing.fdb")));
    // Told once on standard error, without class names: those are in the exception log.
    std::ifstream in(dir.file("out.txt"));
    const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string told = "Cannot connect to \"" + dir.file("missing.fdb").string() + "\"";
    ASSERT_NE(output.find(told), std::string::npos) << output;
    // A second search, from one past the first hit, must find nothing: the message appears once.
    EXPECT_EQ(output.find(told, output.find(told) + 1), std::string::npos) << output;
    for (const char* name : {"DbError", "tolva::", "Exception"})
        EXPECT_EQ(output.find(name), std::string::npos) << output;
    bool logged = false;
    // rfind with position 0 is a prefix test: any file in the program folder whose name starts
    // with Tarvex_Exception_ counts as the log.
    for (const auto& entry : fs::directory_iterator(programs))
        logged = logged || entry.path().filename().string().rfind("Tarvex_Exception_", 0) == 0;
    EXPECT_TRUE(logged) << "the details went nowhere";
}

}  // namespace
}  // namespace tolva::tarvex
