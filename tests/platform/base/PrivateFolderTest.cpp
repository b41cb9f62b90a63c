#include "platform/base/FileWrite.h"

#include "tests/platform/base/Isolation.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tolva::base {
namespace {

namespace fs = std::filesystem;
using tolva::testing::check;

constexpr uid_t kOtherUser = 65534;

fs::perms modeOf(const fs::path& path) { return fs::symlink_status(path).permissions() & fs::perms::all; }

// A user's own folder below a place others share: made and used only where nothing on the way can
// have been planted or be changed by another user; a folder of another user, a link of another user
// (to a folder such as /etc), a folder all may write are refused, and their targets keep their
// mode and stay empty. The folder comes back open, and what is written through it lands in the
// folder that was checked: after "<link>/.." that is the link target's parent, not the folder the
// path's text names, where another user's link may wait.
TEST(PrivateFolderTest, OnlyAPathNoOtherUserControlsIsUsed)
{
    TOLVA_IN_PRIVATE_TMP([] {
        std::string failures;
        const fs::perms open755 = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec;
        // The stand-in for /etc, and what another user (and the superuser) put in /tmp.
        fs::create_directory("/tmp/victim");
        fs::permissions("/tmp/victim", open755);
        fs::create_symlink("/tmp/victim", "/tmp/planted-link");
        (void)::lchown("/tmp/planted-link", kOtherUser, kOtherUser);
        fs::create_directory("/tmp/foreign");
        (void)::chown("/tmp/foreign", kOtherUser, kOtherUser);
        fs::create_directory("/tmp/open");
        fs::permissions("/tmp/open", fs::perms::all);
        fs::create_directories("/tmp/mine/existing");
        fs::permissions("/tmp/mine", open755);
        fs::permissions("/tmp/mine/existing", open755);
        fs::create_symlink("/tmp/mine", "/tmp/root-link");
        fs::create_symlink("/tmp/victim", "/tmp/mine/foreign-link");
        (void)::lchown("/tmp/mine/foreign-link", kOtherUser, kOtherUser);
        (void)::mkfifo("/tmp/mine/fifo", 0666);
        // "/tmp/up/.." is /tmp/deep, while its text reads /tmp, where another user has put their
        // link in the place of root's folder.
        tolva::testing::plantLinkThenUp();
        fs::create_symlink("/tmp/victim", "/tmp/tolva-planted");
        (void)::lchown("/tmp/tolva-planted", kOtherUser, kOtherUser);

        struct Case {
            const char* base;
            const char* relative;
            const char* made;  // the folder made and returned (as reached); nullptr: refused
        };
        const std::vector<Case> cases = {
            {"/tmp", "tolva-root/Error_Logs", "/tmp/tolva-root/Error_Logs"},
            {"/tmp/mine", "existing", "/tmp/mine/existing"},
            {"/tmp/root-link", "via-link", "/tmp/mine/via-link"},
            {"/tmp/up/..", "tolva-planted/Error_Logs", "/tmp/deep/tolva-planted/Error_Logs"},
            {"/tmp/up/../inner/..", "tolva-planted", "/tmp/deep/tolva-planted"},
            {"/tmp", "planted-link/Error_Logs", nullptr},
            {"/tmp/planted-link", "tolva", nullptr},
            {"/tmp", "foreign/tolva", nullptr},
            {"/tmp/open", "tolva", nullptr},
            {"/tmp/mine", "foreign-link/tolva", nullptr},
            {"/tmp/mine", "../escape", nullptr},
            {"/tmp/mine", "fifo", nullptr},
        };
        for (const Case& c : cases) {
            std::string error;
            const auto made = makePrivateFolder(c.base, c.relative, error);
            const std::string name = std::string(c.base) + " + " + c.relative + ": ";
            if (!c.made) {
                check(failures, !made && !error.empty(), name + "not refused");
                continue;
            }
            check(failures, made && made->path() == fs::path(c.made), name + "not made: " + error);
            if (!made)
                continue;
            struct stat st {};
            check(failures, ::stat(c.made, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
                                (st.st_mode & 07777) == 0700,
                  name + "not a private folder");
            struct stat held {};
            check(failures, ::fstat(made->fd(), &held) == 0 && held.st_dev == st.st_dev && held.st_ino == st.st_ino,
                  name + "the handle is not the folder made");
            std::string written;
            check(failures, writeNewFileAt(made->fd(), "report", "x", written) &&
                                fs::is_regular_file(fs::path(c.made) / "report"),
                  name + "not written into the folder made: " + written);
        }
        check(failures, fs::is_empty("/tmp/victim") && modeOf("/tmp/victim") == open755,
              "the planted link's target was changed");
        check(failures, fs::is_empty("/tmp/foreign") && fs::is_empty("/tmp/open"), "made in another user's folder");
        check(failures, fs::exists("/tmp/mine/via-link") && !fs::exists("/tmp/escape"), "made in the wrong place");
        check(failures, !fs::exists("/tmp/tolva-planted/Error_Logs"), "made through the planted link");

        // An operator who is not the superuser: a folder of root's in the place of theirs is not
        // theirs either; a fresh one is made as theirs.
        fs::create_directory("/tmp/tolva-operator");
        failures += tolva::testing::inChild(
            [] {
                std::string mine;
                std::string error;
                check(mine, !makePrivateFolder("/tmp", "tolva-operator", error), "root's folder taken");
                const auto made = makePrivateFolder("/tmp", "tolva-4243/Log", error);
                struct stat st {};
                check(mine, made && ::fstat(made->fd(), &st) == 0 && st.st_uid == 4243, "not made: " + error);
                return mine;
            },
            tolva::testing::OtherUser{4243, 4243});
        return failures;
    });
}

}  // namespace
}  // namespace tolva::base
