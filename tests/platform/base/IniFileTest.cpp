/*
 * Tests IniFile on files written into a temporary folder. Reads cover sections, keys and typed
 * values, with names matched without regard to case. Writes must change only the affected line and
 * keep line ends, byte order mark, encoding, permissions, owner and links. Refusals must be raised
 * as IniFileError. kProductIni is a hand-kept file with comments, duplicates, quotes and non-ASCII
 * text, shared by most read tests. Several write tests run the write in a forked child under a
 * file-size limit or as an unprivileged user, then check that the original file is whole and no
 * stray file remains in its folder.
 */
#include "platform/base/IniFile.h"

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include "platform/base/TextEncoding.h"
#include "tests/platform/base/Isolation.h"
#include "tests/platform/base/TempDir.h"
#include "tests/support/TestNames.h"

using namespace tolva::base;
using tolva::testing::TempDir;

namespace {

// A shared product ini as it is kept by hand on Windows: CR LF, comments, blank lines, odd spacing.
const std::string kProductIni =
    "; Tolva product settings\r\n"
    "\r\n"
    "[LoginDetails]\r\n"
    "UserName=abcDEF==\r\n"
    "  Database  =  \"server:/data/tolva.fdb\"  \r\n"
    "Password=\r\n"
    "\r\n"
    "; database\r\n"
    "[DatabaseSettings]\r\n"
    "CharacterSet=WIN1252\r\n"
    "CharacterSet=UTF8\r\n"
    "Quoted='single'\r\n"
    "Mismatch=\"open'\r\n"
    "Inline=value ; not a comment\r\n"
    "Eq=a=b\r\n"
    "no equals sign here\r\n"
    ";Commented=1\r\n"
    "[settings]\r\n"
    "ProgramVersion=4.0.0.12\r\n"
    "Count=$1F\r\n"
    "Hex0x=0x10\r\n"
    "Bad=12a\r\n"
    "Negative=-7\r\n"
    "Flag=1\r\n"
    "Off=0\r\n"
    "Word=yes\r\n"
    "Umlaut=Gr\xFC\xDF" "e \x80\r\n"
    "[Stra\xDF" "e]\r\n"
    "\xC4nderung=ja\r\n";

// One lookup in kProductIni. defaultValue is what ReadString must return when the section or key
// is absent.
struct ReadCase {
    const char* section;
    const char* key;
    const char* defaultValue;
    const char* expected;
};

class IniRead : public ::testing::TestWithParam<ReadCase> {};

// Each case reads a freshly written copy, so no case depends on another.
TEST_P(IniRead, ReadsAsWindowsProfileFiles) {
    TempDir dir;
    IniFile ini(dir.write("Tolva.ini", kProductIni));
    const ReadCase& c = GetParam();
    EXPECT_EQ(ini.ReadString(c.section, c.key, c.defaultValue), c.expected)
        << "[" << c.section << "] " << c.key;
}

// Values are trimmed and lose one matching pair of surrounding quotes, and a ';' after a value
// stays part of it. A line with no '=', or one starting with ';', defines no key. The last two
// rows show that section and key names fold case for non-ASCII letters too, while a spelling with
// SS is a different name.
INSTANTIATE_TEST_SUITE_P(
    Table, IniRead,
    ::testing::Values(
        ReadCase{"LoginDetails", "UserName", "x", "abcDEF=="},
        ReadCase{"logindetails", "USERNAME", "x", "abcDEF=="},          // names ignore case
        ReadCase{"LoginDetails", "Database", "", "server:/data/tolva.fdb"},  // blanks, quotes
        ReadCase{"LoginDetails", "Password", "default", ""},            // present but empty
        ReadCase{"LoginDetails", "Missing", "default", "default"},
        ReadCase{"NoSuchSection", "UserName", "default", "default"},
        ReadCase{"DatabaseSettings", "CharacterSet", "", "WIN1252"},    // first duplicate wins
        ReadCase{"DatabaseSettings", "Quoted", "", "single"},
        ReadCase{"DatabaseSettings", "Mismatch", "", "\"open'"},        // quotes must match
        ReadCase{"DatabaseSettings", "Inline", "", "value ; not a comment"},
        ReadCase{"DatabaseSettings", "Eq", "", "a=b"},                  // first "=" splits
        ReadCase{"DatabaseSettings", ";Commented", "d", "d"},
        ReadCase{"DatabaseSettings", "no equals sign here", "d", "d"},
        ReadCase{"Settings", "Umlaut", "", "Grüße €"},                  // Windows-1252 on disk
        ReadCase{"STRASSE", "Änderung", "d", "d"},
        ReadCase{"STRAßE", "änderung", "d", "ja"}),                    // umlaut case folding
    tolva::test::namedBy([](const ReadCase& c) { return std::string(c.section) + " " + c.key; }));

// Integers follow the StrToInt rules, so $1F and 0x10 are hexadecimal. Text that fails to parse,
// including an empty value, gives the default. ReadBool reads 1 as true and 0 as false. 'yes' is
// not a number, so each default comes back unchanged.
TEST(IniFile, IntegersAndBooleansFollowDelphiConversions) {
    TempDir dir;
    IniFile ini(dir.write("Tolva.ini", kProductIni));
    EXPECT_EQ(ini.ReadInteger("Settings", "Count", 0), 31);
    EXPECT_EQ(ini.ReadInteger("Settings", "Hex0x", 0), 16);
    EXPECT_EQ(ini.ReadInteger("Settings", "Bad", -1), -1);
    EXPECT_EQ(ini.ReadInteger("Settings", "Negative", 0), -7);
    EXPECT_EQ(ini.ReadInteger("Settings", "Missing", 42), 42);
    EXPECT_EQ(ini.ReadInteger("LoginDetails", "Password", 5), 5);  // empty value
    EXPECT_TRUE(ini.ReadBool("Settings", "Flag", false));
    EXPECT_FALSE(ini.ReadBool("Settings", "Off", true));
    EXPECT_TRUE(ini.ReadBool("Settings", "Word", true));    // not a number: the default
    EXPECT_FALSE(ini.ReadBool("Settings", "Word", false));
    EXPECT_TRUE(ini.ReadBool("Settings", "Missing", true));
}

// Names come back in file order and spelled as on disk, whatever case the caller used.
// DatabaseSettings yields five entries: CharacterSet, Quoted, Mismatch, Inline and Eq. The line
// without '=' and the commented line are skipped.
TEST(IniFile, ListsSectionsKeysAndValues) {
    TempDir dir;
    IniFile ini(dir.write("Tolva.ini", kProductIni));
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"LoginDetails", "DatabaseSettings",
                                                             "settings", "Straße"}));
    EXPECT_EQ(ini.ReadSection("LOGINDETAILS"),
              (std::vector<std::string>{"UserName", "Database", "Password"}));
    const auto values = ini.ReadSectionValues("DatabaseSettings");
    ASSERT_EQ(values.size(), 5u);  // the duplicate once
    EXPECT_EQ(values[0], "CharacterSet=WIN1252");
    EXPECT_EQ(values[1], "Quoted=single");
    EXPECT_TRUE(ini.SectionExists("settings"));
    EXPECT_FALSE(ini.SectionExists("Setting"));
    EXPECT_TRUE(ini.ValueExists("LoginDetails", "Password"));
    EXPECT_FALSE(ini.ValueExists("LoginDetails", "Role"));
    EXPECT_TRUE(ini.ReadSection("Nothing").empty());
}

