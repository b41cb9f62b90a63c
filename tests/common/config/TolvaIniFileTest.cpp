/*
 * Exercises TTolvaIniFile on a temporary installation. It covers where the ini is found: through
 * the -I option, or in a Programs folder under the installation root. It also checks how load
 * failures are reported by kind, how deciphered login values become connection parameters, how
 * defaults, malformed values and the program kind shape what loads, and how the stored program
 * version is rewritten in place. Each case writes the file and calls runProgram, which resets the
 * cached load so the next getter loads again. ReadInteger and ReadString read the file directly
 * and need no reset.
 */
#include "common/config/TolvaIniFile.h"

#include "common/config/Encryption.h"
#include "platform/base/FormatSettings.h"
#include "ConfigFixture.h"
#include "platform/base/IniFile.h"
#include "tests/platform/base/Isolation.h"

#include <sys/stat.h>
#include <unistd.h>

namespace tolva::config {
namespace {

using testing::ConfigFixture;
using testing::readFile;
using testing::writeFile;
namespace fs = std::filesystem;

class TolvaIniFileTest : public ConfigFixture {
protected:
    // Login values are stored enciphered with the built-in phrase. The stored version equals the
    // fixture's running version, so loading leaves the file unchanged.
    std::string loginIni(const std::string& user, const std::string& password, const std::string& database) {
        return "[LoginDetails]\r\nUserName=" + EncryptText(user) + "\r\nPassword=" + EncryptText(password) +
               "\r\nDatabase=" + EncryptText(database) + "\r\n[Settings]\r\nProgramVersion=4.0.0.7\r\n";
    }
};

TEST_F(TolvaIniFileTest, OptionIWritings) {
    const fs::path elsewhere = root_ / "etc" / "Tolva.ini";
    const fs::path other = root_ / "other" / "Tolva.ini";
    writeFile(elsewhere, "");
    writeFile(other, "");
    writeIni("");
    struct Case { std::vector<std::string> args; fs::path expected; };
    // The option is matched without case and takes ':', a space or nothing before its value, with
    // blanks and quotes trimmed. A missing or non-file target falls through to a later -I, or else
    // to Programs/Tolva.ini.
    const Case cases[] = {
        {{"-I:" + elsewhere.string()}, elsewhere},
        {{"-i" + elsewhere.string()}, elsewhere},
        {{"-i " + elsewhere.string()}, elsewhere},
        {{"  -i:\"" + elsewhere.string() + "\"  "}, elsewhere},
        {{"-i", elsewhere.string()}, iniPath()},  // the option's own value is empty
        {{"-i:" + (root_ / "missing.ini").string(), "-i:" + other.string()}, other},
        {{"-i:" + root_.string()}, iniPath()},   // a folder is not a file
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        runProgram(root_ / "Programs" / "Tarvex", c.args);
        EXPECT_EQ(TTolvaIniFile::GetIniFileName(), c.expected);
        EXPECT_EQ(TTolvaIniFile::GetInstallationRoot(), root_) << "never derived from the ini's path";
    }
}

TEST_F(TolvaIniFileTest, LocatingBelowTheInstallationRoot) {
    struct Case { fs::path programsFolder; fs::path iniName; fs::path program; bool found; };
    const Case cases[] = {
        {"Programs", "Tolva.ini", "Programs/Tarvex", true},
        {"programs", "TOLVA.INI", "programs/Dorvak", true},        // names looked up without case
        {"Programs", "Tolva.ini", "Tarvex", true},                 // program in the root beside Programs
        {"Programs", "Tolva.ini", "Bin/Tolva_Med", true},          // Tolva_Med: one level below the root
        {"Programs", "", "Programs/Tarvex", true},                 // missing file keeps its name
        {"", "", "Bin/Tarvex", false},                             // no Programs folder
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program.string());
        // Each case rebuilds the tree from scratch, so folders and files from earlier cases cannot
        // be found.
        fs::remove_all(root_);
        fs::create_directories(root_);
        if (!c.programsFolder.empty()) fs::create_directories(root_ / c.programsFolder);
        if (!c.iniName.empty()) writeFile(root_ / c.programsFolder / c.iniName, "");
        runProgram(root_ / c.program);
        const fs::path expected =
            c.found ? root_ / c.programsFolder / (c.iniName.empty() ? fs::path("Tolva.ini") : c.iniName) : fs::path();
        EXPECT_EQ(TTolvaIniFile::GetIniFileName(), expected);
        EXPECT_EQ(TTolvaIniFile::GetInstallationRoot(), root_);
    }
}

TEST_F(TolvaIniFileTest, MissingOrUnreadableFileIsAnErrorNeverTheBuiltInLogin) {
    std::string db, params;
    // SetUp wrote no ini, so every getter must raise the not-present exception instead of using
    // built-in login values.
    EXPECT_THROW(TTolvaIniFile::GetConnection(db, params, false), ETolvaIniFileNotPresentException);
    try {
        TTolvaIniFile::GetUserName();
        FAIL();
    } catch (const ETolvaIniFileNotPresentException& e) {
        EXPECT_STREQ(e.what(), "IniFile not present");
    }
    EXPECT_FALSE(fs::exists(iniPath())) << "a failed load writes nothing";

    // A load that raised is tried again.
    writeIni(loginIni("ADMIN", "geheim", "server:/data/x.fdb"));
    EXPECT_EQ(TTolvaIniFile::GetUserName(), "ADMIN");

    // A folder in the file's place cannot be read either.
    fs::remove(iniPath());
    fs::create_directories(iniPath());
    // The successful load above is cached, so runProgram resets it before the folder is tried.
    runProgram(root_ / "Programs" / "Tarvex");
    EXPECT_THROW(TTolvaIniFile::GetDatabaseName(), ETolvaIniFileNotPresentException);
    fs::remove(iniPath());
    writeIni("");

    // Root reads the file despite mode none, so this case runs only for other users.
    if (::geteuid() != 0) {
        runProgram(root_ / "Programs" / "Tarvex");
        fs::permissions(iniPath(), fs::perms::none);
        EXPECT_THROW(TTolvaIniFile::GetPassword(), ETolvaIniFileNotPresentException);
        // Rights are restored so that later writes and TearDown can handle the file.
        fs::permissions(iniPath(), fs::perms::owner_read | fs::perms::owner_write);
    }
}

// A FIFO (or anything else that is no regular file) as Tolva.ini is refused as such, never waited on:
// neither by the load nor by a single value read straight from the file.
TEST_F(TolvaIniFileTest, NoRegularFileAsTheIniIsRefusedWithoutWaiting) {
    fs::create_directories(iniPath().parent_path());
    ASSERT_EQ(::mkfifo(iniPath().c_str(), 0666), 0);
    const auto load = [] {
        try {
            TTolvaIniFile::LoadIniSettings();
            return std::string("loaded");
        } catch (const ETolvaIniFileNotRegularException& e) {
            // The exception carries the file's mode, checked with S_ISFIFO, and its path, which
            // the lambda returns.
            return S_ISFIFO(e.Mode()) ? e.File().string() : std::string("wrong kind");
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    };
    EXPECT_EQ(::tolva::testing::callBesideFifo(iniPath(), load), iniPath().string());
    const auto readOne = [] {
        try {
            return TTolvaIniFile::ReadString("LoginDetails", "Database", "default");
        } catch (const base::IniFileError& e) {
            return std::string(e.what());
        }
    };
    // A single read raises the platform ini error, and its message names the kind of file.
    EXPECT_NE(::tolva::testing::callBesideFifo(iniPath(), readOne).find("Pipe (FIFO)"), std::string::npos);
}

TEST_F(TolvaIniFileTest, ConnectionParametersFromDecipheredLogin) {
    writeIni(loginIni("ADMIN", "geheim", "db-host:/data/Größe.fdb") + "[DatabaseSettings]\r\nCharacterSet=UTF8\r\n");
    std::string db, params;
    ASSERT_TRUE(TTolvaIniFile::GetConnection(db, params, false));
    EXPECT_EQ(db, "db-host:/data/Größe.fdb");
    // Parameters are joined with bare CR here, but with CRLF and a trailing break in the text
    // form; the role name is present though empty.
    EXPECT_EQ(params, "user_name=ADMIN\rpassword=geheim\rlc_ctype=UTF8\rsql_role_name=");
    EXPECT_EQ(TTolvaIniFile::GetDBParamsText(),
              "user_name=ADMIN\r\npassword=geheim\r\nlc_ctype=UTF8\r\nsql_role_name=\r\n");
    std::string untouched = "unset";
    // The call with true must raise and leave both output strings as they were.
    EXPECT_THROW(TTolvaIniFile::GetConnection(untouched, untouched, true), std::runtime_error);
    EXPECT_EQ(untouched, "unset");
}

TEST_F(TolvaIniFileTest, EmptyAndMissingValuesTakeTheirDefaults) {
    writeIni("[LoginDetails]\r\nUserName=\r\nPassword=\r\nDatabase=\r\n[Settings]\r\nProgramVersion=4.0.0.7\r\n");
    std::string db, params;
    // Empty values make GetConnection return false. User name and password fall back to their
    // defaults and the character set to WIN1252.
    EXPECT_FALSE(TTolvaIniFile::GetConnection(db, params, false));
    EXPECT_EQ(db, "") << "an empty database is not replaced";
    EXPECT_EQ(TTolvaIniFile::GetUserName(), defaultUserName());
    EXPECT_EQ(TTolvaIniFile::GetPassword(), defaultPassword());
    EXPECT_EQ(TTolvaIniFile::GetCharacterSet(), "WIN1252");

}

// A file that is there but names no database is reported as such, naming the file; no built-in
// database takes the place of the missing one. The other values still load. A damaged file is
// refused whole, named with why: a NUL byte (it would hide the sections after it, the database entry
// among them) or a size no product ini has.
TEST_F(TolvaIniFileTest, FileWithoutAUsableDatabaseNamesNone) {
    const std::string whole = loginIni("ADMIN", "geheim", "server:/data/x.fdb");
    struct Case { const char* what; std::string text; const char* damage = nullptr; };
    const Case cases[] = {
        {"empty", ""},
        {"random bytes", std::string("\x8f\x01\xe2=\x1b[\xff\xfe\r\n\x03\x9c]\x02\x7f", 15)},
        {"cut before the database", whole.substr(0, whole.find("\r\nDatabase="))},
        {"other sections only", "[Settings]\r\nProgramVersion=4.0.0.7\r\n"},
        {"NUL in a section name", "[Login" + std::string(1, '\0') + whole.substr(whole.find("Details]")),
         "sie enthält in Zeile 1 ein NUL-Zeichen"},
        {"NUL after the database", whole + std::string("\r\n\0", 3), "ein NUL-Zeichen"},
        {"beyond the bound", whole + std::string(static_cast<std::size_t>(kMaxProductIniSize), ';'), "Bytes groß"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeIni(c.text);
        runProgram(root_ / "Programs" / "Tarvex");
        std::string db = "unset", params;
        try {
            TTolvaIniFile::GetConnection(db, params, false);
            ADD_FAILURE() << "connected to \"" << db << "\"";
        } catch (const ETolvaIniFileNotPresentException& e) {
            // Every kind derives from the not-present exception and names iniPath(); damaged files
            // also give a reason containing the expected phrase.
            EXPECT_EQ(e.File(), iniPath());
            if (c.damage) {
                const auto* damaged = dynamic_cast<const ETolvaIniFileDamagedException*>(&e);
                ASSERT_NE(damaged, nullptr) << e.what();
                EXPECT_NE(damaged->Reason().find(c.damage), std::string::npos) << damaged->Reason();
            } else {
                EXPECT_NE(dynamic_cast<const ETolvaIniFileNoDatabaseException*>(&e), nullptr) << e.what();
                EXPECT_NE(std::string(e.what()).find(iniPath().string()), std::string::npos) << e.what();
            }
        }
        // The output parameter keeps its value when the call raises.
        EXPECT_EQ(db, "unset");
        EXPECT_THROW(TTolvaIniFile::GetDatabaseName(), ETolvaIniFileNotPresentException);
        // For undamaged files the other values still load, so the character set has its default.
        if (!c.damage)
            EXPECT_EQ(TTolvaIniFile::GetCharacterSet(), "WIN1252");
    }
}

TEST_F(TolvaIniFileTest, MalformedValuesDoNotStopTheLoad) {
    writeIni(loginIni("ADMIN", "geheim", "h:/d.fdb") + "[SystemSettings]\r\nInstallType=" + EncryptText("zwölf") +
             "\r\n[IV-Vertrag]\r\nEntry1=12 Left,Right,More\r\nEntry2=xx bad\r\nEntry3=7\r\nEntry4=03-OnlyRight\r\n"
             "Entry5=\r\nEntry6=09 never read\r\n");
    EXPECT_EQ(TTolvaIniFile::GetDatabaseName(), "h:/d.fdb");
    // InstallType deciphers to text that is not a number, so 0 is expected and the load goes on.
    EXPECT_EQ(TTolvaIniFile::GetInstallType(), 0);
    const auto entries = TTolvaIniFile::IVVertragEntries();
    // Entry2 fails to parse and is skipped, and the empty Entry5 ends reading, so Entry1, Entry3
    // and Entry4 remain and Entry6 is never reached.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].Number, 12);
    EXPECT_EQ(entries[0].LeftText, "Left");
    EXPECT_EQ(entries[0].RightText, "Right,More");
    EXPECT_EQ(entries[1].Number, 7);
    EXPECT_EQ(entries[1].RightText, "");
    EXPECT_EQ(entries[2].Number, 3);
    EXPECT_EQ(entries[2].LeftText, "");
    EXPECT_EQ(entries[2].RightText, "OnlyRight");
}

// The entry's first fields are counted in characters, so an umlaut in them is one character and
// the texts after it stay whole UTF-8.
TEST(IVVertragEntry, SplitsByCharactersNotBytes) {
    struct Case { const char* text; int number; const char* left; const char* right; };
    // The first two characters form the number and the third is skipped; the rest splits at the
    // first comma. For example, "12ü,abc" gives 12, an empty left text and "abc".
    const Case cases[] = {
        {"12ü,abc", 12, "", "abc"},
        {"07äLinks,Rechts", 7, "Links", "Rechts"},
        {"12€Öl,Über,mehr", 12, "Öl", "Über,mehr"},
        {"12 Left,Right,More", 12, "Left", "Right,More"},
        {"12ü", 12, "", ""},
        {"7", 7, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const TIV_Vertag_Value v(c.text);
        EXPECT_EQ(v.Number, c.number);
        EXPECT_EQ(v.LeftText, c.left);
        EXPECT_EQ(v.RightText, c.right);
    }
    // A non-digit among the first two characters, or an empty text, raises ConvertError.
    for (const char* text : {"1ü2,x", "ü1 x", ""})
        EXPECT_THROW(TIV_Vertag_Value{text}, tolva::base::ConvertError) << text;
}

TEST_F(TolvaIniFileTest, GdatFlagAndThePatchProgramsLoader) {
    struct Case { const char* line; ProgramKind kind; bool flag; };
    // Only the value 1, with blanks allowed around it, sets the flag, and only for the Tarvex
    // kind; the IV-Vertrag entries also load only for Tarvex.
    const Case cases[] = {
        {"Use_Default_GDAT_Date=1", ProgramKind::Tarvex, true},
        {"Use_Default_GDAT_Date=true", ProgramKind::Tarvex, false},
        {"Use_Default_GDAT_Date= 1 ", ProgramKind::Tarvex, true},
        {"", ProgramKind::Tarvex, false},
        {"Use_Default_GDAT_Date=1", ProgramKind::Dorvak, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        writeIni(loginIni("A", "B", "h:/d") + "[Taxation]\r\n" + c.line + "\r\n[IV-Vertrag]\r\nEntry1=01 a,b\r\n");
        // The kind is set before runProgram, so the reset load sees it.
        setProgramKind(c.kind);
        runProgram(root_ / "Programs" / "Tarvex");
        EXPECT_EQ(TTolvaIniFile::GetUseDefaultGDATDate(), c.flag);
        EXPECT_EQ(TTolvaIniFile::IVVertragEntries().size(), c.kind == ProgramKind::Tarvex ? 1u : 0u);
    }
}

TEST_F(TolvaIniFileTest, CsvSeparator) {
    struct Case { const char* line; const char* separator; };
    const Case cases[] = {
        {"CSVSeparator=TAB", "\t"}, {"CSVSeparator=tab", "t"}, {"CSVSeparator=;;", ";"},
        {"CSVSeparator=", ","},     {"", ","},                 {"CSVSeparator=\"TAB\"", "\t"},
        {"CSVSeparator=\xa7x", "§"},  // Windows-1252 on disk
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        writeIni(std::string("[Settings]\r\n") + c.line + "\r\n");
        runProgram(root_ / "Programs" / "Tarvex");
        EXPECT_EQ(TTolvaIniFile::GetCSVSeparator(), c.separator);
        writeIni("[Settings]\r\nCSVSeparator=|\r\n");
        EXPECT_EQ(TTolvaIniFile::GetCSVSeparator(), c.separator) << "cached for the process";
    }
}

TEST_F(TolvaIniFileTest, ProgramVersionWriteBack) {
    // Running version 4.0.0.7 (fixture).
    const std::string head = "; hand-kept\r\n[LoginDetails]\r\nUserName=" + EncryptText("A") + "\r\n\r\n[Settings]\r\n";
    const std::string tail = "CSVSeparator=;\r\n[Other]\r\nKey = value \r\n";
    struct Case { std::string stored; std::string expectedLine; std::string held; bool message; };
    // An older or empty stored version is replaced by the running 4.0.0.7. A newer one is kept
    // with its blanks. One that does not parse is kept, and a single message is shown.
    const Case cases[] = {
        {"ProgramVersion=4.0.0.7\r\n", "ProgramVersion=4.0.0.7\r\n", "4.0.0.7", false},
        {"ProgramVersion=3.76.4.512\r\n", "ProgramVersion=4.0.0.7\r\n", "4.0.0.7", false},
        {"ProgramVersion=\r\n", "ProgramVersion=4.0.0.7\r\n", "4.0.0.7", false},
        {"ProgramVersion= 5.1.0.0 \r\n", "ProgramVersion= 5.1.0.0 \r\n", "5.1.0.0", false},
        {"ProgramVersion=4.0.x.0\r\n", "ProgramVersion=4.0.x.0\r\n", "4.0.x.0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        writeIni(head + c.stored + tail);
        runProgram(root_ / "Programs" / "Tarvex");
        // Dialogs from earlier cases are cleared so the count covers only this load.
        dialogs_->clear();
        EXPECT_EQ(TTolvaIniFile::GetProgramVersion(), c.held);
        EXPECT_EQ(readFile(iniPath()), head + c.expectedLine + tail) << "one line changed, every other byte kept";
        EXPECT_EQ(dialogs_->shown().size(), c.message ? 1u : 0u);
    }
}

TEST_F(TolvaIniFileTest, ReadOnlyIniStillLoads) {
    if (::geteuid() == 0) GTEST_SKIP() << "root ignores file permissions";
    const std::string text = "[Settings]\r\nProgramVersion=1.0.0.0\r\n";
    writeIni(text);
    fs::permissions(iniPath(), fs::perms::owner_read);
    // The folder is made read-only as well, so no replacement file can be written beside the ini.
    fs::permissions(iniPath().parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    // The older stored version would be rewritten, yet the getter returns the running version and
    // the file keeps every byte.
    EXPECT_EQ(TTolvaIniFile::GetProgramVersion(), "4.0.0.7");
    EXPECT_EQ(readFile(iniPath()), text);
    fs::permissions(iniPath().parent_path(), fs::perms::owner_all);
    fs::permissions(iniPath(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(TolvaIniFileTest, ReadIntegerAndReadStringGoStraightToTheFile) {
    EXPECT_EQ(TTolvaIniFile::ReadInteger("Debugging", "Logging", 0), 0) << "a missing file is no error here";
    struct Case { const char* line; int value; };
    // Values parse as integers, with '$' for hex. Text or an empty value gives the default, and
    // section and key names are matched without case.
    const Case cases[] = {{"Logging=1", 1}, {"Logging=yes", 0}, {"Logging=", 0}, {"logging=$10", 16}, {"", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        writeIni(std::string("[Debugging]\r\n") + c.line + "\r\n");
        EXPECT_EQ(TTolvaIniFile::ReadInteger("Debugging", "Logging", 0), c.value);
    }
    writeIni("[A]\r\nB=first\r\n");
    EXPECT_EQ(TTolvaIniFile::ReadString("a", "b", "d"), "first");
    writeIni("[A]\r\nB=second\r\n");
    EXPECT_EQ(TTolvaIniFile::ReadString("A", "B", "d"), "second") << "not cached";
}

}  // namespace
}  // namespace tolva::config
