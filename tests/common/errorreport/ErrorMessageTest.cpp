// The error report: its texts, its log files below a throw-away installation root, and the window
// worked through the scripted dialog provider (no test waits on a window).
#include "common/diagnostics/SystemSettings.h"
#include "common/errorreport/ErrorMessage.h"
#include "common/errorreport/MessageForm.h"

#include <gtest/gtest.h>

#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <filesystem>
#include <stdexcept>

#include "platform/base/TextEncoding.h"
#include "platform/vcl/Application.h"
#include "tests/common/config/ConfigFixture.h"
#include "tests/platform/base/Isolation.h"

#include <pwd.h>

namespace tolva::diagnostics {
namespace {

namespace fs = std::filesystem;
using config::testing::readFile;
using vcl::DialogRequest;
using tolva::testing::check;

// Same instant as the settings tests' clock; report log names carry 2024_03_05_14_07_09_042.
base::DateTime fixedTime() { return base::DateTime(base::EncodeDate(2024, 3, 5).Value + base::EncodeTime(14, 7, 9, 42).Value); }

// Version strings the fixture's version source returns, so the application information is fixed.
base::VersionInfo fakeVersion() {
    base::VersionInfo v;
    v.Strings = {{"ProductName", "Tolva"}, {"FileVersion", "4.0.0.12"}, {"ProductVersion", "4.0"}};
    return v;
}

// Expected application information for those strings: lines end in a single CR, and the header
// keeps its trailing space.
const std::string kAppInfo =
    "_______Application Information_______ \rProduct Name: Tolva\rFile Version: 4.0.0.12\r"
    "Product Version: 4.0\rDatabase Version : Not known";

class ErrorMessageTest : public config::testing::ConfigFixture {
protected:
    // Every report in this fixture sees the fixed clock, the fake version info, the database
    // version text Not known and an empty last exception report. vcl::Application::instance() is
    // called before any form is built, and the settings log root below root_ is the user's own
    // folder for fallback logs.
    void SetUp() override {
        ConfigFixture::SetUp();
        vcl::Application::instance();
        setErrorReportClock(fixedTime);
        setVersionInfoSource([] { return std::optional<base::VersionInfo>(fakeVersion()); });
        SetDatabaseVersionText("Not known");
        SetLastExceptionReport("");
        TSystemSettings::setLogRoot(ownRoot());
    }
    // Puts back each global SetUp changed, plus the program kind some tests set, before the base
    // fixture's teardown.
    void TearDown() override {
        setErrorReportClock(nullptr);
        setVersionInfoSource(nullptr);
        SetDatabaseVersionText("Not known");
        TSystemSettings::setLogRoot({});
        config::setProgramKind(config::ProgramKind::Tarvex);
        ConfigFixture::TearDown();
    }

    // The installation's report folder below root_.
    fs::path logFolder() const { return root_ / "Error_Logs"; }
    // The user's own log root (the settings' log root), where a report goes that the installation
    // cannot take.
    fs::path ownRoot() const { return root_ / "own"; }
    // Sorted, so a report and its _2 twin, or a report and its fallback log, come in name order; a
    // missing folder gives an empty list.
    std::vector<fs::path> logs() const {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(logFolder(), ec)) out.push_back(e.path());
        std::sort(out.begin(), out.end());
        return out;
    }
    // Works the report window the way the test says, then answers with the form's result.
    void onReport(std::function<void(TMessageForm&)> work) {
        // Only modal forms are worked; other requests, such as message boxes, get their default
        // answer.
        dialogs_->setHandler([this, work](const DialogRequest& r) -> int {
            if (r.kind != DialogRequest::Kind::ModalForm) return r.defaultResult;
            auto* form = dynamic_cast<TMessageForm*>(vcl::Form::ModalForm());
            if (!form) return r.defaultResult;
            // Counting the logs at the moment the form is up lets a test check that the log was
            // written before the window shows.
            logsWhenShown_ = logs().size();
            work(*form);
            // A form left without a result is answered with mrCancel.
            return form->ModalResult() == vcl::mrNone ? vcl::mrCancel : form->ModalResult();
        });
    }
    // Picks the recorded requests of one kind, such as report forms or message boxes.
    std::vector<DialogRequest> requestsOf(DialogRequest::Kind kind) {
        std::vector<DialogRequest> out;
        for (const auto& r : dialogs_->shown())
            if (r.kind == kind) out.push_back(r);
        return out;
    }

