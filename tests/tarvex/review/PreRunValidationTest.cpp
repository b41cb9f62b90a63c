/*
 * Exercises TaxationPreRunValidation against a schema database and a temporary folder tree. The
 * fixture writes delivery data files into an update folder, version rows into H_ABDATA_VERSION and
 * an [ABDATA_FILES] section into TARVEX.INI, then calls RunChecks and compares its return value
 * and the issues text. The validation object is made lazily by validation() and reused by later
 * calls in the same test, so RequiredImportDate, GetKeyFileDate and Connection report on the last
 * run. A second live object is refused, which is why tests go through that accessor. Other tests
 * cover BuildFileList, the errors that stop a run, and CreateValidationInstance at program start.
 */
#include "tarvex/review/PreRunValidation.h"

#include "platform/vcl/Dialogs.h"
#include "tarvex/abdata/TarvexIni.h"
#include "tests/tarvex/abdata/StructuredTestSupport.h"
#include "tests/tarvex/main/UpdateTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tolva::tarvex {
namespace {

// The header of a data file as deliveries write it (Windows-1252, CR LF).
void writeDataFile(const std::filesystem::path& file, const std::string& name, const std::string& ext,
                   const std::string& validDate, const std::string& secondDate)
{
    // Binary mode keeps the CR LF pairs unchanged; name, extension and the two dates follow the
    // field prefixes 01 to 04 of the first record group.
    std::ofstream(file, std::ios::binary) << "00K\r\n01" << name << "\r\n02" << ext << "\r\n03" << validDate
                                          << "\r\n04" << secondDate << "\r\n05\r\n06Testlieferung\r\n07\r\n080\r\n"
                                          << "00E\r\n010\r\n020\r\n030\r\n0414\r\n";
}

std::string unreadable(const std::string& file)
{
    // The whole German finding for an unreadable header, so tests can compare the complete issues
    // text rather than a fragment.
    return "Der Kopf der Datei " + file +
           " kann nicht gelesen werden: sie ist keine gültige Taxations-Datei. Ersetzen Sie sie durch die Datei der "
           "Lieferung.";
}

class PreRunValidationTest : public testing::SchemaDatabaseTest {
protected:
    void SetUp() override
    {
        // The base SetUp runs first, before the Checker is opened on dbPath.
        SchemaDatabaseTest::SetUp();
        std::filesystem::create_directories(updateFolder);
        std::filesystem::create_directories(programFolder);
        checker = std::make_unique<testing::Checker>(dbPath);
    }

    void file(const std::string& name, const std::string& validDate = "20260315",
              const std::string& secondDate = "20260301", const std::string& ext = "UPD")
    {
        // The file name is built from name and ext, e.g. file("HA3") writes HA3.UPD with valid
        // date 20260315 and second date 20260301.
        writeDataFile(updateFolder / (name + "." + ext), name, ext, validDate, secondDate);
    }
    void imported(const std::string& name, const std::string& date)
    {
        // The version row RunChecks compares with a file's header dates; NOT_VISIBLE is always 0
        // here.
        checker->exec("INSERT INTO H_ABDATA_VERSION (ABDATA_FILE, VALID_DATE, NOT_VISIBLE) VALUES (?, ?, 0)",
                      {name, date});
    }
    void ini(const std::string& text)
    {
        // Overwrites TARVEX.INI on each call and prepends the section header, so callers pass only
        // the keys, each ending in CR LF.
        std::ofstream(programFolder / "TARVEX.INI", std::ios::binary) << "[ABDATA_FILES]\r\n" << text;
    }
    TaxationPreRunValidation& validation()
    {
        // Created on first use only; an object already made is returned as it is.
        if (!instance)
            instance = std::make_unique<TaxationPreRunValidation>(dbPath, "user_name=SYSDBA\rlc_ctype=WIN1252");
        return *instance;
    }