// A missing file is not an error for reads. It behaves like an empty file.
TEST(IniFile, MissingFileReadsAsEmpty) {
    TempDir dir;
    IniFile ini(dir.path() / "Missing.ini");
    EXPECT_EQ(ini.ReadString("A", "B", "default"), "default");
    EXPECT_FALSE(ini.SectionExists("A"));
    EXPECT_TRUE(ini.ReadSections().empty());
}

// before is the content written first, and after is the exact bytes expected once the write is
// done.
struct WriteCase {
    const char* name;
    std::string before;
    const char* section;
    const char* key;
    const char* value;
    std::string after;
};

class IniWrite : public ::testing::TestWithParam<WriteCase> {};

// The case named CreatesMissingFile is recognised by name and gets no file. Every case also reads
// its value back through the same object.
TEST_P(IniWrite, ChangesOnlyWhatItMust) {
    const WriteCase& c = GetParam();
    TempDir dir;
    const auto file = dir.path() / "Tolva.ini";
    if (c.name != std::string("CreatesMissingFile")) dir.write("Tolva.ini", c.before);
    IniFile ini(file);
    ini.WriteString(c.section, c.key, c.value);
    EXPECT_EQ(TempDir::read(file), c.after);
    EXPECT_EQ(ini.ReadString(c.section, c.key, "?"), c.value);
}

