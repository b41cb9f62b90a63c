/*
 * Checks how patch files are found, named, written and read, how a folder of SQL files becomes
 * numbered patch files, and how an error report is written. The tests work on temporary folders
 * and compare names, bytes and permissions on disk. Several cases plant symbolic links or FIFOs
 * under names the code will use, to check that nothing is followed through them and that no file
 * outside the folder is written or removed. Small helpers write and read raw bytes without any
 * text conversion.
 */
#include "dorvak/PatchFiles.h"

#include "common/config/Encryption.h"
#include "dorvak/ErrorReport.h"
#include "platform/base/DateTime.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace tolva::dorvak {
namespace {

// Binary mode on a truncating stream, so the file holds exactly these bytes.
void writeBytes(const fs::path& file, const std::string& bytes)
{
    std::ofstream(file, std::ios::binary) << bytes;
}

// Copies the whole stream buffer, so CR, LF and bytes above 127 come back as stored.
std::string readBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// File names only, so lists compare without the temporary folder's path.
std::vector<std::string> names(const std::vector<fs::path>& files)
{
    std::vector<std::string> out;
    for (const auto& file : files)
        out.push_back(file.filename().string());
    return out;
}

TEST(PatchFilesTest, ListTakesFilesWithThePrefixInAnyCaseSortedWithoutCase)
{
    test::TempDir dir("dorvak-list");
    // UPD.CEX_000001, XUPD.CEP_000003, UPD.CEP alone and notes.txt are not taken; UPD.CEP_1000000
    // sorts before UPD.CEP_200000 because names compare as text, not as numbers.
    for (const char* name : {"UPD.CEP_000010", "upd.cep_000002", "UPD.CEP_000001", "UPD.CEP_1000000", "UPD.CEP_200000",
                             "UPD.CEX_000001", "XUPD.CEP_000003", "UPD.CEP", "notes.txt"})
        writeBytes(dir.file(name), "x");
    fs::create_directory(dir.file("UPD.CEP_000005"));  // folders are never scripts

    // Lower-case upd.cep_000002 lands between 000001 and 000010, so the order ignores case.
    EXPECT_EQ(names(ListPatchFiles(dir.path(), kPatchFilePrefix)),
              (std::vector<std::string>{"UPD.CEP_000001", "upd.cep_000002", "UPD.CEP_000010", "UPD.CEP_1000000",
                                        "UPD.CEP_200000"}));
    EXPECT_EQ(ListPatchFiles(dir.path(), kPatchFilePrefix).front(), dir.file("UPD.CEP_000001"));
    // With an empty prefix every regular file counts, nine here, but still not the folder.
    EXPECT_EQ(names(ListPatchFiles(dir.path(), "")).size(), 9u);
    // A mistyped folder or an unmounted share is an error, not a folder without patches.
    EXPECT_THROW(ListPatchFiles(dir.file("missing"), ""), EPatchFolderError);
    EXPECT_THROW(ListPatchFiles(dir.file("notes.txt"), ""), EPatchFolderError);
}

TEST(PatchFilesTest, FileNamesHaveSixDigitsAtLeast)
{
    // Numbers are padded with zeros to six digits; longer numbers keep all their digits, e.g.
    // 1234567.
    EXPECT_EQ(patchFileName(0), "UPD.CEP_000000");
    EXPECT_EQ(patchFileName(42), "UPD.CEP_000042");
    EXPECT_EQ(patchFileName(1234567), "UPD.CEP_1234567");
}

TEST(PatchFilesTest, PatchFileIsOneBase64LineAndReadsBack)
{
    test::TempDir dir("dorvak-file");
    const std::string script = "INSERT INTO T (S) VALUES ('Größe € ok');\r\n";
    writePatchFile(dir.file("UPD.CEP_000000"), script);
    const std::string bytes = readBytes(dir.file("UPD.CEP_000000"));
    // The closing CR LF must be there before the last two bytes are read.
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
    // The first CR or LF is the closing pair, so the enciphered text is one line with no break
    // inside.
    EXPECT_EQ(bytes.find_first_of("\r\n"), bytes.size() - 2);
    EXPECT_EQ(bytes.substr(0, bytes.size() - 2), config::EncryptText(script));
    // Reading back drops the line end and deciphers to the script, non-ASCII characters included.
    EXPECT_EQ(readPatchScript(dir.file("UPD.CEP_000000")), script);
}

TEST(PatchFilesTest, CreateFromFolderNumbersInNameOrderAndReplacesOldFiles)
{
    test::TempDir source("dorvak-src");
    test::TempDir target("dorvak-target");
    // b_data ends without a line break, A_table with a bare CR; numbering follows name order
    // without case: A_table, b_data, c_proc.
    writeBytes(source.file("b_data.sql"), "INSERT INTO T VALUES (1);\nINSERT INTO T VALUES ('\xe4\x80');");
    writeBytes(source.file("A_table.sql"), "CREATE TABLE T (A INTEGER);\r");
    writeBytes(source.file("c_proc.sql"), "SET TERM ^ ;\r\nCREATE PROCEDURE P AS BEGIN EXIT; END^\r\n");
    fs::create_directories(target.file("PatchFiles"));
    // Old entries under the patch name in any case, numbered or not, are removed; keep.txt stays,
    // as checked below.
    for (const char* old : {"UPD.CEP_000007", "UPD.CEP", "upd.cep_old"})
        writeBytes(target.file("PatchFiles") / old, "old");
    writeBytes(target.file("PatchFiles") / "keep.txt", "keep");

    // Records each progress call: first with 0 done, then one call per file, each with the total
    // of 3.
    std::vector<std::pair<std::size_t, std::size_t>> progress;
    const auto written = CreatePatchFiles(source.path(), target.path(),
                                          [&](std::size_t done, std::size_t count) { progress.emplace_back(done, count); });

    const fs::path folder = target.file("PatchFiles");
    EXPECT_EQ(names(written), (std::vector<std::string>{"UPD.CEP_000000", "UPD.CEP_000001", "UPD.CEP_000002"}));
    EXPECT_EQ(names(ListPatchFiles(folder, "")),
              (std::vector<std::string>{"keep.txt", "UPD.CEP_000000", "UPD.CEP_000001", "UPD.CEP_000002"}));
    // Lines come back with CR LF after each; Windows-1252 bytes become their characters.
    EXPECT_EQ(readPatchScript(folder / "UPD.CEP_000000"), "CREATE TABLE T (A INTEGER);\r\n");
    EXPECT_EQ(readPatchScript(folder / "UPD.CEP_000001"),
              "INSERT INTO T VALUES (1);\r\nINSERT INTO T VALUES ('ä€');\r\n");
    EXPECT_EQ(readPatchScript(folder / "UPD.CEP_000002"),
              "SET TERM ^ ;\r\nCREATE PROCEDURE P AS BEGIN EXIT; END^\r\n");
    EXPECT_EQ(progress, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
}

// Entries that are no regular files under the old names go too, links as links: a planted link must
// neither survive (dangling, it made the new file appear at its target) nor lose its target.
TEST(PatchFilesTest, CreateRemovesOldLinksWithoutFollowingThem)
{
    test::TempDir source("dorvak-src");
    test::TempDir target("dorvak-target");
    test::TempDir outside("dorvak-outside");
    writeBytes(source.file("a.sql"), "SELECT 1 FROM RDB$DATABASE;\r\n");
    const fs::path folder = target.file("PatchFiles");
    fs::create_directories(folder);
    writeBytes(outside.file("kept.txt"), "kept");
    // A dangling link under the first name to be written: writing through it would create planted
    // outside the folder.
    fs::create_symlink(outside.file("planted"), folder / "UPD.CEP_000000");  // dangling
    // A link under an old name in lower case to a file outside; the link goes, its target keeps
    // its bytes.
    fs::create_symlink(outside.file("kept.txt"), folder / "upd.cep_000001");
    // A link to a whole folder under an old name; only the link is removed.
    fs::create_symlink(outside.path(), folder / "UPD.CEP_dir");

    CreatePatchFiles(source.path(), target.path());

    EXPECT_FALSE(fs::exists(fs::symlink_status(outside.file("planted"))));
    EXPECT_EQ(readBytes(outside.file("kept.txt")), "kept");
    // symlink_status looks at the entry itself, so this checks that a regular file replaced the
    // link rather than one written at its target.
    EXPECT_EQ(fs::symlink_status(folder / "UPD.CEP_000000").type(), fs::file_type::regular);
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "upd.cep_000001")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "UPD.CEP_dir")));
    EXPECT_EQ(readPatchScript(folder / "UPD.CEP_000000"), "SELECT 1 FROM RDB$DATABASE;\r\n");
}