    std::filesystem::path updateFolder = dir.path() / "root" / "Tarvex";
    std::filesystem::path programFolder = dir.path() / "Programs";
    std::unique_ptr<testing::Checker> checker;
    std::unique_ptr<TaxationPreRunValidation> instance;
};

TEST_F(PreRunValidationTest, FileListTakesTheIniFilesOnceWithTheirFirstDate)
{
    ini("Count=5\r\nFILE_01=EXAMPLE\r\nDATE_01=\r\nFILE_02=lae_apo\r\nDATE_02=20990101\r\nFILE_03=\r\n"
        "DATE_03=20000101\r\nFILE_04=example\r\nDATE_04=20000101\r\nFILE_05=PREISE\r\nDATE_05=20260101\r\n");
    std::vector<std::string> listed;
    for (const auto& entry : BuildFileList(programFolder)) listed.push_back(entry.Name + "@" + entry.DateString);
    // The fixed files come first with 20130101 even when the ini gives LAE_APO another date. The
    // blank FILE_03 is dropped, names are upper-cased, and the second EXAMPLE adds no entry, so
    // its first, empty date is kept over 20000101.
    EXPECT_EQ(listed, (std::vector<std::string>{"PAC_APO@20130101", "LAE_APO@20130101", "ADR_APO@20130101",
                                                "DAR_APO@20130101", "WAR_APO@20130101", "PGR2_APO@20130101",
                                                "HA3@20130101", "FG_HA3@20130101", "TLG_HA3@20130101", "EXAMPLE@",
                                                "PREISE@20260101"}));
}

TEST_F(PreRunValidationTest, ThreeFindingsInTheirExactText)
{
    // EXAMPLE has an empty date, so it is always checked; the name with a quote is just a name.
    ini("Count=3\r\nFILE_01=EXAMPLE\r\nDATE_01=\r\nFILE_02=Q'UOTE\r\nDATE_02=20260101\r\nFILE_03=lae_apo\r\n"
        "DATE_03=\r\n");
    file("PAC_APO");
    // LAE_APO is missing.
    file("ADR_APO", "20260301");  // another valid-from date
    file("DAR_APO");              // never imported
    for (const char* name : {"WAR_APO", "PGR2_APO", "HA3", "FG_HA3", "TLG_HA3", "EXAMPLE", "Q'UOTE"}) file(name);
    for (const char* name : {"PAC_APO", "WAR_APO", "PGR2_APO", "HA3", "FG_HA3", "Q'UOTE"}) imported(name, "20260301");
    imported("TLG_HA3", "20260315");
    imported("EXAMPLE", "20260302");
    imported("DAR_APO", "20260215");  // older than required

    std::string issues;
    // The key file PAC_APO gives valid date 20260315 and second date 20260301. ADR_APO's header
    // says 20260301 instead of 20260315, and DAR_APO's only row, 20260215, is before 20260301.
    // TLG_HA3 at 20260315 and EXAMPLE at 20260302 raise nothing, so a later version row passes.
    // Q'UOTE, checked with a quote in its name, finds its row.
    EXPECT_FALSE(validation().RunChecks(updateFolder, ".UPD", programFolder, issues));
    EXPECT_EQ(issues, "3 Issues found\r\r"
                      "File LAE_APO.UPD does not exist\r"
                      "Different applicable date range for entries in ADR_APO\r"
                      "DAR_APO needs imported for 20260301\r");
    // The required import date is the key file's second date, and the key file date is its valid
    // date.
    EXPECT_EQ(validation().RequiredImportDate(), "20260301");
    EXPECT_EQ(validation().GetKeyFileDate(), "20260315");
    // The connection is closed when RunChecks returns, even after findings.
    EXPECT_FALSE(validation().Connection().Connected()) << "closed after the checks";

    // Mended, the next run finds nothing and leaves the text alone.
    file("LAE_APO");
    file("ADR_APO");
    imported("LAE_APO", "20260301");
    imported("ADR_APO", "20260301");
    imported("DAR_APO", "20260301");
    issues = "untouched";
    // Every file now exists and has a row for 20260301, so the run passes; a passing run leaves
    // the issues string as the caller gave it.
    EXPECT_TRUE(validation().RunChecks(updateFolder, ".UPD", programFolder, issues));
    EXPECT_EQ(issues, "untouched");
}

// A structured file of the delivery, listed in other letter case, taken before: its header is read
// by its own layout and its version row found under the name the import stores.
TEST_F(PreRunValidationTest, StructuredFileTakenBeforeIsNoFinding)
{
    ini("Count=1\r\nFILE_01=example\r\nDATE_01=\r\n");
    // Every fixed file is present and taken at the required date, so only the structured EXAMPLE
    // can give a finding.
    for (const char* name : kFixedValidationFiles) {
        file(name);
        imported(name, "20260301");
    }
    abdata::testing::StructuredFile structured;
    structured.validDate = "20260315";
    structured.records = {{'I', {{"01", "0001"}}}};
    structured.write(updateFolder);
    // Stored upper-case although the ini lists example; the findings below still use the ini's
    // spelling.
    imported("EXAMPLE", "20260315");
    std::string issues;
    EXPECT_TRUE(validation().RunChecks(updateFolder, ".UPD", programFolder, issues)) << issues;

    // Another date, or not taken, is still found.
    structured.validDate = "20260301";
    structured.write(updateFolder);
    EXPECT_FALSE(validation().RunChecks(updateFolder, ".UPD", programFolder, issues));
    EXPECT_EQ(issues, "1 Issues found\r\rDifferent applicable date range for entries in example\r");
    // Without a version row the structured file is reported as needing import at the required date
    // 20260301.
    checker->exec("DELETE FROM H_ABDATA_VERSION WHERE ABDATA_FILE = 'EXAMPLE'");
    structured.validDate = "20260315";
    structured.write(updateFolder);
    EXPECT_FALSE(validation().RunChecks(updateFolder, ".UPD", programFolder, issues));
    EXPECT_EQ(issues, "1 Issues found\r\rexample needs imported for 20260301\r");
    // A header the structured layout does not have.
    std::ofstream(updateFolder / "EXAMPLE.UPD", std::ios::binary) << "00X\r\n";
    EXPECT_FALSE(validation().RunChecks(updateFolder, ".UPD", programFolder, issues));
    EXPECT_EQ(issues, "1 Issues found\r\r" + unreadable("EXAMPLE.UPD") + "\r");
}

// A data file whose header cannot be read is named as such, not as a file of another date.
TEST_F(PreRunValidationTest, UnreadableHeaderIsNamedAsSuch)
{
    for (const char* name : kFixedValidationFiles) {
        file(name);
        imported(name, "20260301");
    }
    const std::string header = "00K\r\n01HA3\r\n02UPD\r\n0320260315\r\n0420260301\r\n05\r\n06Preise\r\n";
    // A little-endian byte-order mark, then each header byte followed by a zero byte, gives UTF-16
    // text of the same characters.
    std::string utf16 = "\xFF\xFE";
    for (char c : header) utf16 += std::string(1, c) + '\0';
    std::string random;
    unsigned state = 99;
    // A fixed seed makes the random bytes the same on every run.
    for (int i = 0; i < 4096; ++i) random += static_cast<char>((state = state * 1103515245u + 12345u) >> 16);
    // Each case breaks the header in another way; the last keeps the layout but names FG_HA3 in
    // field 01 of HA3.UPD.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"no K record", header.substr(5)},
        {"byte-order mark", "\xEF\xBB\xBF" + header},
        {"UTF-16", utf16},
        {"random bytes", random},
        {"another field 01", "00K\r\n01FG_HA3" + header.substr(header.find("\r\n02"))},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        // trunc replaces the previous case's bytes; all other fixed files stay valid, so the
        // unreadable header is the only finding.
        std::ofstream(updateFolder / "HA3.UPD", std::ios::binary | std::ios::trunc) << bytes;
        std::string issues;
        EXPECT_FALSE(validation().RunChecks(updateFolder, ".UPD", programFolder, issues));
        EXPECT_EQ(issues, "1 Issues found\r\r" + unreadable("HA3.UPD") + "\r");
    }
}

