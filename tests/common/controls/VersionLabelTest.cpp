/*
 * Checks the version label control against a fake version source and against real files on disk. A
 * label reads one version block and picks an item, made of a key and a prefix. It shows the
 * prefix, a space and the value, or the prefix and a bracketed error text. The tests pin the
 * defaults, each item's text, how the setters feed one another, the stored translation block, flag
 * and short-version formatting, and date and size display. The later tests read a separate probe
 * program and files written into a temporary directory, so real blocks, cut-off blocks and
 * unreadable files are covered too.
 */
#include "common/controls/VersionLabel.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "platform/base/FormatSettings.h"
#include "platform/base/VersionBlock.h"
#include "platform/vcl/Application.h"
#include "tests/support/TempDir.h"

using namespace tolva;
using namespace tolva::controls;

namespace {

// Answers from fixed data and counts the reads.
class FakeSource : public VersionSource {
public:
    // Returned whole by every readVersion call, so a test changes the file's block by editing this
    // member before the label reads again.
    FileVersionData data;
    // Answer to fileFacts; while it is empty the date and size items have nothing to show and
    // print the file-handle error.
    std::optional<FileFacts> facts;
    // Counts readVersion calls only, so a test can prove that a setter left the block unread.
    int reads = 0;
    // Set by both calls, so it holds the path of whichever read came last.
    std::filesystem::path lastFile;
    // The time kind asked for by the last fileFacts call, checked to prove the label passes its
    // setting through.
    TFileTime lastWhich = ft_CreationTime;