    // Log count seen when the last report form came up.
    std::size_t logsWhenShown_ = 0;
};

// A deadlock is found in either the message or the details in any letter case; "dead lock" with a
// space does not match.
TEST(ErrorMessageTexts, DeadlockInMessageOrDetailsInAnyCase) {
    EXPECT_TRUE(mentionsDeadlock("Deadlock", ""));
    EXPECT_TRUE(mentionsDeadlock("", "lock conflict\rDEADLOCK\rupdate conflicts"));
    EXPECT_FALSE(mentionsDeadlock("dead lock", "lock"));
    EXPECT_EQ(deadlockNotice(),
              "Fehler beim Speichern des Datensatzes.\rDatensatz wird von einem anderen Benutzer bearbeitet.\r"
              "Bitte laden Sie die Details neu, wiederholen Sie die Änderungen\rund versuche erneut zu speichern.");
}

// Details get a blank line and the application information unless they end with the stack-trace
// end marker; empty details still get both, giving two CRs and then INFO.
TEST(ErrorMessageTexts, DetailsGetTheApplicationInformationUnlessAStackTraceEnds) {
    EXPECT_EQ(composeDetails("boom", "INFO"), "boom\r\rINFO");
    const std::string traced = std::string("trace\r") + kStackTraceEndMarker;
    EXPECT_EQ(composeDetails(traced, "INFO"), traced);
    EXPECT_EQ(composeDetails("", "INFO"), "\r\rINFO");
}

// CR, LF and CR LF each end a line, and each line is written with CR LF. A final break adds no
// empty line, so "a" followed by CR gives one line, while two CRs in a row give an empty line
// between.
TEST(ErrorMessageTexts, LogLinesEndInCrLf) {
    struct Case { std::string in, out; };
    const Case cases[] = {
        {"", ""},
        {"one", "one\r\n"},
        {"a\rb", "a\r\nb\r\n"},
        {"a\nb\r\nc", "a\r\nb\r\nc\r\n"},
        {"a\r\rb", "a\r\n\r\nb\r\n"},
        {"a\r", "a\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(logLines(c.in), c.out) << c.in;
}

// The key is found in any case. An empty value prints the No Version Info text, a one-character
// value is kept, a missing key prints the retrieval error, and no version info at all prints No
// Data Available.
TEST(ErrorMessageTexts, VersionInfoStrings) {
    base::VersionInfo v = fakeVersion();
    v.Strings.push_back({"Comments", ""});
    v.Strings.push_back({"InternalName", "x"});
    EXPECT_EQ(versionInfoString(v, "productname", "Product Name:"), "Product Name: Tolva");
    EXPECT_EQ(versionInfoString(v, "Comments", "Comments:"), "Comments: < No Version Info >");
    EXPECT_EQ(versionInfoString(v, "InternalName", "Internal Name:"), "Internal Name: x") << "one character is a value";
    EXPECT_EQ(versionInfoString(v, "LegalCopyright", "Legal Copyright:"),
              "Legal Copyright: < Error retrieving string version info >");
    EXPECT_EQ(versionInfoString(std::nullopt, "ProductName", "Product Name:"), "Product Name: < No Data Available >");
}

// The label size drives the window. Without Details or Retry, a label wider than 330 widens the
// client by the difference (345 gives 475) and the icon moves with it; with Details it stays 460.
// OK sits at 159 alone and at 9 beside another button. An 80-high label raises both heights by 48
// over a 32-high one, and in each case the expanded height is 126 above the collapsed.
TEST(ErrorMessageTexts, LayoutFollowsTheMessageLabel) {
    struct Case { int w, h; bool details, retry; int width, okLeft, collapsed, expanded; };
    const Case cases[] = {
        {330, 32, false, false, 460, 159, 96, 222},   // one line: the window shrinks by 32
        {345, 32, false, false, 475, 159, 96, 222},   // the window widens with the label
        {345, 32, true, false, 460, 9, 96, 222},
        {330, 80, false, true, 460, 9, 144, 270},
    };
    for (const Case& c : cases) {
        const MessageFormLayout l = messageFormLayout(c.w, c.h, c.details, c.retry);
        EXPECT_EQ(l.clientWidth, c.width);
        EXPECT_EQ(l.iconLeft, 418 + (c.width - 460));
        EXPECT_EQ(l.okLeft, c.okLeft);
        EXPECT_EQ(l.collapsedHeight, c.collapsed);
        EXPECT_EQ(l.expandedHeight, c.expanded);
        EXPECT_LT(l.collapsedHeight, l.expandedHeight);
    }
}

// The database version line is dropped when its text is empty. Dorvak puts the last exception
// report, or No errors recorded, before the information. With no version info every field reads No
// Data Available.
TEST_F(ErrorMessageTest, ApplicationInformation) {
    EXPECT_EQ(GetApplicationInfo(), kAppInfo);
    SetDatabaseVersionText("");
    EXPECT_EQ(GetApplicationInfo(), kAppInfo.substr(0, kAppInfo.find("\rDatabase")));
    SetDatabaseVersionText("Not known");
    config::setProgramKind(config::ProgramKind::Dorvak);
    EXPECT_EQ(GetApplicationInfo(), "No errors recorded\r" + kAppInfo);
    SetLastExceptionReport("Message : boom\r");
    EXPECT_EQ(GetApplicationInfo(), "Message : boom\r" + kAppInfo);
    setVersionInfoSource([] { return std::optional<base::VersionInfo>(); });
    config::setProgramKind(config::ProgramKind::Tarvex);
    EXPECT_EQ(GetApplicationInfo(),
              "_______Application Information_______ \rProduct Name: < No Data Available >\r"
              "File Version: < No Data Available >\rProduct Version: < No Data Available >\r"
              "Database Version : Not known");
}

// A deadlock shows only the notice in a message box, returns false and writes no log.
TEST_F(ErrorMessageTest, DeadlockShowsOnlyTheNotice) {
    onReport([](TMessageForm&) {});
    EXPECT_FALSE(ShowErrorMessage("Tolva", "Deadlock detected", "details", true));
    ASSERT_EQ(dialogs_->shown().size(), 1u);
    EXPECT_EQ(dialogs_->shown()[0].kind, DialogRequest::Kind::MessageBox);
    EXPECT_EQ(dialogs_->shown()[0].text, deadlockNotice());
    EXPECT_TRUE(logs().empty());
}

// The log is written before the window shows (one file when the form came up), with mode 0600. The
// form is requested with its class name as caption and the title as text; Details is visible,
// Retry is hidden when not asked for, and the memo holds the application information.
TEST_F(ErrorMessageTest, ReportIsLoggedBeforeItIsShown) {
    bool detailButton = false, retryButton = true;
    std::string memo;
    onReport([&](TMessageForm& f) {
        detailButton = f.btnDetail->Visible();
        retryButton = f.RetryBtn->Visible();
        memo = f.DetailMemo->toPlainText().toStdString();
    });
    EXPECT_FALSE(ShowErrorMessage("Kessar", "Das Skript ist fehlgeschlagen", "SQL error\rINSERT ...", false));
    EXPECT_EQ(logsWhenShown_, 1u);
    const auto files = logs();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename(), "Error_2024_03_05_14_07_09_042.err");
    // The logged text is the details, a blank line and the application information, put through
    // logLines and then Windows-1252.
    EXPECT_EQ(readFile(files[0]), base::utf8ToWin1252(logLines("SQL error\rINSERT ...\r\r" + kAppInfo)));
    EXPECT_EQ((fs::status(files[0]).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
    const auto forms = requestsOf(DialogRequest::Kind::ModalForm);
    ASSERT_EQ(forms.size(), 1u);
    EXPECT_EQ(forms[0].caption, "TMessageForm");
    EXPECT_EQ(forms[0].text, "Kessar");
    EXPECT_TRUE(detailButton);
    EXPECT_FALSE(retryButton);
    EXPECT_NE(memo.find("Product Name: Tolva"), std::string::npos);
}

// Details ending with the stack-trace marker are logged without the application information;
// details naming RaiseLastWin32Error or the status-bar notification are not logged at all. The
// window is shown in every case.
TEST_F(ErrorMessageTest, LogRules) {
    struct Case { const char* details; bool logged; bool appInfo; };
    const std::string marker = std::string("trace\r") + kStackTraceEndMarker;
    const Case cases[] = {
        {"plain", true, true},
        {marker.c_str(), true, false},
        {"at RaiseLastWin32Error", false, true},
        {"TfcCustomStatusBar.Notification failed", false, true},
    };
    for (const Case& c : cases) {
        // Each case starts with no log folder and no recorded dialogs.
        fs::remove_all(logFolder());
        dialogs_->clear();
        onReport([](TMessageForm&) {});
        ShowErrorMessage("Tolva", "Fehler", c.details, false);
        EXPECT_EQ(requestsOf(DialogRequest::Kind::ModalForm).size(), 1u) << c.details << ": the window is always shown";
        const auto files = logs();
        ASSERT_EQ(files.size(), c.logged ? 1u : 0u) << c.details;
        if (c.logged) {
            EXPECT_EQ(readFile(files[0]).find("Application Information") != std::string::npos, c.appInfo) << c.details;
        }
    }
}

// The clock is fixed, so the second report's name collides; it gets _2 and the first file keeps
// its text.
TEST_F(ErrorMessageTest, TwoReportsInOneMillisecondKeepBothLogs) {
    onReport([](TMessageForm&) {});
    ShowErrorMessage("Tolva", "first", "one", false);
    ShowErrorMessage("Tolva", "second", "two", false);
    const auto files = logs();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].filename(), "Error_2024_03_05_14_07_09_042.err");
    EXPECT_EQ(files[1].filename(), "Error_2024_03_05_14_07_09_042_2.err");
    EXPECT_EQ(readFile(files[0]).substr(0, 5), "one\r\n");
    EXPECT_EQ(readFile(files[1]).substr(0, 5), "two\r\n");
}

// An installation whose log folder cannot be written (owned by another user, or blocked) does not
// lose the report from disk: it goes to the user's own log folder, and the details say where.
TEST_F(ErrorMessageTest, UnwritableLogFolderFallsBackToTheUsersOwn) {
    // A regular file takes the Error_Logs name so the installation folder cannot be made.
    config::testing::writeFile(logFolder(), "a file where the folder should be");
    std::string shownDetails;
    onReport([&](TMessageForm& f) { shownDetails = f.DetailMemo->Text(); });
    EXPECT_FALSE(ShowErrorMessage("Tolva", "Fehler", "details", false));
    EXPECT_EQ(requestsOf(DialogRequest::Kind::ModalForm).size(), 1u);
    EXPECT_TRUE(requestsOf(DialogRequest::Kind::MessageBox).empty());
    const fs::path own = ownRoot() / "Error_Logs" / "Error_2024_03_05_14_07_09_042.err";
    ASSERT_TRUE(fs::exists(own));
    EXPECT_EQ(readFile(own).substr(0, 9), "details\r\n");
    EXPECT_EQ(fs::status(own).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // The shown details name the fallback file.
    EXPECT_NE(shownDetails.find("Die Fehlermeldung wurde gespeichert in : " + own.string()), std::string::npos)
        << shownDetails;

    // Neither folder can take it: the report is still shown, and nothing names a file.
    fs::remove_all(ownRoot());
    // The own root is now a file too, so neither folder can be made; the report window still comes
    // up once and its details name no file.
    config::testing::writeFile(ownRoot(), "blocked too");
    dialogs_->clear();
    shownDetails.clear();
    EXPECT_FALSE(ShowErrorMessage("Tolva", "Fehler", "details", false));
    EXPECT_EQ(requestsOf(DialogRequest::Kind::ModalForm).size(), 1u);
    EXPECT_EQ(shownDetails.find("gespeichert in"), std::string::npos);
}

// The report the installation cannot take goes to a folder of the user's own, never through what
// another user planted in /tmp: their link where the per-user folder would be (to a folder such as
// /etc) is passed over, its target keeps its mode and stays empty. With no folder of the user's own
// left, the report is not written anywhere.
TEST_F(ErrorMessageTest, FallbackNeverGoesThroughWhatAnotherUserPlanted) {
    // An empty settings log root makes the fallback folder come from the environment set below.
    TSystemSettings::setLogRoot({});
    const fs::path installation = root_;
    TOLVA_IN_PRIVATE_TMP([&] {
        std::string failures;
        // The account's own home, tried after HOME, is one all may write here: never used.
        if (!tolva::testing::hideAccountHome("0777")) return std::string("SKIP: the home cannot be hidden");
        // The installation's folder cannot take it (a file in the place of its root).
        fs::create_directories(installation.parent_path());
        // A file in place of the installation root blocks its Error_Logs.
        config::testing::writeFile(installation, "blocked");
        const std::string user = ::getpwuid(::geteuid())->pw_name;
        // 0755: others may read and enter but not write; /tmp/victim must keep exactly this mode.
        const fs::perms open755 = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec;
        fs::create_directory("/tmp/victim");
        fs::permissions("/tmp/victim", open755);
        fs::create_symlink("/tmp/victim", "/tmp/tolva-" + user);
        (void)::lchown(("/tmp/tolva-" + user).c_str(), 65534, 65534);
        fs::create_directory("/tmp/home");
        ::setenv("TOLVA_TEMP_DIR", "/tmp", 1);
        ::setenv("HOME", "/tmp/home", 1);
        ::unsetenv("XDG_RUNTIME_DIR");

        // The per-user folder below /tmp is another user's link, so the report falls back to
        // HOME's .local/state/tolva.
        ErrorLogResult log = WriteErrorLog("details");
        check(failures, log.written && log.fallback, "not written: " + log.error);
        check(failures, log.file == "/tmp/home/.local/state/tolva/Error_Logs/Error_2024_03_05_14_07_09_042.err",
              "written to " + log.file.string());
        // "<the superuser's link>/.." reads /tmp, where the planted link waits, but is the folder
        // beside the link's target: the report goes there, and says so.
        ::setenv("TOLVA_TEMP_DIR", tolva::testing::plantLinkThenUp().c_str(), 1);
        log = WriteErrorLog("details");
        const fs::path checked = "/tmp/deep/tolva-" + user + "/Error_Logs/Error_2024_03_05_14_07_09_042.err";
        check(failures, log.written && log.fallback && log.file == checked && fs::is_regular_file(checked),
              "not in the folder checked: " + log.file.string() + " " + log.error);
        ::setenv("TOLVA_TEMP_DIR", "/tmp", 1);
        ::setenv("HOME", ("/tmp/tolva-" + user).c_str(), 1);
        // With HOME now the planted link and no runtime folder, no candidate remains: nothing is
        // written and the error names the other user's link.
        log = WriteErrorLog("details");
        check(failures, !log.written && log.error.find("symbolic link of another user") != std::string::npos,
              "through the link: " + log.error);
        check(failures, fs::is_empty("/tmp/victim") && (fs::status("/tmp/victim").permissions() & fs::perms::all) == open755,
              "the link's target was written or changed");
        return failures;
    });
}

// The installation may keep its logs elsewhere through a link in the place of Error_Logs: followed
// when only the superuser or this user can have made it, never when it is another user's or lies
// in an installation folder all may write (the report then goes to the user's own folder).
TEST_F(ErrorMessageTest, InstallationLogLinkIsFollowedOnlyWhenNoOtherUserCanHaveMadeIt) {
    // The link first keeps the owner it was created with, which the first check expects to be
    // followed. It is then given to uid 65534, another user's as the message says, then back to
    // uid 0 inside a folder all may write.
    TSystemSettings::setLogRoot({});
    const fs::path installation = root_;
    TOLVA_IN_PRIVATE_TMP([&] {
        std::string failures;
        fs::create_directories(installation);
        fs::create_directories("/tmp/elsewhere");
        fs::create_directories("/tmp/home");
        ::setenv("HOME", "/tmp/home", 1);
        const fs::path link = installation / "Error_Logs";
        fs::create_symlink("/tmp/elsewhere", link);
        const std::string name = "Error_2024_03_05_14_07_09_042.err";

        // A link followed into /tmp/elsewhere is not a fallback.
        ErrorLogResult log = WriteErrorLog("details");
        check(failures, log.written && !log.fallback && fs::exists("/tmp/elsewhere/" + name),
              "the superuser's link not followed: " + log.error);
        (void)::lchown(link.c_str(), 65534, 65534);
        log = WriteErrorLog("details");
        check(failures, log.written && log.fallback && log.error.find("symbolic link") != std::string::npos,
              "another user's link followed: " + log.file.string());
        (void)::lchown(link.c_str(), 0, 0);
        // fs::perms::all makes the installation folder writable by all, so even the superuser's
        // link there is refused.
        fs::permissions(installation, fs::perms::all);
        log = WriteErrorLog("details");
        check(failures, log.written && log.fallback, "a link in a folder all may write followed: " + log.file.string());
        // Only the first report went through the link.
        std::size_t inElsewhere = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator("/tmp/elsewhere")) ++inElsewhere;
        check(failures, inElsewhere == 1, "reports through the link: " + std::to_string(inElsewhere));
        return failures;
    });
}

// The installation's Error_Logs is made private (0700, whatever the umask), and one found there is
// used only when the superuser or the user running owns it and nobody else may write it; another
// user's folder, or one others may write, is passed over: the report goes to the user's own folder
// and nothing is written into it.
TEST_F(ErrorMessageTest, InstallationLogFolderIsUsedOnlyWhenNobodyElseCanReadOrChangeIt) {
    TSystemSettings::setLogRoot({});
    const fs::path installation = root_;
    TOLVA_IN_PRIVATE_TMP([&] {
        std::string failures;
        if (!tolva::testing::hideAccountHome("0777")) return std::string("SKIP: the home cannot be hidden");
        ::umask(0);
        fs::create_directories("/tmp/home");
        // The fallback home is private to its owner, so it is a usable folder.
        fs::permissions("/tmp/home", fs::perms::owner_all);
        ::setenv("HOME", "/tmp/home", 1);
        ::unsetenv("XDG_RUNTIME_DIR");
        fs::create_directories(installation);
        fs::permissions(installation, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
        const fs::path folder = installation / "Error_Logs";
        const fs::path own = "/tmp/home/.local/state/tolva/Error_Logs";

        // With umask 0, a fresh Error_Logs at mode 0700 shows the mode is set by the code itself,
        // and the report goes there rather than to the fallback.
        ErrorLogResult log = WriteErrorLog("details");
        struct stat st {};
        check(failures, log.written && !log.fallback && log.file.parent_path() == folder,
              "not written to a fresh Error_Logs: " + log.error);
        check(failures, ::stat(folder.c_str(), &st) == 0 && (st.st_mode & 07777) == 0700,
              "Error_Logs made with mode " + std::to_string(st.st_mode & 07777));

        // Each case gives an existing Error_Logs an owner and mode; used says whether the report
        // goes into it or to the user's own folder. The folder's owner and mode must be unchanged
        // afterwards.
        struct Case {
            const char* name;
            uid_t owner;
            mode_t mode;
            bool used;
        };
        const Case cases[] = {
            {"the superuser's, 0755", 0, 0755, true},
            {"another user's, 0700", 65534, 0700, false},
            {"another user's, 0755", 65534, 0755, false},
            {"the superuser's, group may write", 0, 0775, false},
            {"the superuser's, all may write", 0, 0777, false},
            {"the superuser's, all may write, sticky", 0, 01777, false},
        };
        for (const Case& c : cases) {
            // Both folders are cleared so each case sees only its own result.
            fs::remove_all(folder);
            fs::remove_all(own);
            fs::create_directory(folder);
            (void)::chown(folder.c_str(), c.owner, c.owner);
            ::chmod(folder.c_str(), c.mode);
            log = WriteErrorLog("details");
            const std::string name = std::string(c.name) + ": ";
            // A report is always written, and it is a fallback exactly when the folder is refused.
            check(failures, log.written && log.fallback == !c.used, name + "written to " + log.file.string());
            check(failures, c.used != fs::is_empty(folder), name + (c.used ? "not written there" : "written there"));
            check(failures, ::stat(folder.c_str(), &st) == 0 && st.st_uid == c.owner && (st.st_mode & 07777) == c.mode,
                  name + "owner or mode changed");
        }

        // A user who is not the superuser: their own Error_Logs is theirs to use, the superuser's
        // one they cannot write, another user's one not at all.
        fs::create_directory("/tmp/home-4243");
        (void)::chown("/tmp/home-4243", 4243, 4243);
        ::chmod("/tmp/home-4243", 0700);
        // For runner uid 4243: its own 0700 folder is used, the superuser's 0755 one falls back,
        // and uid 4244's folder falls back and stays empty.
        const std::pair<uid_t, bool> owners[] = {{4243, true}, {0, false}, {4244, false}};
        for (const auto& owner : owners) {
            fs::remove_all(folder);
            fs::create_directory(folder);
            (void)::chown(folder.c_str(), owner.first, owner.first);
            ::chmod(folder.c_str(), owner.first == 0 ? 0755 : 0700);
            // inChild runs the lambda as uid and gid 4243 and adds its failure text to this
            // test's.
            failures += tolva::testing::inChild(
                [&] {
                    std::string mine;
                    ::setenv("HOME", "/tmp/home-4243", 1);
                    const ErrorLogResult theirs = WriteErrorLog("details");
                    check(mine, theirs.written && theirs.fallback == !owner.second,
                          "runner 4243, folder of " + std::to_string(owner.first) + ": written to " +
                              theirs.file.string() + " " + theirs.error);
                    return mine;
                },
                tolva::testing::OtherUser{4243, 4243});
            check(failures, owner.first != 4244 || fs::is_empty(folder), "written into another user's folder");
        }
        return failures;
    });
}

// Only a click on Retry returns true; OK, Escape, and Enter or Space with focus on Retry all give
// false. In every case the form ends with a result.
TEST_F(ErrorMessageTest, ButtonsAndKeysDecideTheResult) {
    struct Case {
        const char* name;
        std::function<void(TMessageForm&)> work;
        bool retryResult;
    };
    const Case cases[] = {
        {"OK", [](TMessageForm& f) { f.btnOK->Click(); }, false},
        {"retry", [](TMessageForm& f) { f.RetryBtn->Click(); }, true},
        {"Esc", [](TMessageForm& f) { QTest::keyClick(f.btnOK, Qt::Key_Escape); }, false},
        {"Enter", [](TMessageForm& f) { QTest::keyClick(f.RetryBtn, Qt::Key_Return); }, false},
        {"Space on retry", [](TMessageForm& f) { QTest::keyClick(f.RetryBtn, Qt::Key_Space); }, false},
    };
    for (const Case& c : cases) {
        bool closed = false;
        onReport([&](TMessageForm& f) {
            c.work(f);
            closed = f.ModalResult() != vcl::mrNone;
        });
        EXPECT_EQ(ShowErrorMessage("Tolva", "Fehler", "details", true), c.retryResult) << c.name;
        EXPECT_TRUE(closed) << c.name;
    }
}

// The message size sets the layout. A short message with details gives a 96-high collapsed window
// with OK at 9, and Details opens to the expanded height and closes back to 96. A long message
// without details hides the Details button, puts OK at (452 - 134) / 2 = 159 and makes the
// collapsed window taller than 96.
TEST_F(ErrorMessageTest, DetailsOpenAndCloseAndTheMessageSetsTheLayout) {
    struct Seen { int collapsed, expanded, opened, closedAgain; bool memoOpen, memoClosed, detailVisible; int okLeft; };
    auto look = [](Seen& s) {
        return [&s](TMessageForm& f) {
            s.collapsed = f.ClientHeight();
            s.detailVisible = f.btnDetail->Visible();
            s.okLeft = f.btnOK->Left();
            // btnDetailClick toggles: the first call opens the memo, the second closes it again.
            f.btnDetailClick(f.btnDetail);
            s.opened = f.ClientHeight();
            s.memoOpen = f.Expanded();
            f.btnDetailClick(f.btnDetail);
            s.closedAgain = f.ClientHeight();
            s.memoClosed = f.Expanded();
            s.expanded = f.ExpandedHeight();
        };
    };
    Seen withDetails{}, plain{};
    onReport(look(withDetails));
    ShowMessageForm("Tolva", "Kurz", "details", false, false);
    EXPECT_EQ(withDetails.collapsed, 96);
    EXPECT_EQ(withDetails.opened, withDetails.expanded);
    EXPECT_TRUE(withDetails.memoOpen);
    EXPECT_EQ(withDetails.closedAgain, 96);
    EXPECT_FALSE(withDetails.memoClosed);
    EXPECT_TRUE(withDetails.detailVisible);
    EXPECT_EQ(withDetails.okLeft, 9);

    onReport(look(plain));
    std::string longMessage;
    for (int i = 0; i < 40; ++i) longMessage += "Datensatz ";
    ShowMessageForm("Tolva", longMessage, "", true, false);
    EXPECT_FALSE(plain.detailVisible);
    EXPECT_EQ(plain.okLeft, (452 - 134) / 2);
    EXPECT_GT(plain.collapsed, 96) << "a message of several lines pushes the buttons down";
}

// When the report form throws, the call still returns false and one message box takes its place.
// The fallback writes its own log after the report's: exception class, message, 57 dashes, the
// original message and the details. The notice names that file; the expected box text is
// round-tripped through Windows-1252 like the notice.
TEST_F(ErrorMessageTest, FailingWindowFallsBackToANoticeThatTellsTheTruth) {
    dialogs_->setHandler([](const DialogRequest& r) -> int {
        if (r.kind == DialogRequest::Kind::ModalForm) throw std::runtime_error("no display");
        return r.defaultResult;
    });
    EXPECT_FALSE(ShowErrorMessage("Tolva", "Fehler", "details", true));
    const auto boxes = requestsOf(DialogRequest::Kind::MessageBox);
    ASSERT_EQ(boxes.size(), 1u);
    const auto files = logs();
    ASSERT_EQ(files.size(), 2u) << "the report's own log and the fallback's";
    const std::string fallback = readFile(files[1]);
    EXPECT_EQ(fallback, "runtime_error\r\nno display\r\n" + std::string(57, '-') + "\r\nFehler\r\ndetails\r\n");
    EXPECT_EQ(boxes[0].text, base::win1252ToUtf8(base::utf8ToWin1252(
                                 "Tolva hat die Fehlermeldung. Der ursprüngliche Fehler wurde gespeichert in :\r" +
                                 files[1].string())));

    // The installation's folder is blocked: the notice names the file in the user's own folder.
    fs::remove_all(logFolder());
    // With the installation folder blocked, the notice names a file below the user's own
    // Error_Logs.
    config::testing::writeFile(logFolder(), "blocked");
    dialogs_->clear();
    EXPECT_FALSE(ShowErrorMessage("Tolva", "Fehler", "details", true));
    const auto moved = requestsOf(DialogRequest::Kind::MessageBox);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_NE(moved[0].text.find("gespeichert in :\r" + (ownRoot() / "Error_Logs").string()), std::string::npos)
        << moved[0].text;

    // Nothing could be saved: the notice says so and carries the message instead of a file name.
    fs::remove_all(ownRoot());
    // With both folders blocked, the notice names no file and carries the message Fehler instead.
    config::testing::writeFile(ownRoot(), "blocked too");
    dialogs_->clear();
    EXPECT_FALSE(ShowErrorMessage("Tolva", "Fehler", "details", true));
    const auto blocked = requestsOf(DialogRequest::Kind::MessageBox);
    ASSERT_EQ(blocked.size(), 1u);
    EXPECT_EQ(blocked[0].text.find("gespeichert in"), std::string::npos);
    EXPECT_NE(blocked[0].text.find("Fehler"), std::string::npos);
}

}  // namespace
}  // namespace tolva::diagnostics

namespace tolva::diagnostics {
namespace {

// lines(n) gives a label height of 16 per line at any width. messageArea starts from a 330 label
// width: a label that fits is used as is. One taller than the limit scrolls down, the area
// widening by the fifth argument, 15 (330 to 345), with its height capped (570 for a 760 limit).
// An 800 word keeps the label 800 wide and scrolls sideways, the area 15 higher (32 to 47). A 100
// limit leaves the area 32 high while scrolling down.
TEST(ErrorMessageTexts, MessageAreaFitsTheScreen) {
    auto lines = [](int n) { return [n](int) { return 16 * n; }; };
    struct Case {
        const char* name;
        int widestWord;
        std::function<int(int)> heightAt;
        int maxClient;
        MessageArea expected;
    };
    const Case cases[] = {
        {"one line", 50, lines(1), 760, {330, 32, 330, 32, false, false}},
        {"fits", 50, lines(10), 760, {330, 160, 330, 160, false, false}},
        {"too tall: scrolls down", 50, lines(120), 760, {330, 1920, 345, 570, true, false}},
        {"long word: scrolls sideways", 800, lines(2), 760, {800, 32, 330, 47, false, true}},
        {"tiny screen keeps the minimum", 50, lines(5), 100, {330, 80, 345, 32, true, false}},
    };
    for (const Case& c : cases) {
        const MessageArea a = messageArea(330, c.widestWord, c.heightAt, c.maxClient, 15);
        EXPECT_EQ(a.labelWidth, c.expected.labelWidth) << c.name;
        EXPECT_EQ(a.labelHeight, c.expected.labelHeight) << c.name;
        EXPECT_EQ(a.areaWidth, c.expected.areaWidth) << c.name;
        EXPECT_EQ(a.areaHeight, c.expected.areaHeight) << c.name;
        EXPECT_EQ(a.scrollsDown, c.expected.scrollsDown) << c.name;
        EXPECT_EQ(a.scrollsSideways, c.expected.scrollsSideways) << c.name;
    }
}

// A failing 120-line procedure: the window stays on the screen, opened and closed, and the message
// scrolls; a file path wider than the window scrolls sideways instead of being cut.
TEST_F(ErrorMessageTest, LongMessagesScrollInsideTheScreen) {
    // A 120-line message, its lines joined by CR: shown for real, the window must stay inside the
    // screen's available area both collapsed and expanded, and the message area must have a
    // vertical scroll range.
    std::string procedure;
    for (int i = 1; i <= 120; ++i) procedure += (i > 1 ? "\r" : "") + std::to_string(i) + "  SELECT 1 FROM RDB$DATABASE;";
    struct Seen { QRect collapsed, expanded, available; bool scrollsDown = false; };
    Seen seen;
    onReport([&](TMessageForm& f) {
        f.show();
        // Events are processed so the shown window has its final geometry before it is measured.
        QCoreApplication::processEvents();
        seen.available = f.screen()->availableGeometry();
        seen.collapsed = f.frameGeometry();
        f.btnDetailClick(f.btnDetail);
        seen.expanded = f.frameGeometry();
        seen.scrollsDown = f.scbMessage->verticalScrollBar()->maximum() > 0;
        f.hide();
    });
    ShowErrorMessage("Kessar", procedure, "details", false);
    EXPECT_TRUE(seen.available.contains(seen.collapsed)) << seen.collapsed.y() << " " << seen.collapsed.height();
    EXPECT_TRUE(seen.available.contains(seen.expanded)) << seen.expanded.y() << " " << seen.expanded.height();
    EXPECT_TRUE(seen.scrollsDown);

    // A path with no spaces to break at, wider than the window.
    const std::string path = "/var/lib/tolva/installation/Tarvex/Tolva-Upd/Price-Upd/PatchFiles/"
                             "ein_sehr_langer_Ordnername_ohne_Leerzeichen/UPD.CEP_000017";
    bool sideways = false, whole = false;
    onReport([&](TMessageForm& f) {
        f.show();
        QCoreApplication::processEvents();
        const QFontMetrics fm(f.lbMessage->font());
        // The label must be at least as wide as the path's full text advance, with the area
        // scrolling sideways instead of cutting it.
        whole = f.lbMessage->width() >= fm.horizontalAdvance(QString::fromStdString(path));
        sideways = f.scbMessage->horizontalScrollBar()->maximum() > 0;
        f.hide();
    });
    ShowErrorMessage("Kessar", "Datei nicht lesbar: " + path, "", false);
    EXPECT_TRUE(whole) << "the path is cut";
    EXPECT_TRUE(sideways);
}

}  // namespace
}  // namespace tolva::diagnostics
