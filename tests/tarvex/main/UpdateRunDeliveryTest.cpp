// The update run takes a delivery whole or says what it did not take: damaged, cut-short and
// malformed data files, names in another case, gaps, incomplete first imports, and the exit codes
// that tell them apart. Real schema databases and laid deliveries; values read back.
#include "tests/tarvex/main/UpdateRunTestSupport.h"

#include "platform/base/TextEncoding.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <utility>
#include <set>
#include <sstream>

#include <sys/stat.h>

namespace tolva::tarvex {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::string>;
using testing::Checker;

const std::string kSuccess = "Das Taxations-Update wurde erfolgreich ausgeführt.";

std::string readBytes(const fs::path& path)
{
    std::stringstream content;
    content << std::ifstream(path, std::ios::binary).rdbuf();
    return content.str();
}

void writeBytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The offset just after the line that opens record `index` (0-based) of a data file, or npos.
std::size_t recordStart(const std::string& bytes, int index)
{
    int seen = -1;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t end = bytes.find('\n', at);
        const std::string line = bytes.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.rfind("00I", 0) == 0 || line.rfind("00U", 0) == 0 || line.rfind("00D", 0) == 0)
            if (++seen == index)
                return at;
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return std::string::npos;
}

// NextDeliveryTest with runs whose structured import only counts its calls.
class DeliveryTest : public testing::NextDeliveryTest {
protected:
    TUpdateRun& start()
    {
        dialogs->clear();
        view.quits.clear();
        structuredCalls = 0;
        TUpdateRun& run = newRun();
        run.Steps.ImportAbdataFiles = [this](bool) { return ++structuredCalls, true; };
        run.Start();
        return run;
    }
    std::string count(const std::string& sql) { return rows(sql).at(0); }

    // Runs `change` once, when the run starts reading the file titled `title` (the window shows
    // the title), before any of its records is read. True once it ran.
    std::shared_ptr<const bool> whenFileStarts(const std::string& title, std::function<void()> change)
    {
        auto ran = std::make_shared<bool>(false);
        view.onProcess = [this, title, change = std::move(change), ran] {
            if (!*ran && view.labels[RunLabel::Detail] == title) {
                *ran = true;
                change();
            }
        };
        return ran;
    }

    int structuredCalls = 0;
};

// The version row, the continuity rule and "already imported" use the kind's name whatever the
// case of the name on disk: a late file is refused in every spelling, a good one recorded as PAC_APO.
TEST_F(DeliveryTest, FileNameCaseDoesNotDefeatTheContinuityRule)
{
    for (const std::string spelling : {"PAC_APO.UPD", "pac_apo.upd", "Pac_Apo.Upd"}) {
        SCOPED_TRACE(spelling);
        const tools::LaidDelivery late = layNext([](tools::WholeDeliveryOptions& o) { o.gapKind = "PAC_APO"; });
        fs::rename(late.updateFolder / "PAC_APO.UPD", late.updateFolder / spelling);
        TUpdateRun& run = start();
        ASSERT_EQ(messages().size(), 1u);
        EXPECT_NE(messages()[0].find("Tolva-Taxations-Update vom 15.01.2024.\rPAC_APO.UPD"), std::string::npos)
            << messages()[0];
        EXPECT_EQ(run.ExitCode(), 1);
        EXPECT_EQ(count("SELECT COUNT(*) FROM H_ABDATA_VERSION WHERE UPPER(ABDATA_FILE) = 'PAC_APO'"), "1");
        EXPECT_EQ(count("SELECT COUNT(*) FROM H_ABDATA_PAC_APO WHERE DATE_CHANGE > '2024-01-01'"), "0");
        fs::remove(late.updateFolder / spelling);
    }

    const tools::LaidDelivery next = layNext();
    fs::rename(next.updateFolder / "PAC_APO.UPD", next.updateFolder / "pac_apo.upd");
    start();
    EXPECT_EQ(messages(), Rows{kSuccess});
    EXPECT_EQ(rows("SELECT TRIM(ABDATA_FILE), VALID_DATE FROM H_ABDATA_VERSION WHERE UPPER(ABDATA_FILE) = 'PAC_APO' "
                   "ORDER BY 2"),
              (Rows{"PAC_APO|20240101", "PAC_APO|20240115"}));
    // Taken once: the same file again is "already imported".
    start();
    EXPECT_EQ(count("SELECT COUNT(*) FROM H_ABDATA_VERSION WHERE UPPER(ABDATA_FILE) = 'PAC_APO'"), "2");
    EXPECT_EQ(messages(), Rows{std::string(kMsgNothingToTake)});
}