// A link in the source folder (to a file only the operator may read) or a FIFO is not taken but
// named; a patch file gets the mode of the patch files its folder held, never more than its source.
TEST(PatchFilesTest, CreateSkipsLinksAndKeepsTheFolderModeNeverWiderThanTheSource)
{
    test::TempDir source("dorvak-src");
    test::TempDir outside("dorvak-outside");
    writeBytes(source.file("a.sql"), "SELECT 1 FROM RDB$DATABASE;\r\n");
    writeBytes(source.file("d.sql"), "SELECT 2 FROM RDB$DATABASE;\r\n");
    // The two sources differ in mode so the cases show the result never wider than each source.
    fs::permissions(source.file("a.sql"), static_cast<fs::perms>(0644));
    fs::permissions(source.file("d.sql"), static_cast<fs::perms>(0600));
    writeBytes(outside.file("secret"), "SELECT 'secret' FROM RDB$DATABASE;\r\n");
    fs::permissions(outside.file("secret"), static_cast<fs::perms>(0600));
    // b.sql links to a file only its owner may read; c.sql is a FIFO, on which a plain open for
    // reading would block.
    fs::create_symlink(outside.file("secret"), source.file("b.sql"));
    ASSERT_EQ(::mkfifo(source.file("c.sql").c_str(), 0644), 0);
    // Fixes the umask so the expected modes do not depend on the environment; restored after the
    // loop.
    const mode_t umaskBefore = ::umask(022);

    struct Case {
        const char* name;
        int oldMode;  // of a patch file already in the folder; -1: none
        unsigned wantA, wantD;
    };
    // The expected mode is the old file's mode masked by the source's, e.g. 0664 & 0644 = 0644 and
    // 0640 & 0600 = 0600; with no old file the source's mode is kept.
    for (const Case& c : {Case{"group-readable folder", 0640, 0640, 0600}, Case{"shared folder", 0664, 0644, 0600},
                          Case{"no patch files before", -1, 0644, 0600}}) {
        SCOPED_TRACE(c.name);
        test::TempDir target("dorvak-target");
        const fs::path folder = target.file("PatchFiles");
        fs::create_directories(folder);
        if (c.oldMode >= 0) {
            writeBytes(folder / "UPD.CEP_000009", "old");
            fs::permissions(folder / "UPD.CEP_000009", static_cast<fs::perms>(c.oldMode));
        }
        std::vector<std::string> skipped;
        // No progress callback; skipped collects one message per source entry not taken.
        const auto written = CreatePatchFiles(source.path(), target.path(), {}, &skipped);
        // Only a.sql and d.sql are taken, so d.sql gets the second number.
        EXPECT_EQ(names(written), (std::vector<std::string>{"UPD.CEP_000000", "UPD.CEP_000001"}));
        EXPECT_EQ(skipped, (std::vector<std::string>{source.file("b.sql").string() + " ist ein symbolischer Link",
                                                     source.file("c.sql").string() + " ist eine benannte Pipe (FIFO)"}));
        EXPECT_EQ(readPatchScript(folder / "UPD.CEP_000001"), "SELECT 2 FROM RDB$DATABASE;\r\n");
        EXPECT_EQ(static_cast<unsigned>(fs::status(folder / "UPD.CEP_000000").permissions()), c.wantA);
        EXPECT_EQ(static_cast<unsigned>(fs::status(folder / "UPD.CEP_000001").permissions()), c.wantD);
    }
    ::umask(umaskBefore);
    // Read on its own, a FIFO is refused at once, not waited on.
    EXPECT_THROW(loadTextFile(source.file("c.sql")), EPatchFileNotRegular);
    EXPECT_THROW(loadTextFile(source.file("b.sql")), EPatchFileNotRegular);
}

