// The exception notifier in a real process: exceptions thrown here and caught at once leave their
// stack report, and with [Debugging] Logging=1 a ".stack" file below the program's folder.
#include "common/errorreport/ExceptionStack.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/errorreport/ErrorMessage.h"
#include "platform/base/TextEncoding.h"
#include "tests/common/config/ConfigFixture.h"

namespace tolva::diagnostics {

namespace probe {
// Not derived from std::exception: reported without a message.
struct Signal {
    // Thrown with 7 in one case; since Signal does not derive from std::exception, the test
    // expects an empty Message line and a Type line with only the bare struct name.
    int code;
};
}  // namespace probe

namespace {

namespace fs = std::filesystem;
using config::testing::readFile;

// Separator line of the report's eight-line tail; the test expects it at tail indices 0, 2 and 4,
// each exactly 57 dashes.
const std::string kDashes(57, '-');
// Frozen clock value installed in SetUp; its milliseconds field, 42, shows up as the final 042
// group of each .stack file name, while the report's timestamp line drops it.
const base::DateTime kWhen(base::EncodeDate(2024, 3, 5).Value + base::EncodeTime(14, 7, 9, 42).Value);

// Set just before the throw, so the report's Line field and the first frame can be compared with
// the real source line of the throw statement; it stays zero until throwRuntimeError runs.
int gThrowLine = 0;

// Kept out of line so the throw site is a frame of its own, whose procedure, unit and line the
// report must name.
[[gnu::noinline]] void throwRuntimeError(const std::string& message) {
    // __LINE__ + 1 is the throw on the next line; putting anything between the two lines breaks
    // the expected Line value.
    gThrowLine = __LINE__ + 1;
    throw std::runtime_error(message);
}

// Splits on CRLF only, so a lone CR stays inside a line; that is how the tail keeps its
// CR-separated fields. Text after the last CRLF is dropped and flagged as a failure.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "the report ends with CRLF";
    return lines;
}

// The last eight lines of the report: the part that follows the frames.
std::vector<std::string> fixedPart(const std::string& report) {
    const std::vector<std::string> lines = splitLines(report);
    // Fewer than nine lines means no frame precedes the tail, so the lines come back whole.
    // Exactly eight still counts as a report, while a one-line note gives a size below eight.
    if (lines.size() < 9) return lines;
    return {lines.end() - 8, lines.end()};
}

// Tail index 5 is the Message line; an empty result stands for a report without the full tail, so
// an empty or failed report never matches an expected Message.
std::string messageOf(const std::string& report) {
    const auto fixed = fixedPart(report);
    return fixed.size() == 8 ? fixed[5] : "";
}
// Tail index 6 is the Type line, with the same empty result for a short report.
std::string typeOf(const std::string& report) {
    const auto fixed = fixedPart(report);
    return fixed.size() == 8 ? fixed[6] : "";
}

class ExceptionStackTest : public config::testing::ConfigFixture {
protected:
    // The clock is frozen and the last report cleared before installing, so neither a report from
    // an earlier test nor a real timestamp reaches the assertions.
    void SetUp() override {
        ConfigFixture::SetUp();
        setExceptionStackClock([] { return kWhen; });
        SetLastExceptionReport("");
        InstallExceptionStackNotifier();
    }
    // Uninstalls first so exceptions from later cleanup leave no report, then restores the default
    // clock, the empty report and the Tarvex program kind that several tests switch away from.
    void TearDown() override {
        UninstallExceptionStackNotifier();
        setExceptionStackClock(nullptr);
        SetLastExceptionReport("");
        config::setProgramKind(config::ProgramKind::Tarvex);
        ConfigFixture::TearDown();
    }