const std::string kKept =
    "; keep me\r\n"
    "[Settings]\r\n"
    "B=2\r\n"
    "  ProgramVersion = 3.76.4.512  \r\n"
    "A=1\r\n"
    "\r\n"
    "; next\r\n"
    "[Other]\r\n"
    "X=\"quoted\"\r\n";

// A write replaces only the value of the first matching line. It keeps the indentation but drops
// trailing blanks and quotes. A new key goes after the section's last key, before any blank or
// comment line, and a new section goes at the end. A missing final line break is added before new
// text, in the file's own line-end style. Values are stored as Windows-1252 without a byte order
// mark, and as UTF-8 after one.
INSTANTIATE_TEST_SUITE_P(
    Table, IniWrite,
    ::testing::Values(
        WriteCase{"ReplacesValueInPlace", kKept, "settings", "programversion", "4.0.0.7",
                  "; keep me\r\n[Settings]\r\nB=2\r\n  ProgramVersion = 4.0.0.7\r\nA=1\r\n\r\n"
                  "; next\r\n[Other]\r\nX=\"quoted\"\r\n"},
        WriteCase{"ReplacesQuotedValue", kKept, "Other", "X", "plain",
                  "; keep me\r\n[Settings]\r\nB=2\r\n  ProgramVersion = 3.76.4.512  \r\nA=1\r\n"
                  "\r\n; next\r\n[Other]\r\nX=plain\r\n"},
        WriteCase{"NewKeyAfterLastKeyOfSection", kKept, "Settings", "CSVSeparator", ";",
                  "; keep me\r\n[Settings]\r\nB=2\r\n  ProgramVersion = 3.76.4.512  \r\nA=1\r\n"
                  "CSVSeparator=;\r\n\r\n; next\r\n[Other]\r\nX=\"quoted\"\r\n"},
        WriteCase{"NewSectionAtEnd", kKept, "Debugging", "Logging", "1",
                  kKept + "[Debugging]\r\nLogging=1\r\n"},
        WriteCase{"NewSectionAfterLastLineWithoutBreak", "[A]\r\nK=V", "B", "K", "W",
                  "[A]\r\nK=V\r\n[B]\r\nK=W\r\n"},
        WriteCase{"NewKeyAfterLastLineWithoutBreak", "[A]\r\nK=V", "A", "L", "W",
                  "[A]\r\nK=V\r\nL=W\r\n"},
        // "Password=xyz" then "xyz\rDatabase=..." when glued to the line.
        WriteCase{"NewKeyAfterLastLineEndingInBareCR", "[A]\r\nK=xyz\r", "A", "L", "W",
                  "[A]\r\nK=xyz\r\nL=W\r\n"},
        WriteCase{"NewSectionAfterLastLineEndingInBareCR", "[A]\r\nK=V\r", "B", "K", "W",
                  "[A]\r\nK=V\r\n[B]\r\nK=W\r\n"},
        WriteCase{"KeepsByteOrderMarkAndWritesUtf8After", "\xEF\xBB\xBF[A]\r\nK=V\r\n", "A", "Ort", "Köln",
                  "\xEF\xBB\xBF[A]\r\nK=V\r\nOrt=K\xC3\xB6ln\r\n"},
        WriteCase{"NewSectionInFileOfOnlyAByteOrderMark", "\xEF\xBB\xBF", "A", "K", "V",
                  "\xEF\xBB\xBF[A]\r\nK=V\r\n"},
        WriteCase{"KeepsUnixLineEnds", "[A]\nK=V\n", "A", "L", "W", "[A]\nK=V\nL=W\n"},
        WriteCase{"FirstDuplicateIsTheOneWritten", "[A]\r\nK=1\r\nK=2\r\n", "A", "K", "3",
                  "[A]\r\nK=3\r\nK=2\r\n"},
        WriteCase{"EmptyValue", "[A]\r\nK=V\r\n", "A", "K", "", "[A]\r\nK=\r\n"},
        WriteCase{"EncodesWindows1252", "[A]\r\n", "A", "Ort", "Köln €",
                  "[A]\r\nOrt=K\xF6ln \x80\r\n"},
        WriteCase{"CreatesMissingFile", "", "Settings", "ProgramVersion", "4.0.0.0",
                  "[Settings]\r\nProgramVersion=4.0.0.0\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Editors save "UTF-8 with BOM": the mark must not hide the first section (the login), and the
// text after it is UTF-8.
TEST(IniFile, ByteOrderMarkIsSkipped) {
    TempDir dir;
    const auto file =
        dir.write("Tolva.ini", "\xEF\xBB\xBF[LoginDetails]\r\nUserName=abc==\r\nOrt=K\xC3\xB6ln\r\n[Settings]\r\nA=1\r\n");
    IniFile ini(file);
    EXPECT_EQ(ini.ReadString("LoginDetails", "UserName", "default"), "abc==");
    EXPECT_EQ(ini.ReadString("LoginDetails", "Ort", ""), "Köln");
    // The mark does not become part of the first section's name.
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"LoginDetails", "Settings"}));
    EXPECT_EQ(ini.ReadString("Settings", "A", ""), "1");
}

