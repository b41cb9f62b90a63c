/*
 * Tests the free functions behind the window's options: turning command-line words into the four
 * flags, building the update folder, choosing the progress text colour, building the login from
 * environment variables, and reading a file's version text.
 */
#include "tarvex/main/UpdateOptions.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tolva::tarvex {
namespace {

TEST(UpdateOptionsTest, TwoMatchingRules)
{
    struct Case {
        std::vector<std::string> args;
        bool just, ignore, memo, full;
    };
    // From these cases: ShowMemo and FullImport need a whole argument after the program path,
    // equal regardless of case. JustDiscount and IgnoreDiscount are case-sensitive substrings of
    // any argument.
    const Case cases[] = {
        {{"/p/Tarvex"}, false, false, false, false},
        {{"/p/Tarvex", "showmemo", "FULLIMPORT"}, false, false, true, true},
        {{"/p/Tarvex", "-ShowMemo", "ShowMemo2", "xFullImport"}, false, false, false, false},
        {{"/p/Tarvex", "justdiscount", "ignorediscount"}, false, false, false, false},
        {{"/p/Tarvex", "x-JUSTDISCOUNT", "IGNOREDISCOUNTy"}, true, true, false, false},
        // The program's own path counts for the substring rule, not for the whole-word rule.
        {{"/opt/JUSTDISCOUNT/ShowMemo"}, true, false, false, false},
        {{"ShowMemo", "JUSTDISCOUNT"}, true, false, false, false},
        {{"/p/Tarvex", "JUSTDISCOUNT", "justdiscount"}, true, false, false, false},
    };
    for (const Case& c : cases) {
        const UpdateOptions o = parseUpdateOptions(c.args);
        const std::string where = ::testing::PrintToString(c.args);
        EXPECT_EQ(o.JustDiscount, c.just) << where;
        EXPECT_EQ(o.IgnoreDiscount, c.ignore) << where;
        EXPECT_EQ(o.ShowMemo, c.memo) << where;
        EXPECT_EQ(o.FullImport, c.full) << where;
    }
}

TEST(UpdateOptionsTest, UpdateFolderHasOneSeparatorBeforeTarvex)
{
    EXPECT_EQ(updateFolderOf("/Root"), std::filesystem::path("/Root/Tarvex"));
    // A trailing separator leaves an empty path element, so the result is normalised before
    // comparing.
    EXPECT_EQ(updateFolderOf("/Root/").lexically_normal(), std::filesystem::path("/Root/Tarvex"));
}

TEST(UpdateOptionsTest, ProgressTextTurnsWhiteAbove49Percent)
{
    struct Case {
        double value, max;
        vcl::TColor color;
    };
    // 49.5 of 100 already turns the text white while 49 does not; 1 of 2, exactly half, is white.
    for (const Case& c : {Case{0, 100, vcl::clBlack}, Case{49, 100, vcl::clBlack}, Case{49.5, 100, vcl::clWhite},
                          Case{50, 100, vcl::clWhite}, Case{1, 2, vcl::clWhite}, Case{98, 200, vcl::clBlack}})
        EXPECT_EQ(progressTextColor(c.value, c.max), c.color) << c.value << "/" << c.max;
}

TEST(UpdateOptionsTest, WindowLoginFromTheFirebirdEnvironment)
{
    ::unsetenv("ISC_USER");
    ::unsetenv("ISC_PASSWORD");
    // With both variables unset, the default user and password are used; the character set is
    // always WIN1252.
    EXPECT_EQ(updateConnectionParams(),
              (std::vector<std::string>{"password=pinecrest", "lc_ctype=WIN1252", "user_name=SYSDBA"}));
    ::setenv("ISC_USER", "UPDATER", 1);
    ::setenv("ISC_PASSWORD", "s3cret", 1);
    EXPECT_EQ(updateConnectionParams(),
              (std::vector<std::string>{"password=s3cret", "lc_ctype=WIN1252", "user_name=UPDATER"}));
    ::unsetenv("ISC_USER");
    ::unsetenv("ISC_PASSWORD");
}

TEST(UpdateOptionsTest, FileVersionTextOfAFileWithoutVersionInformationIsEmpty)
{
    // A path that does not exist gives an empty text, not an error.
    EXPECT_EQ(GetFileVersionText("/no/such/file"), "");
}

}  // namespace
}  // namespace tolva::tarvex