    fs::path debugging() const { return root_ / "Programs" / "Debugging"; }
    // Sorted names of whatever the Debugging folder holds; a missing folder gives an empty list
    // through the error_code overload instead of throwing.
    std::vector<std::string> stackFiles() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(debugging(), ec)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Catches anything, so every kind of thrown object can be tried; a thrower that returns
    // normally is a failure, because then no report could be expected.
    template <class F>
    void throwAndCatch(F thrower) {
        try {
            thrower();
            ADD_FAILURE() << "nothing was thrown";
        } catch (...) {
        }
    }
};

TEST_F(ExceptionStackTest, ReportOfACaughtExceptionNamesTheThrowSite) {
    // Comparing the count before and after shows exactly one report per throw, even though the
    // exception is caught at once.
    const auto before = ExceptionStackReportCount();
    throwAndCatch([] { throwRuntimeError("Größe fehlt"); });
    EXPECT_EQ(ExceptionStackReportCount(), before + 1);

    const std::string report = LastExceptionReport();
    const std::vector<std::string> fixed = fixedPart(report);
    ASSERT_EQ(fixed.size(), 8u) << report;
    const std::string location =
        "\rModule : \"ExceptionStackTest\"\rProcedure : \"tolva::diagnostics::(anonymous namespace)::throwRuntimeError("
        "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&)\"\r"
        "Unit : \"ExceptionStackTest.cpp\"\rLine : " +
        std::to_string(gThrowLine) + "\r\r";
    // A dollar sign followed by 16 upper-case hex digits; the same digits must open the first
    // frame, in brackets.
    const std::regex address("Exception occured at address : \\$[0-9A-F]{16}");
    struct Line { std::size_t index; std::string text; };
    const Line lines[] = {
        {0, kDashes},
        {2, kDashes},
        {3, "User : "},
        {4, kDashes},
        {5, "Message : Größe fehlt\r"},
        {6, "Type : runtime_error\r"},
        {7, "Exception occurred at : 2024-03-05 14:07:09\r"},
    };
    for (const Line& l : lines) EXPECT_EQ(fixed[l.index], l.text) << "line " << l.index;
    EXPECT_TRUE(std::regex_search(fixed[1], address)) << fixed[1];
    EXPECT_EQ(fixed[1].substr(fixed[1].find('\r')), location);

    // The frames begin at the throw site and reach the test that caught it.
    const std::vector<std::string> all = splitLines(report);
    // More than nine lines leaves at least two frame lines before the eight-line tail.
    ASSERT_GT(all.size(), 9u);
    EXPECT_NE(all[0].find("throwRuntimeError"), std::string::npos) << all[0];
    EXPECT_NE(all[0].find("(ExceptionStackTest.cpp, line " + std::to_string(gThrowLine) + ")"), std::string::npos)
        << all[0];
    // The first 18 characters, a bracketed 16-digit address, must equal the address reported as
    // the exception site.
    EXPECT_EQ(all[0].substr(0, 18), "[" + fixed[1].substr(fixed[1].find('$') + 1, 16) + "]")
        << "the first frame is the throw site";
    bool reachedTest = false;
    // i + 8 < size stops before the tail, so only frame lines are checked against the shape
    // [address] {module+0xoffset}.
    for (std::size_t i = 0; i + 8 < all.size(); ++i) {
        EXPECT_TRUE(std::regex_search(all[i], std::regex("^\\[[0-9A-F]{16}\\] \\{[^}]+\\+0x[0-9A-F]+\\} ")))
            << all[i];
        reachedTest = reachedTest || all[i].find("ReportOfACaughtExceptionNamesTheThrowSite") != std::string::npos;
    }
    EXPECT_TRUE(reachedTest) << report;
}

TEST_F(ExceptionStackTest, MessageAndTypeOfEachKindOfExceptionObject) {
    struct Case {
        const char* name;
        std::function<void()> thrower;
        std::string message, type;
    };
    // Only std::exception types yield a Message, taken from what(); a plain struct and an int give
    // an empty Message but still a Type, without namespace. The library case carries the C++
    // library's own range-check text.
    const Case cases[] = {
        // Thrown inside the C++ runtime library on the program's behalf.
        {"library", [] { std::vector<int>().at(3); },
         "Message : vector::_M_range_check: __n (which is 3) >= this->size() (which is 0)\r", "Type : out_of_range\r"},
        {"project class", [] { throw config::ETolvaIniFileNotPresentException("IniFile not present"); },
         "Message : IniFile not present\r", "Type : ETolvaIniFileNotPresentException\r"},
        {"not std::exception", [] { throw probe::Signal{7}; }, "Message : \r", "Type : Signal\r"},
        {"int", [] { throw 42; }, "Message : \r", "Type : int\r"},
        {"empty message", [] { throw std::logic_error(""); }, "Message : \r", "Type : logic_error\r"},
        {"out of memory", [] { throw std::bad_alloc(); }, "Message : std::bad_alloc\r", "Type : bad_alloc\r"},
    };
    for (const Case& c : cases) {
        // Cleared per case, so a report that was not made shows up as an empty Message instead of
        // the previous case's one.
        SetLastExceptionReport("");
        throwAndCatch(c.thrower);
        const std::string report = LastExceptionReport();
        EXPECT_EQ(messageOf(report), c.message) << c.name;
        EXPECT_EQ(typeOf(report), c.type) << c.name;
    }
}

TEST_F(ExceptionStackTest, LoggingOneWritesEveryReportToItsOwnFile) {
    writeIni("[Debugging]\r\nLogging=1\r\n");
    throwAndCatch([] { throwRuntimeError("erste"); });
    const std::string first = LastExceptionReport();
    throwAndCatch([] { throw std::runtime_error("zweite Größe"); });
    const std::string second = LastExceptionReport();

    // Same millisecond: the second file gets a suffix instead of replacing the first.
    ASSERT_EQ(stackFiles(), (std::vector<std::string>{"2024_03_05_14_07_09_042.stack", "2024_03_05_14_07_09_042_2.stack"}));
    EXPECT_EQ(readFile(debugging() / "2024_03_05_14_07_09_042.stack"), first);
    // The file must hold the report after base::utf8ToWin1252, while the in-memory report keeps
    // UTF-8; the first report's text is ASCII, so it is compared as it is.
    EXPECT_EQ(readFile(debugging() / "2024_03_05_14_07_09_042_2.stack"), base::utf8ToWin1252(second));
    // The Message field ends with its own CR, followed by the line's CRLF.
    EXPECT_NE(second.find("Message : zweite Größe\r\r\n"), std::string::npos);
}

TEST_F(ExceptionStackTest, OnlyAnIntegerOneSwitchesLoggingOn) {
    struct Case { const char* ini; bool writes; };
    // Section and key match in any case and with blanks around them, and a $-prefixed 1 also
    // counts; 0, 2, a word and a missing ini or section leave logging off.
    const Case cases[] = {
        {nullptr, false},  // no product ini
        {"[Settings]\r\nProgramVersion=4.0\r\n", false},
        {"[Debugging]\r\nLogging=0\r\n", false},
        {"[Debugging]\r\nLogging=yes\r\n", false},
        {"[Debugging]\r\nLogging=2\r\n", false},
        {"[debugging]\r\nlogging = 1 \r\n", true},
        {"[Debugging]\r\nLogging=$1\r\n", true},
    };
    for (const Case& c : cases) {
        std::error_code ec;
        // Folder and ini are removed each round, so a file from the previous case is not counted
        // and the no-ini case really has none.
        fs::remove_all(debugging(), ec);
        fs::remove(iniPath(), ec);
        if (c.ini) writeIni(c.ini);
        throwAndCatch([] { throw std::runtime_error("x"); });
        EXPECT_EQ(stackFiles().size(), c.writes ? 1u : 0u) << (c.ini ? c.ini : "no ini");
        // The in-memory report is kept whether or not a file is written.
        EXPECT_EQ(messageOf(LastExceptionReport()), "Message : x\r") << "the report is kept either way";
    }
}

TEST_F(ExceptionStackTest, OutOfMemoryIsReportedButNeverWritten) {
    writeIni("[Debugging]\r\nLogging=1\r\n");
    // bad_array_new_length derives from std::bad_alloc and is expected to be handled like other
    // allocation failures: kept in memory, never written.
    throwAndCatch([] { throw std::bad_array_new_length(); });
    EXPECT_EQ(typeOf(LastExceptionReport()), "Type : bad_array_new_length\r");
    EXPECT_TRUE(stackFiles().empty());
    // A later ordinary exception still writes a file, so skipping one report does not switch
    // logging off for good.
    throwAndCatch([] { throw std::runtime_error("danach"); });
    EXPECT_EQ(stackFiles().size(), 1u);
}

TEST_F(ExceptionStackTest, AChangedIniIsReadAgain) {
    writeIni("[Debugging]\r\nLogging=0\r\n");
    throwAndCatch([] { throw std::runtime_error("aus"); });
    EXPECT_TRUE(stackFiles().empty());
    writeIni("[Debugging]\r\nLogging=1\r\n");  // same length, a new modification time
    throwAndCatch([] { throw std::runtime_error("an"); });
    EXPECT_EQ(stackFiles().size(), 1u);
    // Switching back off stops further files; the one already written stays.
    writeIni("[Debugging]\r\nLogging=0\r\n");
    throwAndCatch([] { throw std::runtime_error("aus"); });
    EXPECT_EQ(stackFiles().size(), 1u);
}

TEST_F(ExceptionStackTest, AFolderThatCannotBeMadeNeverStopsTheThrow) {
    writeIni("[Debugging]\r\nLogging=1\r\n");
    // A regular file where the Debugging folder belongs makes creating the folder fail.
    config::testing::writeFile(debugging(), "a file where the folder belongs");
    // The throw must still reach its handler with its own message, and the report must still be
    // kept in memory.
    try {
        throw std::runtime_error("trotzdem");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "trotzdem");
    }
    EXPECT_EQ(messageOf(LastExceptionReport()), "Message : trotzdem\r");
    // Calling the writer directly confirms that the file really could not be written, so this test
    // does cover the failing path.
    EXPECT_FALSE(WriteStackFile(debugging(), kWhen, "x").written);
}