    // An Ok block with language 0x0407 and code page 1252. Comments is present but empty and
    // InternalName is absent, so those two items show different error texts.
    FakeSource() {
        data.status = FileVersionData::Status::Ok;
        data.info.FileVersion = {4, 0, 0, 12};
        data.info.Language = 0x0407;
        data.info.CodePage = 1252;
        data.info.Strings = {{"CompanyName", "Tolva"}, {"FileVersion", "4.0.0.12"},
                             {"ProductVersion", "4.0"}, {"Comments", ""}};
    }
    FileVersionData readVersion(const std::filesystem::path& file) override {
        ++reads;
        lastFile = file;
        return data;
    }
    std::optional<FileFacts> fileFacts(const std::filesystem::path& file, TFileTime which) override {
        lastFile = file;
        lastWhich = which;
        return facts;
    }
};

class VersionLabelTest : public ::testing::Test {
protected:
    // Makes sure the application instance exists before any label is built in a test body.
    void SetUp() override { vcl::Application::instance(); }
    FakeSource source;
};

// Short name for the shown text; the tests compare Caption against the same value.
std::string text(TqmwVersionLabel& label) { return label.InfoString(); }

TEST_F(VersionLabelTest, DefaultsShowTheRunningProgramsFileVersion) {
    // With no source set, the label reads the running test program's own block.
    TqmwVersionLabel label(nullptr);
    EXPECT_EQ(label.VersionResource(), vrFileVersion);
    EXPECT_EQ(label.VersionResourceKey(), "FileVersion");
    EXPECT_EQ(label.InfoPrefix(), "File Version:");
    EXPECT_TRUE(label.ShowInfoPrefix());
    EXPECT_EQ(label.DateTimeFormat(), base::formatSettings().ShortDateFormat);
    EXPECT_EQ(label.FileSizeFormat(), "#,#0\" Bytes\"");
    // This test program carries its own block (German, code page 1252).
    EXPECT_EQ(label.InfoString(), "File Version: 1.5.2.9");
    EXPECT_EQ(label.Caption(), label.InfoString());
    // Language 0x0407 and code page 1252, which is 0x04E4, written as four hex digits each give
    // 040704e4.
    EXPECT_EQ(label.LangCharset(), "040704e4");
}

TEST_F(VersionLabelTest, EachItemReadsItsKeyBehindItsPrefix) {
    struct Case {
        TVersionResources item;
        std::string expected;
    } cases[] = {
        {vrCompanyName, "Company Name: Tolva"},
        {vrFileVersion, "File Version: 4.0.0.12"},
        {vrProductVersion, "Product Version: 4.0"},
        {vrShortFileVersion, "v 4.00"},
        {vrComments, "Comments: < No Version Info >"},
        {vrInternalName, "Internal Name: < Error retrieving string version info >"},
        {vrFlags, "Flags: "},
    };
    TqmwVersionLabel label(nullptr);
    label.SetVersionSource(&source);
    // Each item change must refresh both the info string and the caption from the same block. An
    // empty Comments value, a missing InternalName key and unset flags give the last three rows.
    for (const auto& c : cases) {
        label.SetVersionResource(c.item);
        EXPECT_EQ(text(label), c.expected) << c.item;
        EXPECT_EQ(label.Caption(), c.expected);
    }
}

TEST_F(VersionLabelTest, PrefixAppliesToErrorTextsAndCanBeSwitchedOff) {
    struct Case {
        FileVersionData::Status status;
        bool prefix;
        std::string expected;
    } cases[] = {
        {FileVersionData::Status::NoData, true, "File Version: < No Data Available >"},
        {FileVersionData::Status::NoData, false, "< No Data Available >"},
        {FileVersionData::Status::ReadError, true, "File Version: < Error retrieving version info >"},
        {FileVersionData::Status::Ok, false, "4.0.0.12"},
    };
    for (const auto& c : cases) {
        source.data.status = c.status;
        // Each case builds its own label after the status is changed, so its first read already
        // sees the new status.
        TqmwVersionLabel label(nullptr);
        label.SetVersionSource(&source);
        label.SetShowInfoPrefix(c.prefix);
        EXPECT_EQ(text(label), c.expected);
    }
}

TEST_F(VersionLabelTest, SetterCascadeAndRefusedFormats) {
    TqmwVersionLabel label(nullptr);
    label.SetVersionSource(&source);
    // A key alone also becomes the prefix.
    label.SetVersionResourceKey("ProductVersion");
    // The key is copied to the prefix as it stands, without the colon the item prefixes carry, and
    // is still joined to the value by a space.
    EXPECT_EQ(label.InfoPrefix(), "ProductVersion");
    EXPECT_EQ(text(label), "ProductVersion 4.0");
    label.SetInfoPrefix("Compilierung");
    EXPECT_EQ(text(label), "Compilierung 4.0");
    // An item sets key, then prefix.
    label.SetVersionResource(vrCompanyName);
    EXPECT_EQ(label.VersionResourceKey(), "CompanyName");
    EXPECT_EQ(label.InfoPrefix(), "Company Name:");
    // Empty formats are refused.
    label.SetDateTimeFormat("dd.MM.yy");
    label.SetDateTimeFormat("");
    EXPECT_EQ(label.DateTimeFormat(), "dd.MM.yy");
    label.SetFileSizeFormat("");
    EXPECT_EQ(label.FileSizeFormat(), "#,#0\" Bytes\"");
    // Setting the same key again reads nothing.
    const int reads = source.reads;
    label.SetVersionResourceKey("CompanyName");
    label.SetShowInfoPrefix(true);
    // CompanyName is already the key and the prefix is already shown, so neither call may reach
    // readVersion.
    EXPECT_EQ(source.reads, reads);
}

TEST_F(VersionLabelTest, FirstTranslationIsTakenAndAnotherBlockFailsEveryKey) {
    TqmwVersionLabel label(nullptr);
    label.SetVersionSource(&source);
    // The first read stores the block of the file's first translation.
    EXPECT_EQ(label.LangCharset(), "040704e4");
    // The file now has another block: the label keeps the one it stored.
    source.data.info.Language = 0x0409;
    source.data.info.CodePage = 0x04b0;
    // The item change reads the file again, but the key is looked up in the stored 040704e4 block,
    // which the file no longer has.
    label.SetVersionResource(vrCompanyName);
    EXPECT_EQ(text(label), "Company Name: < Error retrieving string version info >");
    // Block names compare without regard to case.
    label.SetLangCharset("040904B0");
    EXPECT_EQ(text(label), "Company Name: Tolva");
    // A file without a translation list.
    source.data.hasTranslation = false;
    TqmwVersionLabel fresh(nullptr);
    fresh.SetVersionSource(&source);
    // -1 asks for the file's first translation. With no translation list there is none, so the
    // translation error shows and the setting stays -1.
    fresh.SetLangCharset("-1");
    EXPECT_EQ(text(fresh), "File Version: < Error retrieving translation info >");
    EXPECT_EQ(fresh.LangCharset(), "-1");
}

TEST_F(VersionLabelTest, FlagsInTheirOrder) {
    struct Case {
        std::uint32_t flags;
        std::string expected;
    } cases[] = {
        {0, ""},
        {1, "Debug Build"},
        {6, "Pre-Release Build, Patched Build"},
        {63, "Debug Build, Pre-Release Build, Patched Build, Private Build, InfoInferred, Special Build"},
        {32 | 64, "Special Build"},
    };
    TqmwVersionLabel label(nullptr);
    label.SetShowInfoPrefix(false);
    for (const auto& c : cases) {
        // Bits 1, 2, 4, 8, 16 and 32 map to the six names in that order, joined by a comma and a
        // space. For example, 6 = 2 | 4 gives the second and third names, and the 64 bit in the
        // last row adds nothing.
        source.data.info.FileFlags = c.flags;
        // Attaching the source again in each pass makes the label read the new FileFlags value.
        label.SetVersionSource(&source);
        label.SetVersionResource(vrFlags);
        EXPECT_EQ(text(label), c.expected) << c.flags;
    }
}

TEST_F(VersionLabelTest, ShortVersionIsMajorDotTwoDigitMinor) {
    struct Case {
        std::string version;
        std::string expected;
    } cases[] = {
        {"3.76.4.512", "3.76"}, {"1.5.0.0", "1.05"}, {"4.0", "4.00"}, {"12.123.1", "12.123"},
    };
    TqmwVersionLabel label(nullptr);
    label.SetShowInfoPrefix(false);
    // The minor part is padded to at least two digits but never cut: 1.5 gives 1.05 and 12.123
    // stays 12.123. Any parts after the minor one are dropped.
    for (const auto& c : cases) {
        source.data.info.Strings = {{"FileVersion", c.version}};
        label.SetVersionSource(&source);
        label.SetVersionResource(vrShortFileVersion);
        EXPECT_EQ(text(label), c.expected) << c.version;
    }
    // A non-numeric minor part, or a version with a single part, makes the short form throw.
    for (const std::string bad : {"a.b.c", "4", "4.x.1"}) {
        source.data.info.Strings = {{"FileVersion", bad}};
        // Detaching the source and switching to the plain file version first means that only the
        // call inside EXPECT_THROW formats the short version from the bad text.
        label.SetVersionSource(nullptr);
        label.SetVersionResource(vrFileVersion);
        label.SetVersionSource(&source);
        EXPECT_THROW(label.SetVersionResource(vrShortFileVersion), base::ConvertError) << bad;
    }
}

TEST_F(VersionLabelTest, DateAndSizeWithoutVersionInformation) {
    source.data.status = FileVersionData::Status::NoData;
    // There is no version block, but the file facts are present, so the date and size items still
    // work. dosTruncatedDateTime turns the odd second 59 into 58, and that is the time shown.
    source.facts = FileFacts{dosTruncatedDateTime(2024, 2, 29, 13, 45, 59), 1234567};
    TqmwVersionLabel label(nullptr);
    label.SetVersionSource(&source);
    label.SetFilename("/data/Tarvex");
    label.SetVersionResource(vrDateTime);
    label.SetFileTimeType(ft_LastWriteTime);
    label.SetDateTimeFormat("dd.MM.yy hh:nn:ss");
    EXPECT_EQ(text(label), "File Date/Time: 29.02.24 13:45:58");
    // The label hands its file time kind and its file name on to the source.
    EXPECT_EQ(source.lastWhich, ft_LastWriteTime);
    EXPECT_EQ(source.lastFile, "/data/Tarvex");
    label.SetVersionResource(vrFileSize);
    EXPECT_EQ(text(label), "File Size: 1.234.567 Bytes");
    source.facts = FileFacts{{}, 5ull << 32};  // beyond 32 bits
    label.SetFileSizeFormat("#,#0");
    // 5 shifted left by 32 is 21474836480; the whole 64-bit size is formatted, with a dot as the
    // thousands separator.
    EXPECT_EQ(text(label), "File Size: 21.474.836.480");
    source.facts.reset();
    label.SetFileSizeFormat("0");
    // Without facts the size item shows the file-handle error, written without the inner spaces
    // that the other error texts have.
    EXPECT_EQ(text(label), "File Size: <Error getting file handle>");
    label.SetVersionResource(vrProductName);
    EXPECT_EQ(text(label), "Product Name: < No Data Available >");
}

// --- Real files -------------------------------------------------------------------------------

std::string readAll(const std::filesystem::path& p) {
    // Reads the whole file as bytes; a file that cannot be opened yields an empty string.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The marker is stored masked and is unmasked byte by byte with the mask before the search; npos
// means the bytes hold no marker.
std::size_t markerOffset(const std::string& bytes) {
    std::string marker;
    for (unsigned char c : base::versionblock::kMaskedMarker)
        marker += static_cast<char>(c ^ base::versionblock::kMarkerMask);
    return bytes.find(marker);
}

TEST_F(VersionLabelTest, ReadsAnotherProgramsBlockByItsOwnTranslation) {
    TqmwVersionLabel label(nullptr);
    label.SetFilename(TOLVA_VERSION_PROBE);
    // The block taken from this program at construction does not exist in the probe.
    EXPECT_EQ(text(label), "File Version: < Error retrieving string version info >");
    // -1 takes the probe's first translation, and that block, 040904b0, becomes the stored one.
    label.SetLangCharset("-1");
    EXPECT_EQ(text(label), "File Version: 3.76.4.512");
    EXPECT_EQ(label.LangCharset(), "040904b0");
    label.SetVersionResource(vrShortFileVersion);
    EXPECT_EQ(text(label), "v 3.76");
    label.SetVersionResource(vrFlags);
    // The probe's flags hold bits 2 and 4.
    EXPECT_EQ(text(label), "Flags: Pre-Release Build, Patched Build");
    label.SetVersionResource(vrCompanyName);
    EXPECT_EQ(text(label), "Company Name: Beispiel GmbH");
    // Back to this program: the stored block is the probe's, so every key fails.
    label.SetFilename("");
    EXPECT_EQ(text(label), "Company Name: < Error retrieving string version info >");
}

// Files that hold no block give the no-data text, while a block that is cut short gives the read
// error.
TEST_F(VersionLabelTest, FilesWithoutReadableInformation) {
    test::TempDir dir;
    const std::string probe = readAll(TOLVA_VERSION_PROBE);
    const std::size_t at = markerOffset(probe);
    // The cut files below are measured from the marker's offset, so the probe must contain the
    // marker.
    ASSERT_NE(at, std::string::npos);
    auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir.file(name), std::ios::binary) << bytes;
        return dir.file(name).string();
    };
    struct Case {
        std::string file;
        std::string expected;
    } cases[] = {
        {dir.file("missing.exe").string(), "File Version: < No Data Available >"},
        {write("text.txt", "just text\n"), "File Version: < No Data Available >"},
        {write("empty.bin", ""), "File Version: < No Data Available >"},
        {dir.path().string(), "File Version: < No Data Available >"},
        // Cut off inside the block, right after the marker, and inside the length field.
        {write("cut1.exe", probe.substr(0, at + 40)), "File Version: < Error retrieving version info >"},
        {write("cut2.exe", probe.substr(0, at + 16)), "File Version: < Error retrieving version info >"},
        {write("cut3.exe", probe.substr(0, at + 18)), "File Version: < Error retrieving version info >"},
    };
    for (const auto& c : cases) {
        TqmwVersionLabel label(nullptr);
        label.SetFilename(c.file);
        EXPECT_EQ(text(label), c.expected) << c.file;
        label.SetVersionResource(vrDateTime);
        // A directory exists, so of these cases only the missing file fails the date item, even
        // where no version block could be read.
        EXPECT_EQ(text(label).starts_with("File Date/Time: <Error getting file handle>"),
                  !std::filesystem::exists(c.file))
            << c.file;
    }
    // A superuser can read a file with mode 0, so this case runs only for other users. The file
    // exists, yet neither its block nor its size can be read.
    if (::geteuid() != 0) {
        const std::string locked = write("locked.exe", probe);
        ::chmod(locked.c_str(), 0);
        TqmwVersionLabel label(nullptr);
        label.SetFilename(locked);
        EXPECT_EQ(text(label), "File Version: < Error retrieving version info >");
        label.SetVersionResource(vrFileSize);
        EXPECT_EQ(text(label), "File Size: <Error getting file handle>");
    }
}

TEST_F(VersionLabelTest, RealFileDateAndSize) {
    test::TempDir dir;
    const auto file = dir.file("data.bin");
    std::ofstream(file, std::ios::binary) << std::string(2500, 'x');
    TqmwVersionLabel label(nullptr);
    label.SetFilename(file.string());
    label.SetVersionResource(vrFileSize);
    // 2500 written bytes, with a dot as the thousands separator, give 2.500.
    EXPECT_EQ(text(label), "File Size: 2.500 Bytes");
    label.SetVersionResource(vrDateTime);
    label.SetFileTimeType(ft_LastWriteTime);
    label.SetDateTimeFormat("yyyy");
    // The expected text comes from readFileFacts on the same file and time kind, so the check does
    // not depend on when the test runs.
    const auto facts = readFileFacts(file, ft_LastWriteTime);
    ASSERT_TRUE(facts);
    EXPECT_EQ(text(label), "File Date/Time: " + base::FormatDateTime("yyyy", facts->time));
    EXPECT_GE(base::DecodeDate(facts->time).Year, 2024);
    // The real file time also has an even second, as the fake time above did after truncation.
    EXPECT_EQ(base::DecodeTime(facts->time).Second % 2, 0);
}

}  // namespace
