// The rights check: results, refusal messages and its side effects on the user-rights record.
#include "common/forms/Rights.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/config/GlobalProgProperties.h"
#include "platform/vcl/Dialogs.h"
#include "tests/support/TestNames.h"

namespace tolva::forms {
namespace {

using A = TAccessType;

// The refusal texts are compared verbatim with the message box text, so any change to the wording
// must be made here as well.
constexpr const char* kView = "Sie besitzen keine Benutzerrechte, um diese Daten einzusehen.";
constexpr const char* kInsert = "Achtung: Sie besitzen keine Benutzerrechte, um Daten einzufügen.";
constexpr const char* kEdit = "Achtung: Sie besitzen keine Benutzerrechte, um Daten zu bearbeiten.";
constexpr const char* kDelete = "Achtung: Sie besitzen keine Benutzerrechte, um Daten zu löschen.";
constexpr const char* kAction = "Sie besitzen keine Benutzerrechte, um diese Aktion auszuführen.";
// The mode 0 edit refusal adds a second line after a carriage return.
const std::string kEditReadOnly =
    std::string(kEdit) + "\rDie Daten werden daher nur zum Lesen angezeigt (schreibgeschützt).";

// One row of the CanUser table: the permission, access kind, refusal flag and mode are passed as
// arguments, and the other fields set global state before the call.
struct Case {
    const char* what;
    std::optional<std::uint32_t> mask;  // nullopt: the permission is not listed
    int permission;
    A access;
    bool reduced1 = false;   // the record's first flag
    bool reduced2 = false;   // the option's second reduced-rights mode
    // Sets the user-rights record's kPermission101 flag, which viewing permission 101 needs in
    // order to pass.
    bool flag32 = false;
    bool showRefusal = true;
    int mode = 0;
    // The expected return value; message holds the expected box text, and empty means no dialog
    // may appear.
    bool result = false;
    std::string message;     // "" for none
};

// The rights list, the user-rights record and the global option are shared process-wide, so they
// are cleared both before and after each case to keep one case from leaking into the next.
class CanUserTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        RightsList().clear();
        UserRights() = {};
        config::GlobalOption().ReducedRightsMode2 = false;
    }
    // Records requested message boxes instead of showing them, so a test can check their text,
    // caption and flags.
    vcl::ScopedScriptedDialogs dialogs_;
};

TEST_P(CanUserTest, ResultAndRefusal) {
    const Case& c = GetParam();
    // With no mask the permission id is left out of the list, which the first case expects to be
    // refused without a message.
    if (c.mask) RightsList()[c.permission] = *c.mask;
    UserRights().Flag(TUserRights::kReducedRights) = c.reduced1;
    UserRights().Flag(TUserRights::kPermission101) = c.flag32;
    config::GlobalOption().ReducedRightsMode2 = c.reduced2;

    EXPECT_EQ(CanUser(c.permission, c.access, c.showRefusal, static_cast<std::uint8_t>(c.mode)), c.result);
    if (c.message.empty()) {
        EXPECT_TRUE(dialogs_->shown().empty());
    } else {
        // A refusal must produce exactly one box, captioned "Tolva", with an exclamation icon and
        // an OK button.
        ASSERT_EQ(dialogs_->shown().size(), 1u);
        const auto& box = dialogs_->shown().front();
        EXPECT_EQ(box.kind, vcl::DialogRequest::Kind::MessageBox);
        EXPECT_EQ(box.text, c.message);
        EXPECT_EQ(box.caption, "Tolva");
        EXPECT_EQ(box.flags, vcl::MB_ICONEXCLAMATION | vcl::MB_OK);
    }
}

// The four low bits: "bit n grants kind n only" expects 0b0100, with bit 2 alone set, to grant
// atEdit.
constexpr std::uint32_t kAll = 0xF;