TEST_F(ExceptionStackTest, AThrowWhileBuildingTheReportDoesNotRecurse) {
    int clockCalls = 0;
    // A clock that throws makes building the report fail inside the notifier itself.
    setExceptionStackClock([&clockCalls]() -> base::DateTime {
        ++clockCalls;
        throw std::runtime_error("clock broke");
    });
    const auto before = ExceptionStackReportCount();
    try {
        throw std::invalid_argument("outer");
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "outer");
    }
    // A single clock call shows that the clock's own exception did not start another report, which
    // would have called the clock again.
    EXPECT_EQ(clockCalls, 1);
    EXPECT_EQ(ExceptionStackReportCount(), before + 1);
    const std::string note = "The stack report of the last exception could not be made.\r\n";
    // After the failure, the note replaces the last report instead of leaving an older one in
    // place.
    EXPECT_EQ(LastExceptionReport(), note) << "no stale report of another exception";
    config::setProgramKind(config::ProgramKind::Dorvak);
    // In the Dorvak program kind, the application information opens with the last report, here the
    // note, and then the information header.
    EXPECT_EQ(GetApplicationInfo().rfind(note + "_______Application Information_______ ", 0), 0u);
}

TEST_F(ExceptionStackTest, NothingIsReportedWhileNotInstalled) {
    // TearDown uninstalls again, so a second uninstall must be harmless.
    UninstallExceptionStackNotifier();
    const auto before = ExceptionStackReportCount();
    throwAndCatch([] { throw std::runtime_error("still"); });
    EXPECT_EQ(ExceptionStackReportCount(), before);
    EXPECT_EQ(LastExceptionReport(), "");
    config::setProgramKind(config::ProgramKind::Dorvak);
    // With no report, the application information opens with No errors recorded and a CR instead.
    EXPECT_EQ(GetApplicationInfo().rfind("No errors recorded\r_______Application Information_______ ", 0), 0u);
}