// A data file damaged after a valid header is refused whole: none of its records, no version row,
// nothing after it; the complete file laid afterwards brings every record.
TEST_F(DeliveryTest, DamagedDataFileLeavesNoneOfItsRecordsAndTheWholeFileIsTakenLater)
{
    const tools::LaidDelivery next = layNext();
    const fs::path pac = next.updateFolder / "PAC_APO.UPD";
    const std::string whole = readBytes(pac);
    const std::size_t sixth = recordStart(whole, 5);
    const std::size_t last = recordStart(whole, static_cast<int>(next.data.at("PAC_APO").records.size()) - 1);
    ASSERT_NE(sixth, std::string::npos);
    ASSERT_NE(last, std::string::npos);
    std::string random;
    unsigned state = 7;
    for (int i = 0; i < 100 * 1024; ++i)
        random += static_cast<char>((state = state * 1103515245u + 12345u) >> 16);
    const std::size_t bodyStart = recordStart(whole, 0);
    const std::vector<std::pair<const char*, std::string>> damages = {
        {"cut after its fifth record", whole.substr(0, sixth)},
        {"cut inside its last record", whole.substr(0, last + 40)},
        {"random bytes after the header", whole.substr(0, bodyStart) + random},
        {"end block counts differ", whole.substr(0, sixth) + whole.substr(recordStart(whole, 6))},
        {"its last record appended after its end block", whole + whole.substr(last)},
        {"a second file joined to it", whole + whole},
    };
    for (const auto& [name, bytes] : damages) {
        SCOPED_TRACE(name);
        writeBytes(pac, bytes);
        TUpdateRun& run = start();
        EXPECT_EQ(messages(), Rows{invalidDataFileMessage(pac)});
        EXPECT_EQ(run.ExitCode(), 1);
        EXPECT_TRUE(view.quits.empty());
        EXPECT_EQ(structuredCalls, 0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM H_ABDATA_PAC_APO WHERE DATE_CHANGE = '2024-01-15'"), "0");
        EXPECT_EQ(count("SELECT COUNT(*) FROM H_ABDATA_PAC_APO_MAIN A WHERE NOT EXISTS (SELECT 1 FROM "
                        "H_ABDATA_PAC_APO P WHERE P.PZN = A.PZN)"),
                  "0")
            << "no package without its row";
        EXPECT_EQ(versionsOf("20240115"), (Rows{"ADR_APO", "DAR_APO", "LAE_APO", "Tolva", "Tolva_SL", "WAR_APO"}))
            << "the kinds before it are in; no later kind, no price script";
    }

    // The end-of-file mark of older tools after the end block is no content.
    writeBytes(pac, whole + "\x1A");
    TUpdateRun& run = start();
    EXPECT_EQ(messages(), Rows{kSuccess});
    EXPECT_EQ(run.ExitCode(), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM H_ABDATA_PAC_APO WHERE DATE_CHANGE = '2024-01-15'"),
              std::to_string(next.data.at("PAC_APO").records.size()));
}

// A file that deletes a row and then fails leaves the row as it was; its corrected file of the
// same date, which does not delete it, ends with the row alive.
TEST_F(DeliveryTest, RecordsOfAFailedFileDoNotSurviveItsCorrectedRedelivery)
{
    const tools::LaidDelivery next = layNext();
    const fs::path tlg = next.updateFolder / "TLG_HA3.UPD";
    const std::string corrected = readBytes(tlg);
    std::set<std::string> touched;
    for (const tools::GenRecord& r : next.data.at("TLG_HA3").records)
        touched.insert(*r.find("01") + "|" + *r.find("02"));
    std::string victim;
    for (const std::string& key : rows("SELECT KEY_TLG, ZAEHLER_TLUG FROM H_ABDATA_H3_TL_GRUPPE ORDER BY 1, 2"))
        if (!touched.count(key)) {
            victim = key;
            break;
        }
    ASSERT_FALSE(victim.empty());
    const std::string keyTlg = victim.substr(0, victim.find('|'));
    const std::string counter = victim.substr(victim.find('|') + 1);
    // The file deletes the victim, then breaks off in its next record.
    writeBytes(tlg, corrected.substr(0, recordStart(corrected, 0)) + "00D\r\n01" + keyTlg + "\r\n02" + counter +
                        "\r\n00I\r\n01X\r\n02\r\n");
    const std::string victimRows = "SELECT DATE_CHANGE, DELETED FROM H_ABDATA_H3_TL_GRUPPE WHERE KEY_TLG = '" + keyTlg +
                                   "' AND ZAEHLER_TLUG = '" + counter + "' ORDER BY 1";
    start();
    EXPECT_EQ(messages(), Rows{invalidDataFileMessage(tlg)});
    EXPECT_EQ(rows(victimRows), Rows{"2024-01-01|0"});

    writeBytes(tlg, corrected);
    start();
    EXPECT_EQ(messages(), Rows{kSuccess});
    EXPECT_EQ(rows(victimRows), Rows{"2024-01-01|0"});
    EXPECT_EQ(count("SELECT COUNT(*) FROM H_ABDATA_VERSION WHERE ABDATA_FILE = 'TLG_HA3' AND VALID_DATE = '20240115'"),
              "1");
}

// Headers a run cannot take: the file is named, nothing of the delivery is taken, and the run
// does not say "nothing to take".
TEST_F(DeliveryTest, MalformedHeadersAreNamedAndRefuseTheDelivery)
{
    const auto header = [](const std::string& date03, const std::string& ext, const std::string& name,
                           const std::string& date04, const std::string& title) {
        return "00K\r\n01" + name + "\r\n02" + ext + "\r\n03" + date03 + "\r\n04" + date04 + "\r\n0501\r\n06" + title +
               "\r\n";
    };
    std::string utf16 = "\xFF\xFE";
    for (char c : header("20240115", "UPD", "LAE_APO", "20240101", "L\xE4nder"))
        utf16 += std::string(1, c) + '\0';
    const tools::LaidDelivery next = layNext();
    const fs::path lae = next.updateFolder / "LAE_APO.UPD";
    struct Case {
        const char* name;
        std::string bytes;
        Rows taken = {};        // version rows of the 15th afterwards
        std::string message = {};  // when not the invalid file's
    };
    const std::vector<Case> cases = {
        {"day 32", header("20240132", "UPD", "LAE_APO", "20240101", "L\xE4nder") + "00E\r\n"},
        {"month 13", header("20261345", "UPD", "LAE_APO", "20240101", "L\xE4nder") + "00E\r\n"},
        {"GES in an UPD run", header("20240115", "GES", "LAE_APO", "20240101", "L\xE4nder") + "00E\r\n"},
        {"wrong field 01", header("20240115", "UPD", "ADR_APO", "20240101", "L\xE4nder") + "00E\r\n"},
        {"empty field 04", header("20240115", "UPD", "LAE_APO", "", "L\xE4nder") + "00E\r\n"},
        {"field 04 not a date", header("20240115", "UPD", "LAE_APO", "202601xx", "L\xE4nder") + "00E\r\n"},
        {"empty field 06", header("20240115", "UPD", "LAE_APO", "20240101", "") + "00E\r\n"},
        {"no K record", header("20240115", "UPD", "LAE_APO", "20240101", "L\xE4nder").substr(5) + "00E\r\n"},
        {"ends before field 06", "00K\r\n01LAE_APO\r\n02UPD\r\n0320240115\r\n"},
        {"utf-16", utf16},
        {"utf-8 byte-order mark",
         "\xEF\xBB\xBF" + header("20240115", "UPD", "LAE_APO", "20240101", "L\xE4nder") + "00E\r\n", Rows{},
         utf8DataFileMessage(lae, 1)},
        {"random bytes", std::string(4096, '\x9c')},
        // Found only when the body is read, after the update scripts: none of the file's records stay.
        {"NUL bytes in the body",
         header("20240115", "UPD", "LAE_APO", "20240101", "L\xE4nder") +
             std::string("00I\r\n01\0D\r\n02Land\r\n00E\r\n", 25),
         Rows{"Tolva", "Tolva_SL"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(lae, c.bytes);
        TUpdateRun& run = start();
        EXPECT_EQ(messages(), Rows{c.message.empty() ? invalidDataFileMessage(lae) : c.message});
        EXPECT_EQ(dialogs->shown().back().flags, unsigned(vcl::MB_OK | vcl::MB_ICONERROR));
        EXPECT_EQ(run.ExitCode(), 1);
        EXPECT_EQ(structuredCalls, 0);
        EXPECT_EQ(versionsOf("20240115"), c.taken);
        EXPECT_EQ(count("SELECT COUNT(*) FROM H_ABDATA_LAE_APO WHERE DATE_CHANGE > '2024-01-01'"), "0");
    }
    // A name the run cannot read at all (a folder) is named as such.
    fs::remove(lae);
    fs::create_directory(lae);
    TUpdateRun& run = start();
    EXPECT_EQ(messages(), Rows{unreadableDataFileMessage(lae)});
    EXPECT_EQ(run.ExitCode(), 1);
    EXPECT_EQ(versionsOf("20240115"), (Rows{"Tolva", "Tolva_SL"}));
}

// A data file replaced after discovery checked it is refused by name when its turn comes:
// between two files (the header read when the file is taken), at its own opening (the header record
// the parse reads), and a file whose kind no longer follows the newest recorded version then. The
// files before it stay taken; the file itself and everything after it are not.
TEST_F(DeliveryTest, FileChangedAfterTheChecksIsRefusedWhenItsTurnComes)
{
    const tools::LaidDelivery next = layNext();
    const fs::path tlg = next.updateFolder / "TLG_HA3.UPD";
    const std::string checked = readBytes(tlg);
    tools::WholeDeliveryOptions afterNext = tools::laterDelivery(options, 2);
    afterNext.programFolder.clear();
    const std::string replacement = readBytes(tools::layDelivery(dir.file("after-next"), afterNext).updateFolder /
                                              "TLG_HA3.UPD");
    ASSERT_NE(replacement.substr(0, 60), checked.substr(0, 60));

    struct Case {
        const char* name;
        const char* startOf;  // the title of the file whose start triggers the change
        std::function<void()> change;
        std::string message;
    };
    // The first case changes the file while the files before it are read; they are taken then, so
    // the later cases meet only TLG_HA3 and the ProType list read before it.
    const std::vector<Case> cases = {
        {"overwritten while LAE_APO is read", "ABDATA LAE_APO vom 15.01.2024", [&] { writeBytes(tlg, replacement); },
         changedDataFileMessage(tlg)},
        {"overwritten as it is opened", "ABDATA TLG_HA3 vom 15.01.2024", [&] { writeBytes(tlg, replacement); },
         changedDataFileMessage(tlg)},
        // The header stays; one record's value differs (same size, written in place, the modification
        // time put back): the file is another one.
        {"same header, another record", "ProType-Liste",
         [&] {
             std::string bytes = checked;
             const std::size_t at = recordStart(bytes, 0);
             ASSERT_NE(at, std::string::npos);
             const std::size_t value = bytes.find('\n', at) + 3;
             bytes[value] = static_cast<char>(bytes[value] ^ 1);
             const auto time = fs::last_write_time(tlg);
             writeBytes(tlg, bytes);
             fs::last_write_time(tlg, time);
         },
         changedDataFileMessage(tlg)},
        {"the recorded versions changed", "ProType-Liste",
         [&] {
             Checker(dbPath).exec("UPDATE H_ABDATA_VERSION SET VALID_DATE = '20231201' WHERE ABDATA_FILE = 'TLG_HA3'");
         },
         continuityGapMessage(base::EncodeDate(2024, 1, 1), "TLG_HA3.UPD")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(tlg, checked);
        const auto changed = whenFileStarts(c.startOf, c.change);
        TUpdateRun& run = start();
        view.onProcess = nullptr;
        ASSERT_TRUE(*changed) << "changed at its point";
        EXPECT_EQ(messages(), Rows{c.message});
        EXPECT_EQ(run.ExitCode(), 1);
        EXPECT_TRUE(view.quits.empty());
        EXPECT_EQ(structuredCalls, 0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM H_ABDATA_H3_TL_GRUPPE WHERE DATE_CHANGE > '2024-01-01'"), "0");
        EXPECT_EQ(versionsOf("20240115"), (Rows{"ADR_APO", "DAR_APO", "FG_HA3", "HA3", "LAE_APO", "PAC_APO",
                                                "PGR2_APO", "Tolva", "Tolva_SL", "WAR_APO"}));
        EXPECT_EQ(rows("SELECT VALID_DATE FROM H_ABDATA_VERSION WHERE ABDATA_FILE = 'TLG_HA3' AND VALID_DATE > "
                       "'20240101'"),
                  Rows{});
        Checker(dbPath).exec("UPDATE H_ABDATA_VERSION SET VALID_DATE = '20240101' WHERE ABDATA_FILE = 'TLG_HA3'");
    }

    // The checked file laid again is taken: the run goes on where the refusal stopped it.
    writeBytes(tlg, checked);
    TUpdateRun& run = start();
    EXPECT_EQ(messages(), Rows{kSuccess});
    EXPECT_EQ(run.ExitCode(), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM H_ABDATA_VERSION WHERE ABDATA_FILE = 'TLG_HA3' AND VALID_DATE = '20240115'"),
              "1");
}

// Update and price scripts are read once, before anything runs: a script edited or replaced
// while the data files are taken is refused by name at its turn and nothing of the edit runs or is
// recorded; one that is no regular file (a FIFO) is refused before anything runs, without waiting
// on it. The script laid again as read is taken and sets the delivered price.
TEST_F(DeliveryTest, ScriptsRunAsTheRunReadThemOrNotAtAll)
{
    const tools::LaidDelivery next = layNext();
    const fs::path price = next.updateFolder / "Price-Upd" / next.priceScripts.at(0).fileName;
    const fs::path update = next.updateFolder / "Tolva-Upd" / next.updateScripts.at(0).fileName;
    const std::string priceText = readBytes(price);
    const std::string pzn = next.priceChanges.at(0).pzn;
    const std::string delivered = std::to_string(next.priceChanges.at(0).apoVk);
    ASSERT_NE(priceText.find("APO_VK = " + delivered), std::string::npos);
    const auto replaced = [&](std::string text, const std::string& from, const std::string& to) {
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const auto fifo = [](const fs::path& path) {
        fs::remove(path);
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    };
    struct Case {
        const char* name;
        // After the run read its scripts (it sets the bar's range then); empty: the script is a
        // FIFO from the start.
        std::function<void()> change;
        fs::path script;
        std::string message;
        const char* dataTaken;
    };
    const std::vector<Case> cases = {
        {"a FIFO as price script", {}, price, unreadableScriptMessage(price), "0"},
        {"a FIFO as update script", {}, update, unreadableScriptMessage(update), "0"},
        // The update scripts run first: nothing of the delivery is taken.
        {"update script edited in place",
         [&] { writeBytes(update, readBytes(update) + "\r\n"); },
         update, changedScriptMessage(update), "0"},
        {"update script replaced by another file",
         [&] {
             const fs::path other = update.parent_path() / "other.tmp";
             writeBytes(other, readBytes(update) + "\r\n");
             fs::rename(other, update);
         },
         update, changedScriptMessage(update), "0"},
        {"another price", [&] { writeBytes(price, replaced(priceText, "APO_VK = " + delivered, "APO_VK = 9999")); },
         price, changedScriptMessage(price), "1"},
        {"another date line",
         [&] { writeBytes(price, replaced(priceText, "DATE=" + next.priceScripts[0].date, "DATE=20240201")); }, price,
         changedScriptMessage(price), "1"},
        {"removed", [&] { fs::remove(price); }, price, changedScriptMessage(price), "1"},
    };
    const std::string updateText = readBytes(update);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool changed = false;
        if (c.change)
            view.onProgressMax = [&] {
                if (!std::exchange(changed, true))
                    c.change();
            };
        else
            fifo(c.script);
        TUpdateRun& run = start();
        view.onProgressMax = nullptr;
        EXPECT_EQ(changed, bool(c.change));
        EXPECT_EQ(messages(), Rows{c.message});
        EXPECT_EQ(run.ExitCode(), 1);
        EXPECT_NE(count("SELECT APO_VK FROM ABDATA_PAC_APO WHERE PZN = '" + pzn + "'"), "9999");
        EXPECT_EQ(count("SELECT COUNT(*) FROM H_ABDATA_VERSION WHERE ABDATA_FILE STARTING WITH 'Price' AND "
                        "VALID_DATE >= '20240115'"),
                  "0");
        EXPECT_EQ(count("SELECT COUNT(*) FROM H_ABDATA_VERSION WHERE ABDATA_FILE = 'LAE_APO' AND "
                        "VALID_DATE = '20240115'"),
                  c.dataTaken);
        fs::remove(price);
        fs::remove(update);
        writeBytes(price, priceText);
        writeBytes(update, updateText);
    }
    start();
    EXPECT_EQ(messages(), Rows{kSuccess});
    EXPECT_EQ(count("SELECT APO_VK FROM ABDATA_PAC_APO WHERE PZN = '" + pzn + "'"), delivered);
    EXPECT_EQ(rows("SELECT VALID_DATE FROM H_ABDATA_VERSION WHERE ABDATA_FILE = 'Price' AND VALID_DATE >= '20240115'"),
              Rows{next.priceScripts[0].date});
}

// A data file written as UTF-8 is refused by file and line, where discovery meets it (in its header)
// and where the parse meets it (in a record); nothing of it is stored garbled.
TEST_F(DeliveryTest, Utf8DataFileIsRefusedByFileAndLine)
{
    const tools::LaidDelivery next = layNext();
    const fs::path adr = next.updateFolder / "ADR_APO.UPD";
    const std::string windows1252 = readBytes(adr);
    const auto lineOf = [](const std::string& bytes, std::size_t offset) {
        return static_cast<std::int64_t>(std::count(bytes.begin(), bytes.begin() + offset, '\n')) + 1;
    };
    // The whole file converted: its first line with an umlaut is in the body.
    const std::string utf8 = base::win1252ToUtf8(windows1252);
    const std::size_t firstUmlaut = std::find_if(utf8.begin(), utf8.end(), [](char c) { return c & 0x80; }) -
                                    utf8.begin();
    ASSERT_LT(firstUmlaut, utf8.size()) << "the generated addresses hold umlauts";
    // The title in UTF-8: found by discovery, before anything runs.
    const std::string title = "ABDATA ADR_APO vom 15.01.2024";
    std::string titleUtf8 = windows1252;
    titleUtf8.replace(titleUtf8.find(title), title.size(), "Adressen der Hersteller \xC3\xA4\xC3\xB6\xC3\xBC");
    struct Case {
        const char* name;
        std::string bytes;
        std::int64_t line;
        Rows taken;  // version rows of the 15th afterwards
    };
    const std::vector<Case> cases = {
        {"title", titleUtf8, 7, Rows{}},
        {"whole file", utf8, lineOf(utf8, firstUmlaut), Rows{"LAE_APO", "Tolva", "Tolva_SL"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(adr, c.bytes);
        TUpdateRun& run = start();
        EXPECT_EQ(messages(), Rows{utf8DataFileMessage(adr, c.line)});
        EXPECT_EQ(run.ExitCode(), 1);
        EXPECT_EQ(versionsOf("20240115"), c.taken);
        EXPECT_EQ(count("SELECT COUNT(*) FROM H_ABDATA_ADR_APO WHERE DATE_CHANGE > '2024-01-01'"), "0");
    }
    writeBytes(adr, windows1252);
    start();
    EXPECT_EQ(messages(), Rows{kSuccess});
}

// Two files of one kind whose names differ only in letter case: neither is taken, both are named.
TEST_F(DeliveryTest, OneKindInTwoSpellingsRefusesTheDeliveryNamingBoth)
{
    const tools::LaidDelivery next = layNext();
    fs::copy_file(next.updateFolder / "PAC_APO.UPD", next.updateFolder / "pac_apo.upd");
    TUpdateRun& run = start();
    EXPECT_EQ(messages(), Rows{sameKindTwiceMessage(next.updateFolder, {"PAC_APO.UPD", "pac_apo.upd"})});
    EXPECT_EQ(run.ExitCode(), 1);
    EXPECT_EQ(versionsOf("20240115"), Rows{}) << "refused before anything ran";

    fs::remove(next.updateFolder / "pac_apo.upd");
    start();
    EXPECT_EQ(messages(), Rows{kSuccess});
}

// Updates and deletes of countries, addresses, dosage forms and product groups whose key the
// database lacks write nothing, and the run counts and names them as for the other kinds.
TEST_F(DeliveryTest, UnknownKeysOfTheOneRowPerKeyKindsAreCountedAndNoSuccess)
{
    const tools::LaidDelivery next = layNext();
    const fs::path lae = next.updateFolder / "LAE_APO.UPD";
    std::string bytes = readBytes(lae);
    const auto& records = next.data.at("LAE_APO").records;
    int update = -1, remove = -1;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].kind == 'U' && update < 0)
            update = static_cast<int>(i);
        if (records[i].kind == 'D' && remove < 0)
            remove = static_cast<int>(i);
    }
    ASSERT_GE(update, 0);
    ASSERT_GE(remove, 0);
    // Both keys become ones the database does not hold (same line count).
    for (const int index : {update, remove}) {
        const std::size_t keyLine = bytes.find("\n01", recordStart(bytes, index)) + 3;
        bytes.replace(keyLine, bytes.find('\r', keyLine) - keyLine, index == update ? "QQ" : "QX");
    }
    writeBytes(lae, bytes);

    TUpdateRun& run = start();
    EXPECT_EQ(messages(), Rows{skippedEntriesMessage({{"LAE_APO.UPD", 2}})});
    EXPECT_EQ(run.ExitCode(), 1);
    EXPECT_TRUE(view.quits.empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM H_ABDATA_LAE_APO WHERE LAE_APO_KEY IN ('QQ', 'QX')"), "0");
    EXPECT_EQ(versionsOf("20240115").size(), 9u + 4u) << "every file taken, the scripts ran";
}

// Exit codes: nothing new has its own, a refusal is 1.
TEST_F(DeliveryTest, NothingNewHasAnExitCodeOfItsOwn)
{
    layNext();
    start();
    ASSERT_EQ(messages(), Rows{kSuccess});
    TUpdateRun& run = start();
    EXPECT_EQ(messages(), Rows{std::string(kMsgNothingToTake)});
    EXPECT_EQ(run.ExitCode(), kExitNothingNew);
    EXPECT_EQ(run.UnattendedExitCode(), kExitNothingNew);
    EXPECT_NE(kExitNothingNew, 0);
    EXPECT_NE(kExitNothingNew, 1);
}

// A package-size update whose (PZN, TYP) has no row writes nothing, like an update of any unknown
// key; the file is taken, but the run counts it and does not say success.
TEST_F(DeliveryTest, UpdateOfAnUnknownPackageSizeIsCountedAndNoSuccess)
{
    const tools::LaidDelivery next = layNext();
    const fs::path pgr2 = next.updateFolder / "PGR2_APO.UPD";
    std::string bytes = readBytes(pgr2);
    const auto& records = next.data.at("PGR2_APO").records;
    int index = -1;
    for (std::size_t i = 0; i < records.size() && index < 0; ++i)
        if (records[i].kind == 'U')
            index = static_cast<int>(i);
    ASSERT_GE(index, 0);
    // The update's first changed field becomes a TYP the package does not have (same line count).
    const std::size_t keyLine = bytes.find("\n01", recordStart(bytes, index));
    ASSERT_NE(keyLine, std::string::npos);
    const std::size_t changedLine = bytes.find('\n', keyLine + 1) + 1;
    bytes.replace(changedLine, bytes.find('\r', changedLine) - changedLine, "0597");
    writeBytes(pgr2, bytes);
    const std::string pzn = *records[index].find("01");

    TUpdateRun& run = start();
    EXPECT_EQ(messages(), Rows{skippedEntriesMessage({{"PGR2_APO.UPD", 1}})});
    EXPECT_EQ(run.ExitCode(), 1);
    EXPECT_TRUE(view.quits.empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM H_ABDATA_PGR2_APO WHERE PZN = '" + pzn + "' AND TYP = 97"), "0");
    EXPECT_EQ(versionsOf("20240115").size(), 9u + 4u) << "every file taken, the scripts ran";
}

class FirstDeliveryTest : public testing::UpdateRunTest {};

// A first import without all nine kinds takes nothing and names the missing files.
TEST_F(FirstDeliveryTest, IncompleteFirstImportNamesTheMissingKinds)
{
    lay(first());
    // PAC_APO is the checks' key file; any other kind may be missing.
    fs::remove(taxDir / "DAR_APO.GES");
    fs::remove(taxDir / "HA3.GES");
    TUpdateRun& run = newRun();
    run.Start();
    EXPECT_EQ(messages(), Rows{incompleteFirstImportMessage(taxDir, {"DAR_APO.GES", "HA3.GES"})});
    EXPECT_EQ(run.ExitCode(), 1);
    EXPECT_TRUE(view.quits.empty());
    EXPECT_EQ(rows("SELECT COUNT(*) FROM H_ABDATA_VERSION"), Rows{"0"});
    EXPECT_EQ(rows("SELECT COUNT(*) FROM ABDATA_IMPORTVERSION"), Rows{"0"});

    dialogs->clear();
    lay(first());
    newRun().Start();
    EXPECT_EQ(messages(), Rows{kSuccess});
    EXPECT_EQ(rows("SELECT IMPORT_VERSION FROM ABDATA_IMPORTVERSION"), Rows{"1"});
}

// The first delivery left in the folder after its import is nothing new, as an update delivery
// taken twice; an update file among it is still judged by the checks, which miss its key file.
TEST_F(FirstDeliveryTest, FirstDeliveryAgainIsNothingNewButAnUpdateFileAmongItIsChecked)
{
    const tools::WholeDeliveryOptions options = first();
    lay(options);
    newRun().Start();
    ASSERT_EQ(messages(), Rows{kSuccess});

    dialogs->clear();
    TUpdateRun& again = newRun();
    again.Start();
    EXPECT_EQ(messages(), Rows{std::string(kMsgNothingToTake)});
    EXPECT_EQ(again.ExitCode(), kExitNothingNew);

    tools::WholeDeliveryOptions next = tools::laterDelivery(options, 1);
    next.programFolder.clear();
    fs::copy_file(tools::layDelivery(dir.file("next"), next).updateFolder / "HA3.UPD", taxDir / "HA3.UPD");
    dialogs->clear();
    EXPECT_THROW(newRun().Start(), ETaxationValidationException);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM H_ABDATA_VERSION WHERE VALID_DATE > '20240101'"), Rows{"0"});
}

}  // namespace
}  // namespace tolva::tarvex
