#pragma once
// An installation with the real program beside its Tolva.ini, run unattended (TOLVA_START_UPDATE) as
// an operator's script starts it, on laid deliveries.
#include "tests/tarvex/main/UpdateRunTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/wait.h>

namespace tolva::tarvex::testing {

namespace fs = std::filesystem;

class UnattendedRunTest : public SchemaDatabaseTest {
protected:
    void SetUp() override
    {
        SchemaDatabaseTest::SetUp();
        fs::create_directories(programs);
        fs::copy_file(TARVEX_EXE, programs / "Tarvex");
        testing::writeProductIni(programs / "Tolva.ini", dbPath);
    }

    tools::LaidDelivery lay(int sequence, bool structured = false)
    {
        tools::WholeDeliveryOptions first;
        first.baseRecords = 10;
        first.inserts = 3;
        first.updates = 3;
        first.deletes = 1;
        first.structuredRecords = structured ? 4 : -1;
        tools::WholeDeliveryOptions options = sequence == 0 ? first : tools::laterDelivery(first, sequence);
        options.programFolder = programs;
        return tools::layDelivery(updateFolder, options);
    }

    // Runs the update unattended with `environment` added and `arguments` (quoted as the shell
    // needs) after the program; returns the exit code, output in `output`.
    int run(const std::string& environment = {}, const std::string& arguments = {})
    {
        const fs::path out = dir.file("out.txt");
        const std::string command = "cd '" + programs.string() +
                                    "' && env -u TOLVA_ACCEPT_FINDINGS QT_QPA_PLATFORM=offscreen "
                                    "TOLVA_START_UPDATE=1 " +
                                    environment + " timeout -k 10 600 ./Tarvex " + arguments + " > '" + out.string() + "' 2>&1";
        const int status = std::system(command.c_str());
        std::ifstream in(out, std::ios::binary);
        output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::vector<std::string> versionRows()
    {
        return Checker(dbPath).rows("SELECT ABDATA_FILE || ' ' || VALID_DATE FROM H_ABDATA_VERSION ORDER BY 1");
    }

    fs::path programs = dir.file("Programs");
    fs::path updateFolder = dir.file("Tarvex");
    std::string output;
};


}  // namespace tolva::tarvex::testing