// A new file is created with CR LF line ends. Integers are written in decimal and true as 1.
TEST(IniFile, WriteIntegerAndBoolReadBack) {
    TempDir dir;
    IniFile ini(dir.path() / "x.ini");
    ini.WriteInteger("S", "N", -12);
    ini.WriteBool("S", "B", true);
    EXPECT_EQ(TempDir::read(dir.path() / "x.ini"), "[S]\r\nN=-12\r\nB=1\r\n");
    EXPECT_EQ(ini.ReadInteger("S", "N", 0), -12);
    EXPECT_TRUE(ini.ReadBool("S", "B", false));
}

TEST(IniFile, FailedWritesRaiseAndLeaveTheFileAlone) {
    TempDir dir;
    // A folder that cannot take the file, whoever runs the test.
    IniFile inProc("/proc/tolva-test.ini");
    EXPECT_THROW(inProc.WriteString("S", "K", "V"), IniFileError);
    IniFile noFolder(dir.path() / "missing" / "Tolva.ini");
    EXPECT_THROW(noFolder.WriteString("S", "K", "V"), IniFileError);
    // A folder in the file's place is refused as well.
    std::filesystem::create_directory(dir.path() / "folder.ini");
    EXPECT_THROW(IniFile(dir.path() / "folder.ini").WriteString("S", "K", "V"), IniFileError);

    // Values that would break the line structure or cannot be stored.
    const auto file = dir.write("Tolva.ini", "[S]\r\nK=V\r\n");
    IniFile ini(file);
    // Each refused write must leave the file as checked below. The refusals are: a line break in
    // the value, '=' in the key, ']' in the section and an empty key. A character the file's
    // encoding cannot store raises EncodingError instead.
    EXPECT_THROW(ini.WriteString("S", "K", "two\r\nlines"), IniFileError);
    EXPECT_THROW(ini.WriteString("S", "A=B", "x"), IniFileError);
    EXPECT_THROW(ini.WriteString("S]", "K", "x"), IniFileError);
    EXPECT_THROW(ini.WriteString("S", "", "x"), IniFileError);
    EXPECT_THROW(ini.WriteString("S", "K", "Ω"), EncodingError);
    EXPECT_EQ(TempDir::read(file), "[S]\r\nK=V\r\n");
}