TEST_F(ExceptionStackTest, PasswordInAFailingStatementIsMaskedInReportAndFile) {
    writeIni("[Debugging]\r\nLogging=1\r\n");
    config::setProgramKind(config::ProgramKind::Dorvak);
    // The doubled quote escapes a quote inside the SQL literal; the whole literal, escaped quote
    // included, must become five asterisks.
    throwAndCatch([] { throwRuntimeError("unknown table\nSQL: ALTER USER BOB PASSWORD 'top''secret' FIRSTNAME 'B'"); });
    const std::string report = LastExceptionReport();
    EXPECT_NE(report.find("SQL: ALTER USER BOB PASSWORD '*****' FIRSTNAME 'B'\r\r\n"), std::string::npos) << report;
    ASSERT_EQ(stackFiles().size(), 1u);
    // None of the report, the application information or the written file may contain any part of
    // the masked literal.
    for (const std::string& text : {report, GetApplicationInfo(), readFile(debugging() / stackFiles()[0])})
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}

TEST_F(ExceptionStackTest, TheLastReportLeadsTheApplicationInformation) {
    config::setProgramKind(config::ProgramKind::Dorvak);
    throwAndCatch([] { throw std::runtime_error("zuletzt"); });
    const std::string report = LastExceptionReport();
    const std::string info = GetApplicationInfo();
    // rfind with position 0 is a starts-with test: the information must begin with the report
    // itself.
    ASSERT_EQ(info.rfind(report, 0), 0u);
    EXPECT_EQ(info.substr(report.size()).rfind("_______Application Information_______ \r", 0), 0u);
}