TEST_F(PreRunValidationTest, CountThatIsNoIntegerStopsTheChecks)
{
    file("PAC_APO");
    // None of these is a whole integer: letters only, trailing letters, a blank.
    for (const char* count : {"x", "1a", " "}) {
        ini(std::string("Count=") + count + "\r\nFILE_01=EXAMPLE\r\n");
        std::string issues;
        // Not a finding to pass over: the operator is sent to the Tarvex.ini entry itself.
        try {
            validation().RunChecks(updateFolder, ".UPD", programFolder, issues);
            ADD_FAILURE() << "no error for Count=" << count;
        } catch (const abdata::ETarvexIniError& e) {
            // The message names the section and key, so the operator can find the entry.
            EXPECT_NE(std::string(e.what()).find("[ABDATA_FILES] Count="), std::string::npos) << e.what();
        }
    }
}

TEST_F(PreRunValidationTest, EarlyKeyDateChecksNoFixedFile)
{
    // Only the key file, named in other letter case, in a complete delivery.
    writeDataFile(updateFolder / "pac_apo.ges", "PAC_APO", "GES", "20130101", "20130101");
    std::string issues;
    EXPECT_TRUE(validation().RunChecks(updateFolder, ".GES", programFolder, issues));
    EXPECT_EQ(issues, "");
    EXPECT_EQ(validation().GetKeyFileDate(), "20130101");
}