// Something that is no regular file in an ini's place is refused for reads and writes alike, in
// German and naming what it is; a FIFO is never waited on.
TEST(IniFile, NoRegularFileIsRefusedWithoutWaiting) {
    TempDir dir;
    const auto fifo = dir.path() / "Tarvex.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    const auto refusal = [](const std::function<void()>& call) -> std::string {
        try {
            call();
            return "not refused";
        } catch (const IniFileError& e) {
            return e.what();
        }
    };
    IniFile ini(fifo);
    const std::string expected = "Die Datei " + fifo.string() + " ist keine gewöhnliche Datei, sondern eine Pipe (FIFO).";
    // rfind(expected, 0) == 0 checks that the message starts with the expected text and allows
    // more after it.
    EXPECT_EQ(tolva::testing::callBesideFifo(fifo, [&] { return refusal([&] { ini.ReadString("S", "K", "d"); }); })
                  .rfind(expected, 0),
              0u);
    EXPECT_EQ(tolva::testing::callBesideFifo(fifo, [&] { return refusal([&] { ini.WriteString("S", "K", "V"); }); })
                  .rfind(expected, 0),
              0u);
    // The refused write must not have replaced the pipe with a regular file.
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));

    // A folder gets the same refusal, with its own wording.
    std::filesystem::create_directory(dir.path() / "folder.ini");
    EXPECT_NE(refusal([&] { IniFile(dir.path() / "folder.ini").ReadSections(); }).find("sondern ein Ordner"),
              std::string::npos);
}

// Skipped when running as root. Otherwise the write must fail and create no file in the folder.
TEST(IniFile, ReadOnlyFolderRefusesNewFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "the superuser may write into read-only folders";
    TempDir dir;
    const auto folder = dir.path() / "ro";
    std::filesystem::create_directory(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_read |
                                             std::filesystem::perms::owner_exec);
    IniFile ini(folder / "Tolva.ini");
    EXPECT_THROW(ini.WriteString("Settings", "ProgramVersion", "4.0.0.0"), IniFileError);
    EXPECT_FALSE(std::filesystem::exists(folder / "Tolva.ini"));
}

