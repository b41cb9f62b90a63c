/*
 * Checks how version text is parsed, printed and compared, and how TVersion_Control holds one
 * version and tests other versions against it. The free functions parseVersionText, versionText,
 * isNewer and ReplaceAll are checked on their own first. The fixture tests then set the held
 * version with InitFileVersion or SetVersionText before each comparison, because every comparison
 * reads that shared state. They also check when an unreadable text raises a message through the
 * fixture's recorded dialogs, and when the product ini's ProgramVersion takes the place of the
 * file version.
 */
#include "common/config/VersionControl.h"

#include "ConfigFixture.h"

namespace tolva::config {
namespace {

using testing::ConfigFixture;

// Dots and underscores may be mixed as separators, and a leading minus is accepted. Exactly four
// parts are required, so three or five parts, an empty part, a trailing separator, a non-digit, or
// a part too large for its integer type all give nullopt rather than a partial result.
TEST(VersionText, ParsesFourIntegersWithDotsOrUnderscores) {
    struct Case { const char* text; std::optional<VersionParts> parts; };
    const Case cases[] = {
        {"3.76.4.512", VersionParts{3, 76, 4, 512}},
        {"3_76_4_512", VersionParts{3, 76, 4, 512}},
        {"3.76_4.512", VersionParts{3, 76, 4, 512}},
        {"0.0.0.0", VersionParts{0, 0, 0, 0}},
        {"-1.2.3.4", VersionParts{-1, 2, 3, 4}},
        {"3.76.4", std::nullopt},
        {"3.76.4.512.1", std::nullopt},
        {"", std::nullopt},
        {"3.x.4.512", std::nullopt},
        {"3..4.512", std::nullopt},
        {"3.76.4.", std::nullopt},
        {"3.76.4.99999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseVersionText(c.text), c.parts);
    }
    EXPECT_EQ(versionText({3, 76, 4, 512}), "3.76.4.512");
}

// A part only matters when all earlier parts are equal. {3,75,99,20000} is not newer than the gate
// because 75 < 76 decides the result first. An equal version is not newer, so the test is strict.
TEST(VersionText, ComparesPartByPart) {
    const VersionParts gate{3, 76, 11, 9999};
    struct Case { VersionParts held; bool newer; };
    const Case cases[] = {
        {{3, 76, 12, 0}, true},    {{3, 76, 11, 9999}, false}, {{3, 76, 11, 10000}, true},
        {{4, 0, 0, 0}, true},      {{3, 75, 99, 20000}, false}, {{2, 76, 12, 0}, false},
        {{3, 77, 0, 0}, true},     {{-1, 99, 99, 99}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(versionText(c.held));
        EXPECT_EQ(isNewer(c.held, gate), c.newer);
    }
}

// Matches are taken left to right without overlap, so "aaa" with "aa" yields "ba". Inserted text
// is never searched again, so "a" to "aa" doubles the string instead of looping. An empty pattern
// leaves the source unchanged, and matching is case-sensitive.
TEST(ReplaceAllTest, LeftToRightWithoutRescanning) {
    struct Case { const char* source; const char* oldPattern; const char* newPattern; const char* result; };
    const Case cases[] = {
        {"a.b.c", ".", "_", "a_b_c"}, {"aaa", "aa", "b", "ba"},  {"abc", "", "x", "abc"},
        {"'x''y'", "'", "", "xy"},    {"aaaa", "a", "aa", "aaaaaaaa"}, {"", "a", "b", ""},
        {"Abc", "a", "x", "Abc"},
    };
    for (const auto& c : cases) EXPECT_EQ(ReplaceAll(c.source, c.oldPattern, c.newPattern), c.result) << c.source;
}

// Recorded dialogs, the unattended switch, the ini writer and the program path all come from
// ConfigFixture.
class VersionControlTest : public ConfigFixture {};

// Only a lower text version makes the held one newer. Both the equal text and the higher 3_76_5_0
// give false, and a text that parses shows no dialog.
TEST_F(VersionControlTest, HeldVersionAndTextComparisons) {
    TVersion_Control::InitFileVersion({3, 76, 4, 512});
    EXPECT_EQ(TVersion_Control::GetVersionText(), "3.76.4.512");
    EXPECT_EQ(TVersion_Control::GetBuild(), 512);
    EXPECT_FALSE(TVersion_Control::IsNewerThanText("3.76.4.512"));
    EXPECT_TRUE(TVersion_Control::IsNewerThanText("3.76.4.511"));
    EXPECT_FALSE(TVersion_Control::IsNewerThanText("3_76_5_0"));
    EXPECT_TRUE(dialogs_->shown().empty());
    EXPECT_EQ(TVersion_Control::GetVersionText(), "3.76.4.512") << "comparing never changes the held version";
}

// Each bad text gives false and one "Unable to decipher version from" message. Asking again with
// the same text stays silent.
TEST_F(VersionControlTest, UnparsableTextReportedOnceAndHeldVersionKept) {
    TVersion_Control::InitFileVersion({3, 76, 4, 512});
    for (const char* bad : {"3.76.4", "3.76.4.512.1", ""}) {
        SCOPED_TRACE(bad);
        dialogs_->clear();
        EXPECT_FALSE(TVersion_Control::IsNewerThanText(bad));
        ASSERT_EQ(dialogs_->shown().size(), 1u);
        EXPECT_EQ(dialogs_->shown()[0].text, std::string("Unable to decipher version from ") + bad);
        EXPECT_FALSE(TVersion_Control::IsNewerThanText(bad));
        EXPECT_EQ(dialogs_->shown().size(), 1u) << "the same text is not reported again";
    }
    dialogs_->clear();
    // A text that fails to parse leaves the whole held version untouched and reports once. The
    // underscore form that follows is accepted and printed back with dots.
    TVersion_Control::SetVersionText("3.80.x.1");
    EXPECT_EQ(TVersion_Control::GetVersionText(), "3.76.4.512") << "no half-assigned version";
    EXPECT_EQ(dialogs_->shown().size(), 1u);
    TVersion_Control::SetVersionText("5_1_2_3");
    EXPECT_EQ(TVersion_Control::GetVersionText(), "5.1.2.3");
}

// Unattended runs still answer false for unparsable text, but they raise no dialog.
TEST_F(VersionControlTest, UnattendedRunNeverShowsTheMessage) {
    setUnattended(true);
    EXPECT_FALSE(TVersion_Control::IsNewerThanText("junk"));
    EXPECT_TRUE(dialogs_->shown().empty());
}

TEST_F(VersionControlTest, MainVersionComesFromTheProductIniUnlessTolvaMed) {
    writeIni("[Settings]\r\nProgramVersion=3.76.12.0\r\n");
    TVersion_Control::InitFileVersion({3, 76, 11, 9999});
    EXPECT_TRUE(TVersion_Control::IsMainVersionNewerThan(3, 76, 11, 9999));
    EXPECT_EQ(TVersion_Control::GetVersionText(), "3.76.12.0");

    // Running from the tolva_med program path ignores the ini, so the file version equal to the
    // gate is compared and gives false.
    runProgram(root_ / "Programs" / "tolva_med" / "Tarvex");
    TVersion_Control::InitFileVersion({3, 76, 11, 9999});
    EXPECT_FALSE(TVersion_Control::IsMainVersionNewerThan(3, 76, 11, 9999)) << "own file version compared";
    EXPECT_EQ(TVersion_Control::GetVersionText(), "3.76.11.9999");
}

}  // namespace
}  // namespace tolva::config