#ifdef EXCEPTION_STACK_PROBE_MODULE
TEST_F(ExceptionStackTest, ALibraryLoadedLaterKeepsItsOwnExceptionsToItself) {
    // Like the database client, loaded at run time after the notifier was installed.
    void* module = ::dlopen(EXCEPTION_STACK_PROBE_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << ::dlerror();
    auto* catchesItsOwn = reinterpret_cast<int (*)()>(::dlsym(module, "probe_throw_and_catch"));
    auto* throwsOut = reinterpret_cast<void (*)()>(::dlsym(module, "probe_throw_out"));
    ASSERT_TRUE(catchesItsOwn && throwsOut);
    const auto before = ExceptionStackReportCount();
    // Exceptions thrown inside the library, whether caught there or escaping into this test, are
    // expected to leave neither a count nor a report.
    EXPECT_EQ(catchesItsOwn(), 1);
    try {
        throwsOut();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "probe");
    }
    EXPECT_EQ(ExceptionStackReportCount(), before);
    EXPECT_EQ(LastExceptionReport(), "");
    ::dlclose(module);
}
#endif

TEST_F(ExceptionStackTest, ThreadsThrowingAtOnceEachLeaveAWholeReport) {
    constexpr int kThreads = 4, kThrows = 50;
    const auto before = ExceptionStackReportCount();
    std::atomic<int> caught{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &caught] {
            for (int i = 0; i < kThrows; ++i) {
                try {
                    // Four threads throw at the same time, so reports are built concurrently.
                    throw std::runtime_error("thread " + std::to_string(t));
                } catch (const std::runtime_error&) {
                    ++caught;
                }
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(caught, kThreads * kThrows);
    // All 200 throws must be counted.
    EXPECT_EQ(ExceptionStackReportCount(), before + kThreads * kThrows);
    // The last report must be a whole one from one of the threads, with its Message line intact.
    EXPECT_TRUE(std::regex_match(messageOf(LastExceptionReport()), std::regex("Message : thread [0-3]\r")));
}

}  // namespace
}  // namespace tolva::diagnostics