// Some cases worth noting: 67 is refused with the view text even with every bit granted. Mode 0
// shows the insert, edit and delete texts although showRefusal is false, but a view refusal needs
// showRefusal. Mode 1 still shows the view text for viewing, mode 2 and mode 7 show nothing, and
// 101 is refused for viewing only when flag 32 is unset.
INSTANTIATE_TEST_SUITE_P(
    Table, CanUserTest,
    ::testing::Values(
        Case{"unlisted permission: refused, silent", std::nullopt, 5, A::atEdit, false, false, false, true, 0, false, ""},
        Case{"granted by the mask", kAll, 5, A::atDelete, false, false, false, true, 0, true, ""},
        Case{"bit n grants kind n only", 0b0100, 5, A::atEdit, false, false, false, true, 0, true, ""},
        Case{"67 refused although granted", kAll, 67, A::atView, false, false, false, true, 0, false, kView},
        Case{"view refusal only with ShowRefusal", 0, 5, A::atView, false, false, false, false, 0, false, ""},
        Case{"view refusal with ShowRefusal", 0, 5, A::atView, false, false, false, true, 1, false, kView},
        Case{"mode 0 insert", 0, 5, A::atInsert, false, false, false, false, 0, false, kInsert},
        Case{"mode 0 edit: two lines", 0, 5, A::atEdit, false, false, false, false, 0, false, kEditReadOnly},
        Case{"mode 0 delete", 0, 5, A::atDelete, false, false, false, false, 0, false, kDelete},
        Case{"mode 1: one text for all", 0, 5, A::atEdit, false, false, false, false, 1, false, kAction},
        Case{"mode 2: never a message", 0, 5, A::atDelete, false, false, false, true, 2, false, ""},
        Case{"mode 3 edit: one line", 0, 5, A::atEdit, false, false, false, true, 3, false, kEdit},
        Case{"mode 3 insert as mode 0", 0, 5, A::atInsert, false, false, false, true, 3, false, kInsert},
        Case{"unknown mode: nothing", 0, 5, A::atInsert, false, false, false, true, 7, false, ""},
        Case{"reduced 1: write allow-list keeps the mask", kAll, 15, A::atEdit, true, false, false, true, 0, true, ""},
        Case{"reduced 1: other write refused, silent", kAll, 20, A::atEdit, true, false, false, true, 0, false, ""},
        Case{"reduced 1: viewing others keeps the mask", kAll, 20, A::atView, true, false, false, true, 0, true, ""},
        Case{"reduced 1: deny list even for viewing", kAll, 75, A::atView, true, false, false, true, 0, false, ""},
        Case{"reduced 2: deny list", kAll, 16, A::atView, false, true, false, true, 0, false, kView},
        Case{"reduced 2: others keep the mask", kAll, 20, A::atEdit, false, true, false, true, 0, true, ""},
        Case{"101 viewing without flag 32: refused, silent", kAll, 101, A::atView, false, false, false, true, 0, false, ""},
        Case{"101 viewing with flag 32", kAll, 101, A::atView, false, false, true, true, 0, true, ""},
        Case{"101 editing without flag 32", kAll, 101, A::atEdit, false, false, false, true, 0, true, ""}),
    tolva::test::namedByMember(&Case::what));

// Mode 0 sets neither reduced-rights switch, mode 1 sets the record's flag and mode 2 sets the
// option. The test expects flags 11, 12 and 16 to be cleared in modes 1 and 2, and flags 10 and 13
// to stay set in every mode.
TEST(CanUserSideEffects, ReducedRightsModesClearFlags11_12_16Only) {
    vcl::ScopedScriptedDialogs dialogs;
    for (int mode = 0; mode < 3; ++mode) {
        RightsList() = {{20, kAll}};
        UserRights() = {};
        config::GlobalOption().ReducedRightsMode2 = mode == 2;
        UserRights().Flag(TUserRights::kReducedRights) = mode == 1;
        for (int flag : {10, 11, 12, 13, 16}) UserRights().Flag(flag) = true;
        // The return value is ignored here; only the side effect on the record's flags is checked.
        CanUser(20, A::atView, true, 0);
        const bool cleared = mode != 0;
        EXPECT_EQ(UserRights().Flag(11), !cleared) << mode;
        EXPECT_EQ(UserRights().Flag(12), !cleared) << mode;
        EXPECT_EQ(UserRights().Flag(16), !cleared) << mode;
        EXPECT_TRUE(UserRights().Flag(10)) << mode;
        EXPECT_TRUE(UserRights().Flag(13)) << mode;
    }
    // No fixture resets this test, so the global state is restored by hand.
    RightsList().clear();
    UserRights() = {};
    config::GlobalOption().ReducedRightsMode2 = false;
}

TEST(CanUserSideEffects, TheseProgramsRefuseEverythingSilently) {
    vcl::ScopedScriptedDialogs dialogs;
    RightsList().clear();
    UserRights() = {};
    // With an empty list each id is refused for all four kinds. This includes 67, which shows the
    // view text in the table when it is listed.
    for (int id : {0, 36, 67, 101, 142})
        for (A a : {A::atView, A::atInsert, A::atEdit, A::atDelete}) EXPECT_FALSE(CanUser(id, a, true, 0));
    // No message appears even though showRefusal is true and the mode is 0.
    EXPECT_TRUE(dialogs->shown().empty());
}

}  // namespace
}  // namespace tolva::forms