// PatchFiles itself a link, to a folder or dangling: neither the link's target loses its files nor
// is anything written through it.
TEST(PatchFilesTest, CreateRefusesAPatchFolderThatIsALink)
{
    test::TempDir source("dorvak-src");
    test::TempDir target("dorvak-target");
    test::TempDir outside("dorvak-outside");
    writeBytes(source.file("a.sql"), "SELECT 1 FROM RDB$DATABASE;\r\n");
    writeBytes(outside.file("UPD.CEP_000000"), "someone else's");
    const fs::path folder = target.file("PatchFiles");
    // Once a link to a real folder holding a patch-named file, once a dangling link.
    for (const fs::path& to : {outside.path(), outside.file("missing")}) {
        SCOPED_TRACE(to.string());
        // Removes the previous case's link itself, not its target.
        fs::remove(folder);
        fs::create_symlink(to, folder);
        try {
            CreatePatchFiles(source.path(), target.path());
            ADD_FAILURE() << "no refusal";
        } catch (const EPatchFolderError& e) {
            // The refusal names the folder and says it is a link.
            EXPECT_NE(std::string(e.what()).find("ist ein symbolischer Link"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(folder.string()), std::string::npos) << e.what();
        }
        // The link stays, the outside file keeps its bytes, the outside folder gains nothing and
        // nothing appears at the dangling target.
        EXPECT_TRUE(fs::is_symlink(folder));
        EXPECT_EQ(readBytes(outside.file("UPD.CEP_000000")), "someone else's");
        EXPECT_EQ(names(ListPatchFiles(outside.path(), "")), (std::vector<std::string>{"UPD.CEP_000000"}));
        EXPECT_FALSE(fs::exists(outside.file("missing")));
    }
}

// The working folder of an unattended run may be shared: a link planted under the name the next
// report will take must neither be followed (its target written) nor replaced.
TEST(ErrorFileTest, ReportNeverGoesThroughAPlantedLink)
{
    test::TempDir dir("dorvak-err");
    // A fixed time, so the report's names are known in advance.
    const base::DateTime when(base::EncodeDate(2026, 12, 14).Value + base::EncodeTime(10, 20, 30, 0).Value);
    const fs::path work = dir.file("work");
    fs::create_directory(work);
    // The two names the report would take first are planted links, one dangling, one to a file.
    fs::create_symlink(dir.file("victim"), work / "2026-12-14-10-20-30.err");      // dangling
    writeBytes(dir.file("kept"), "kept");
    fs::create_symlink(dir.file("kept"), work / "2026-12-14-10-20-30_2.err");      // to a file

    const fs::path written = writeErrorFile(work, "Größe\r\n", when);
    // Both linked names count as taken, so the report gets the next suffix, _3.
    EXPECT_EQ(written, work / "2026-12-14-10-20-30_3.err");
    EXPECT_FALSE(fs::is_symlink(written));
    // Each of the two non-ASCII characters is written as one byte, and the CR LF is kept.
    EXPECT_EQ(readBytes(written), "Gr\xf6\xdf" "e\r\n");
    // The dangling link's target was not created and the linked file was not overwritten.
    EXPECT_FALSE(fs::exists(dir.file("victim")));
    EXPECT_EQ(readBytes(dir.file("kept")), "kept");
    // The planted link itself is left in place.
    EXPECT_TRUE(fs::is_symlink(work / "2026-12-14-10-20-30.err"));
}

}  // namespace
}  // namespace tolva::dorvak
