// Delivery files changed by another tool while the real program reads them, or after its checks
// with the modification time put back (`rsync --inplace`, an editor, `touch -r`): the run takes
// nothing of such a file, names it and ends with exit 1. The change is made by a shim loaded into
// the program at an exact read of the file, so every case is the same on every run.
#include "tests/tarvex/main/UnattendedRunSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>

namespace tolva::tarvex {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The same bytes with one letter changed in the last value that has one (before the end record
// when there is one): the same size, still a sound file, but not the file checked.
std::string changedSameSize(std::string bytes)
{
    const std::size_t end = std::min(bytes.rfind("\n00E"), bytes.size());
    for (std::size_t i = end; i-- > 0;) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        const std::size_t lineStart = bytes.rfind('\n', i) + 1;
        // Values only: not the field number, not a block line.
        if (i < lineStart + 2 || bytes.compare(lineStart, 2, "00") == 0 || !std::isalpha(c))
            continue;
        bytes[i] = c == 'Z' ? 'Y' : c == 'z' ? 'y' : static_cast<char>(c + 1);
        return bytes;
    }
    ADD_FAILURE() << "no letter to change";
    return bytes;
}

class DeliveryFileProgramTest : public testing::UnattendedRunTest {
protected:
    // The shim's settings: `file` becomes `changed` at the nth read that starts at `offset`.
    std::string tamper(const fs::path& file, std::int64_t offset, int nth)
    {
        const fs::path with = dir.file("changed.bin");
        std::ofstream(with, std::ios::binary | std::ios::trunc) << changedSameSize(readAll(file));
        fs::remove(done);
        fs::remove(log);
        return "LD_PRELOAD='" + std::string(TAMPER_SHIM) + "' TOLVA_TAMPER_FILE='" + file.string() +
               "' TOLVA_TAMPER_WITH='" + with.string() + "' TOLVA_TAMPER_OFFSET=" + std::to_string(offset) +
               " TOLVA_TAMPER_NTH=" + std::to_string(nth) + " TOLVA_TAMPER_DONE='" + done.string() +
               "' TOLVA_TAMPER_LOG='" + log.string() + "'";
    }

    // How often the last run began a read of the file at the shim's offset.
    int readsSeen() const
    {
        std::ifstream in(log);
        return static_cast<int>(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
    }

    // Version rows the last run added.
    std::vector<std::string> added(const std::vector<std::string>& before)
    {
        std::vector<std::string> rows;
        for (const std::string& row : versionRows())
            if (std::find(before.begin(), before.end(), row) == before.end())
                rows.push_back(row);
        return rows;
    }

    // The database as after the first delivery, for a case to start from.
    void keepDatabase() { fs::copy_file(dbPath, dir.file("base.fdb"), fs::copy_options::overwrite_existing); }
    void restoreDatabase() { fs::copy_file(dir.file("base.fdb"), dbPath, fs::copy_options::overwrite_existing); }

    void expectRefused(const fs::path& file, const std::vector<std::string>& before, const std::string& kind)
    {
        EXPECT_TRUE(fs::exists(done)) << "the file was not changed: the case tests nothing";
        EXPECT_EQ(lastExit, 1) << output;
        EXPECT_NE(output.find(file.string()), std::string::npos) << output;
        EXPECT_NE(output.find("verändert"), std::string::npos) << output;
        EXPECT_EQ(output.find("erfolgreich"), std::string::npos) << output;
        for (const std::string& row : added(before))
            EXPECT_NE(row.rfind(kind + " ", 0), 0u) << "taken: " << row;
    }

    fs::path done = dir.file("tampered");
    fs::path log = dir.file("tamper.log");
    int lastExit = -1;
};

// Written in place while the run reads it, each file the run takes: refused by name, nothing of it
// taken. A data file larger than one read is torn between its first block and the rest.
TEST_F(DeliveryFileProgramTest, AFileChangedWhileItIsReadIsRefusedByName)
{
    lay(0, true);
    ASSERT_EQ(run(), 0) << output;
    keepDatabase();
    const struct {
        const char* file;
        const char* kind;  // version rows of this name must not come from the run
        bool atTheEnd;     // changed at the read that finds the end, else after the first block
    } cases[] = {
        {"PAC_APO.UPD", "PAC_APO", false},
        {"EXAMPLE.UPD", "EXAMPLE", true},
        {"Tolva-Upd/Tolva.UPD", "Tolva", true},
        {"Price-Upd/Tolva_Price1.UPD", "Price", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        restoreDatabase();
        tools::WholeDeliveryOptions options = tools::laterDelivery({}, 1);
        options.baseRecords = 10;
        options.inserts = 400;  // PAC_APO.UPD beyond one block of 64 KiB
        options.updates = 3;
        options.deletes = 1;
        options.structuredRecords = 4;
        options.programFolder = programs;
        tools::layDelivery(updateFolder, options);
        const fs::path file = updateFolder / c.file;
        const auto size = static_cast<std::int64_t>(fs::file_size(file));
        ASSERT_TRUE(c.atTheEnd || size > 65536) << size;
        const auto before = versionRows();
        lastExit = run(tamper(file, c.atTheEnd ? size : 65536, 1));
        expectRefused(file, before, c.kind);
        if (std::string(c.file) == "Tolva-Upd/Tolva.UPD")
            EXPECT_TRUE(added(before).empty()) << "nothing runs before the refusal";
    }
}

// Changed in place after the run's checks, with its modification time put back: a data file, the
// structured file and the ProType list are refused at each read that follows the run's look at
// them, the last one before the commit included. The run's passes over the file are counted first,
// on a copy of the database.
TEST_F(DeliveryFileProgramTest, AFileChangedAfterTheChecksWithItsTimeRestoredIsRefused)
{
    lay(0, true);
    ASSERT_EQ(run(), 0) << output;
    keepDatabase();
    const struct {
        const char* file;
        const char* kind;
        int passesAfterTheChecks;  // the run's own reads from its look at the file on
    } cases[] = {
        {"PAC_APO.UPD", "PAC_APO", 3},  // discovery's header, the header at its turn, the records
        {"EXAMPLE.UPD", "EXAMPLE", 4},  // count and check, then count and take
        {"ProType/PROTYP.GES", "LAE_APO", 2},  // the header, the list (before any data file)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        restoreDatabase();
        lay(1, true);
        const fs::path file = updateFolder / c.file;
        ASSERT_EQ(run(tamper(file, 0, 1000)), 0) << output;
        const int passes = readsSeen();
        ASSERT_GE(passes, c.passesAfterTheChecks);
        for (int nth = passes - c.passesAfterTheChecks + 1; nth <= passes; ++nth) {
            SCOPED_TRACE("read " + std::to_string(nth) + " of " + std::to_string(passes));
            restoreDatabase();
            lay(1, true);
            const auto before = versionRows();
            lastExit = run(tamper(file, 0, nth));
            expectRefused(file, before, c.kind);
        }
    }
}

}  // namespace
}  // namespace tolva::tarvex
