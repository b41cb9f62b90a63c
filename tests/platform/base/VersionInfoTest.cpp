/*
 * Checks that a version block is read from the probe program's file and from the running test
 * program, and that files without a block, with a damaged block or with a decoy marker give no
 * result. The marker is rebuilt by unmasking a stored constant. probeBlock cuts the probe's raw
 * block out of its file so the tests can damage copies of it or embed them in other files.
 */
#include "platform/base/VersionInfo.h"

#include <gtest/gtest.h>

#include "platform/base/VersionBlock.h"
#include "tests/platform/base/TempDir.h"

using namespace tolva::base;
using tolva::testing::TempDir;

namespace {

std::string marker() {
    std::string m;
    // Each stored byte is XORed with the mask to get the marker text.
    for (unsigned char c : versionblock::kMaskedMarker)
        m += static_cast<char>(c ^ versionblock::kMarkerMask);
    return m;
}

// The probe's block bytes as they lie in its file.
std::string probeBlock() {
    const std::string file = TempDir::read(TOLVA_VERSION_PROBE);
    const auto at = file.find(marker());
    if (at == std::string::npos) return {};
    const auto lenAt = at + versionblock::kMarkerSize;
    // The length is read little-endian from the three bytes after the marker; bytes 0x10 0x02 0x00
    // give 0x0210 = 528 payload bytes.
    const std::uint32_t len = static_cast<unsigned char>(file[lenAt]) |
                              static_cast<unsigned char>(file[lenAt + 1]) << 8 |
                              static_cast<unsigned char>(file[lenAt + 2]) << 16;
    // The block is the marker, the 4-byte length field and that many payload bytes.
    return file.substr(at, versionblock::kMarkerSize + 4 + len);
}

TEST(VersionInfo, ReadsTheBlockOfABuiltProgram) {
    const auto info = readVersionInfo(TOLVA_VERSION_PROBE);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->FileVersion, (VersionNumber{3, 76, 4, 512}));
    EXPECT_EQ(info->ProductVersion, (VersionNumber{3, 76, 0, 0}));
    // The flags are a bit set, so both flags must be set and no others.
    EXPECT_EQ(info->FileFlags, vffPreRelease | vffPatched);
    EXPECT_EQ(info->translationBlock(), "040904b0");
    const std::vector<std::pair<std::string, std::string>> expected{
        {"CompanyName", "Beispiel GmbH"},
        {"FileDescription", "Versions-Probe für Tests"},
        {"FileVersion", "3.76.4.512"},
        {"InternalName", "tolva_version_probe"},
        {"LegalCopyright", "© 2018 Beispiel"},
        {"OriginalFilename", "tolva_version_probe"},
        {"ProductName", "Tolva Probe"},
        {"ProductVersion", "3.76.0.0"},
        {"Comments", "quote \" and backslash \\ kept"}};
    // The strings keep the order they have in the block; Comments comes last, and the quote and
    // backslash arrive unescaped.
    EXPECT_EQ(info->Strings, expected);
    // Key lookup ignores case; a key that is absent gives nullopt rather than an empty string.
    EXPECT_EQ(info->value("productname"), "Tolva Probe");
    EXPECT_EQ(info->value("Flags"), std::nullopt);
}

TEST(VersionInfo, RunningProgramCarriesTheProjectVersion) {
    const auto& info = runningProgramVersionInfo();
    ASSERT_TRUE(info.has_value());
    // The build writes the project version into the test program itself, so its file and product
    // versions both match it.
    EXPECT_EQ(info->FileVersion.text(), TOLVA_PROJECT_VERSION);
    EXPECT_EQ(info->ProductVersion.text(), TOLVA_PROJECT_VERSION);
    EXPECT_EQ(info->FileVersion.Major, 4);
    EXPECT_EQ(info->value("FileVersion"), TOLVA_PROJECT_VERSION);
    EXPECT_EQ(info->value("FileDescription"), "Tolva base tests");
    EXPECT_EQ(info->value("ProductName"), "Tolva");
    EXPECT_EQ(info->translationBlock(), "040704e4");
}

// Every failure, from an empty file to a missing path or a folder, yields nullopt rather than an
// exception.
TEST(VersionInfo, FilesWithoutABlock) {
    TempDir dir;
    EXPECT_EQ(readVersionInfo(dir.write("empty", "")), std::nullopt);
    EXPECT_EQ(readVersionInfo(dir.write("text.txt", "FileVersion=1.2.3.4\n")), std::nullopt);
    EXPECT_EQ(readVersionInfo(dir.path() / "missing"), std::nullopt);
    EXPECT_EQ(readVersionInfo(dir.path()), std::nullopt);  // a folder
    // A marker alone, or followed by rubbish, is not a block.
    EXPECT_EQ(readVersionInfo(dir.write("marker", marker())), std::nullopt);
    EXPECT_EQ(readVersionInfo(dir.write("rubbish", marker() + std::string(200, '\xFF'))),
              std::nullopt);
}

TEST(VersionInfo, CutOrDamagedBlocksAreNotRead) {
    const std::string block = probeBlock();
    ASSERT_FALSE(block.empty());
    TempDir dir;
    const std::string before = "ELF-ish prefix";
    // Cuts inside the marker or length field, inside the payload, and one byte short of the end
    // must all be refused.
    for (std::size_t cut : {std::size_t{8}, std::size_t{18}, std::size_t{30}, block.size() - 1}) {
        const auto file = dir.write("cut", before + block.substr(0, cut));
        EXPECT_EQ(readVersionInfo(file), std::nullopt) << "cut at " << cut;
    }
    EXPECT_TRUE(readVersionInfo(dir.write("whole", before + block)).has_value());

    std::string longer = block;  // payload length beyond the end of the file
    // Raising the second length byte adds 0x7F × 256 to the payload length, far past the end of
    // the file.
    longer[versionblock::kMarkerSize + 1] = '\x7F';
    EXPECT_EQ(readVersionInfo(dir.write("length", longer)), std::nullopt);
    std::string badString = block;  // first key length runs past the payload
    // This byte lies in the first key's length, right after the fixed part of the payload.
    badString[versionblock::kMarkerSize + 4 + versionblock::kFixedPayloadSize + 1] = '\x40';
    EXPECT_EQ(readVersionInfo(dir.write("key", badString)), std::nullopt);
    std::string layout = block;  // unknown layout
    // The first payload byte selects the layout; 9 is not one the reader knows.
    layout[versionblock::kMarkerSize + 4] = 9;
    EXPECT_EQ(readVersionInfo(dir.write("layout", layout)), std::nullopt);
}

TEST(VersionInfo, FindsTheBlockAfterAFalseMarkerAndAcrossReadChunks) {
    const std::string block = probeBlock();
    ASSERT_FALSE(block.empty());
    TempDir dir;
    // The first marker is followed by junk, so the reader must move on and find the real block
    // after it.
    const auto afterFalse = readVersionInfo(dir.write("two", marker() + "junk" + block));
    ASSERT_TRUE(afterFalse.has_value());
    EXPECT_EQ(afterFalse->FileVersion, (VersionNumber{3, 76, 4, 512}));
    // The file is read in 1 MiB pieces; a marker split over two pieces is still found.
    for (std::size_t pad : {(1u << 20) - 5, (1u << 20) - 16, (1u << 20) + 3}) {
        const auto info = readVersionInfo(dir.write("big", std::string(pad, '\0') + block));
        EXPECT_TRUE(info.has_value()) << "block at " << pad;
    }
}

}  // namespace