TEST_F(PreRunValidationTest, KeyFileProblemsStopTheChecks)
{
    struct Case {
        const char* file;     // written into the update folder, or nothing
        const char* ext;      // the run's decision
        const char* message;
    };
    // Both cases throw the same exception: no key file at all, and a key file with .UPD when the
    // run asks for .GES.
    for (const Case& c : {Case{nullptr, ".UPD", "Key file PAC_APO not present"},
                          Case{"PAC_APO.UPD", ".GES", "Key file PAC_APO not present"}}) {
        std::filesystem::remove_all(updateFolder);
        std::filesystem::create_directories(updateFolder);
        if (c.file) {
            const std::string spec = c.file;
            // A spec may carry ":date" to set the second date; neither case here does, so the
            // second date is 20260301.
            const auto colon = spec.find(':');
            const std::string secondDate = colon == std::string::npos ? "20260301" : spec.substr(colon + 1);
            writeDataFile(updateFolder / spec.substr(0, colon), "PAC_APO", "UPD", "20260315", secondDate);
        }
        std::string issues;
        try {
            validation().RunChecks(updateFolder, c.ext, programFolder, issues);
            ADD_FAILURE() << c.message << ": no exception";
        } catch (const ETaxationValidationException& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // The exception leaves issues empty and the connection closed.
        EXPECT_EQ(issues, "");
        EXPECT_FALSE(validation().Connection().Connected());
    }
}

// A key file whose header cannot be read is the one finding: no other file can be judged without
// its dates.
TEST_F(PreRunValidationTest, UnreadableKeyFileHeaderIsTheOnlyFinding)
{
    // A second date written with dashes makes the key file's header unreadable.
    writeDataFile(updateFolder / "PAC_APO.UPD", "PAC_APO", "UPD", "20260315", "2026-03-01");
    std::string issues;
    EXPECT_FALSE(validation().RunChecks(updateFolder, ".UPD", programFolder, issues));
    EXPECT_EQ(issues, "1 Issues found\r\r" + unreadable("PAC_APO.UPD") + "\r");
    EXPECT_FALSE(validation().Connection().Connected());
}

TEST_F(PreRunValidationTest, OneInstancePerProcess)
{
    validation();
    try {
        // Constructed while instance is alive, so the constructor throws; after instance.reset() a
        // new object can be made.
        TaxationPreRunValidation second(dbPath, "user_name=SYSDBA");
        ADD_FAILURE() << "a second instance was made";
    } catch (const ETaxationValidationException& e) {
        EXPECT_STREQ(e.what(), "Cannot create multiple instances of a singleton object");
    }
    instance.reset();
    EXPECT_NO_THROW(validation());
}

// The program's start: the product ini's database and login, or a dialog and a quit.
TEST_F(PreRunValidationTest, StartUpConnectsOrShowsWhyAndQuits)
{
    struct Case {
        std::string database;  // in the product ini
        std::string dialogStart;  // empty: the instance is made
    };
    // A path under the test folder that is never created, so the connection attempt fails.
    const std::string missing = (dir.path() / "missing.fdb").string();
    for (const Case& c : {Case{dbPath, ""},
                          Case{"", "Tolva kann keine Verbindung zur Datenbank herstellen. \rÜberprüfen Sie, ob "
                                   "Firebird läuft und die Datenbank vorhanden ist."},
                          // The class name goes to the log; the operator reads the engine's text.
                          Case{missing, "Exception initializing TaxationPrechecksClass : \rCannot connect to \"" +
                                            missing + "\""}}) {
        const auto ini = dir.path() / "Tolva.ini";
        // An empty database name gives the generic German dialog, and a missing file gives the
        // engine's connection error.
        testing::writeProductIni(ini, c.database);
        testing::useProductIni(ini);
        vcl::ScopedScriptedDialogs dialogs;
        int quits = 0;
        std::vector<std::string> logged;
        // The first callback counts quit requests, the second receives the exception to be logged.
        auto made = CreateValidationInstance([&] { ++quits; },
                                             [&](const std::exception& e) { logged.push_back(e.what()); });
        // Only a failed connection has details for the log.
        EXPECT_EQ(logged.size(), c.database == missing ? 1u : 0u) << c.database;
        if (c.dialogStart.empty()) {
            ASSERT_NE(made, nullptr);
            EXPECT_TRUE(made->Connection().Connected());
            EXPECT_EQ(quits, 0);
            EXPECT_TRUE(dialogs->shown().empty());
        } else {
            EXPECT_EQ(made, nullptr) << c.database;
            EXPECT_EQ(quits, 1) << c.database;
            ASSERT_EQ(dialogs->shown().size(), 1u) << c.database;
            // rfind at position 0 checks that the dialog text begins with the expected start,
            // since more text may follow.
            EXPECT_EQ(dialogs->shown()[0].text.rfind(c.dialogStart, 0), 0u) << dialogs->shown()[0].text;
            EXPECT_EQ(dialogs->shown()[0].type, vcl::MsgDlgType::Error);
        }
    }
    // Clears the product ini selected by useProductIni, so later tests do not read it.
    config::TTolvaIniFile::ResetForTesting();
}

}  // namespace
}  // namespace tolva::tarvex