// Runs `write` in a child process whose files may not grow beyond `limit` bytes, as on a full disk;
// with `operatorGroups` as an operator would: an unprivileged user (nobody) in those groups. Gives
// the child's exit code (0: the write raised IniFileError, 1: it went through).
int writeUnderFileSizeLimit(rlim_t limit, const std::function<void()>& write,
                            const std::vector<gid_t>* operatorGroups = nullptr) {
    // The write runs in a child so that the limit and the group and user changes stay confined to
    // it. The test process keeps its own privileges.
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead of ending the process
        // setgroups and setgid must come before setuid, because once the user is 65534 the process
        // may no longer change its groups. Exit code 4 reports that this setup failed.
        if (operatorGroups && (::setgroups(operatorGroups->size(), operatorGroups->data()) != 0 ||
                               ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(4);
        // Soft and hard limits are both set, so the child cannot raise them again. Exit code 3
        // marks a failed setrlimit.
        const rlimit lim{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(3);
        // Exit codes: 0 for the expected IniFileError, 2 for any other exception, 1 when the write
        // returned normally.
        try {
            write();
        } catch (const IniFileError&) {
            ::_exit(0);
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal reports 100 plus the signal number, so it cannot be mistaken for
    // codes 0 to 4.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// Sorted file names of a folder. Used to show that a write leaves no temporary or backup file
// beside the ini.
std::vector<std::string> folderEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The copy grows in whole sections until it holds at least 4400 bytes, more than twice the
// 2048-byte limit of the first write.
TEST(IniFile, WriteCutShortLeavesTheOriginalUntouched) {
    TempDir dir;
    std::string big = kProductIni;
    for (int i = 0; big.size() < 4400; ++i)
        big += "[Section" + std::to_string(i) + "]\r\nKey=some hand-kept value\r\n";
    const auto file = dir.write("Tolva.ini", big);

    // The new file would be larger than the limit, the old one already is: the write must fail
    // without touching the old file and without leaving a half-written file behind.
    const int code = writeUnderFileSizeLimit(2048, [&] {
        IniFile(file).WriteString("LoginDetails", "Database", "server:/data/other.fdb");
    });
    // Exit code 0 means IniFileError was raised inside the child.
    EXPECT_EQ(code, 0) << "the cut-short write must raise IniFileError";
    const std::string after = TempDir::read(file);
    EXPECT_TRUE(after == big) << "the ini now holds " << after.size() << " of " << big.size()
                              << " bytes";
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"Tolva.ini"});
    // The old value must still be readable through a new object.
    EXPECT_EQ(IniFile(file).ReadString("LoginDetails", "Database", ""), "server:/data/tolva.fdb");

    // A new key that does not fit either.
    EXPECT_EQ(writeUnderFileSizeLimit(big.size() + 4, [&] {
                  // The limit allows only 4 bytes beyond the current size. Appending
                  // CSVSeparator=;;;;;;;; with CR LF adds 23 bytes, so it cannot fit.
                  IniFile(file).WriteString("Settings", "CSVSeparator", ";;;;;;;;");
              }),
              0);
    EXPECT_TRUE(TempDir::read(file) == big);
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"Tolva.ini"});
}

// Mode 0640 is set before the write and must come out identical.
TEST(IniFile, WriteKeepsPermissionsAndLinks) {
    TempDir dir;
    const auto file = dir.write("Tolva.ini", "[S]\r\nK=V\r\n");
    std::filesystem::permissions(file, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read);
    IniFile(file).WriteString("S", "K", "W");
    EXPECT_EQ(TempDir::read(file), "[S]\r\nK=W\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A product ini reached through a link: the target changes, the link stays a link.
    std::filesystem::create_directory(dir.path() / "shared");
    // The ini under shared is reached through a symbolic link. After the write the link is still a
    // link, and the target holds the new value with its LF line ends. shared must contain no extra
    // file.
    const auto target = dir.write("shared/Tolva.ini", "[S]\nK=V\n");
    const auto link = dir.path() / "Link.ini";
    std::filesystem::create_symlink(target, link);
    IniFile(link).WriteString("S", "K", "via link");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(TempDir::read(target), "[S]\nK=via link\n");
    EXPECT_EQ(folderEntries(dir.path() / "shared"), std::vector<std::string>{"Tolva.ini"});
}

// A Tolva.ini shared by a group (root:staff 0660): an operator's write leaves it the group's, or
// the other operators are locked out. The replacement file would be the operator's own.
TEST(IniFile, GroupSharedFileKeepsItsOwnerGroupAndMode) {
    // Needs root to give the file to root and group 50, and then to drop the child to user 65534.
    // The loop runs once with a folder the group may write and once with a folder only root may
    // write.
    if (::geteuid() != 0) GTEST_SKIP() << "making a file of another owner and running as an operator needs the superuser";
    const std::vector<gid_t> staff{50};
    for (const bool folderWritable : {true, false}) {
        SCOPED_TRACE(folderWritable ? "group-writable folder" : "folder of root alone");
        TempDir dir;
        const auto folder = dir.path() / "Programs";
        std::filesystem::create_directory(folder);
        ASSERT_EQ(::chown(folder.c_str(), 0, staff[0]), 0);
        // The temporary folder above is opened to everyone next, so the unprivileged child can
        // reach the file.
        ASSERT_EQ(::chmod(folder.c_str(), folderWritable ? 0775 : 0755), 0);
        ::chmod(dir.path().c_str(), 0755);
        std::string before = kProductIni;
        const auto file = folder / "Tolva.ini";
        dir.write("Programs/Tolva.ini", before);
        ASSERT_EQ(::chown(file.c_str(), 0, staff[0]), 0);
        ASSERT_EQ(::chmod(file.c_str(), 0660), 0);

        // Exit code 1 means both writes went through as the operator.
        EXPECT_EQ(writeUnderFileSizeLimit(
                      RLIM_INFINITY,
                      [&] {
                          IniFile(file).WriteString("settings", "ProgramVersion", "4.0.0.123");
                          IniFile(file).WriteString("Settings", "CSVSeparator", ";");
                      },
                      &staff),
                  1);
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        // Owner root, group 50 and mode 0660 must survive.
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, staff[0]);
        EXPECT_EQ(st.st_mode & 07777, 0660u);
        EXPECT_EQ(IniFile(file).ReadString("Settings", "ProgramVersion", ""), "4.0.0.123");
        EXPECT_EQ(IniFile(file).ReadString("Settings", "CSVSeparator", ""), ";");
        EXPECT_EQ(IniFile(file).ReadString("LoginDetails", "Database", ""), "server:/data/tolva.fdb");
        EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"Tolva.ini"});

        // Rewritten in place, a write that does not fit (a full disk) still leaves the file whole.
        before = TempDir::read(file);
        EXPECT_EQ(writeUnderFileSizeLimit(
                      before.size() + 3,
                      [&] { IniFile(file).WriteString("Settings", "ProgramVersion", "4.0.0.123456789"); }, &staff),
                  0);
        EXPECT_TRUE(TempDir::read(file) == before);
        EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"Tolva.ini"});
    }
}

// A file with a second name (a hard link) keeps both names on the same content.
TEST(IniFile, HardLinkedFileIsWrittenInPlace) {
    // The second name is made with a hard link.
    TempDir dir;
    const auto file = dir.write("Tolva.ini", "[S]\r\nK=V\r\n");
    std::filesystem::create_hard_link(file, dir.path() / "Second.ini");
    IniFile(file).WriteString("S", "K", "W");
    // The second name sees the new text, which shows the file was changed in place rather than
    // replaced.
    EXPECT_EQ(TempDir::read(dir.path() / "Second.ini"), "[S]\r\nK=W\r\n");
    // An empty value goes through the same in-place path.
    IniFile(file).WriteString("S", "K", "");
    EXPECT_EQ(TempDir::read(dir.path() / "Second.ini"), "[S]\r\nK=\r\n");
}

// Skipped when running as root. A file its owner may only read must refuse the write rather than
// be swapped for a new file. Nothing may be left beside it.
TEST(IniFile, ReadOnlyFileIsNotReplaced) {
    if (::geteuid() == 0) GTEST_SKIP() << "the superuser may write read-only files";
    TempDir dir;
    const auto file = dir.write("Tolva.ini", "[S]\r\nK=V\r\n");
    std::filesystem::permissions(file, std::filesystem::perms::owner_read);
    EXPECT_THROW(IniFile(file).WriteString("S", "K", "W"), IniFileError);
    EXPECT_EQ(TempDir::read(file), "[S]\r\nK=V\r\n");
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"Tolva.ini"});
}

// The reader object exists before the file and before the write, yet its next read must return the
// written value.
TEST(IniFile, ReadsSeeWritesOfOtherObjects) {
    TempDir dir;
    const auto file = dir.path() / "Tolva.ini";
    IniFile reader(file), writer(file);
    EXPECT_EQ(reader.ReadString("S", "K", "none"), "none");
    writer.WriteString("S", "K", "set");
    EXPECT_EQ(reader.ReadString("S", "K", "none"), "set");
}

}  // namespace
