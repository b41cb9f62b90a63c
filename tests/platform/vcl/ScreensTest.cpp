// Runs with two offscreen screens: the primary 1024x768 at the origin, a second 800x600 to its
// right. The platform is configured before the Qt application object is made.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <cstdlib>

#include "platform/vcl/Application.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Screen.h"
#include "tests/support/TempDir.h"

using namespace tolva::vcl;

namespace {

// This runs during static initialisation, before any test creates the Qt application. It writes
// the two-screen layout to a JSON file and points the offscreen platform at it, replacing any
// existing QT_QPA_PLATFORM value. The folder is static so the file outlives the lambda.
const bool configured = [] {
    static const tolva::test::TempDir folder("tolva-two-screens");  // removed when the program ends
    const QString path = QString::fromStdString(folder.file("screens.json").string());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) {
        f.write(R"({"screens": [
            {"name": "left", "x": 0, "y": 0, "width": 1024, "height": 768, "logicalDpi": 96},
            {"name": "right", "x": 1024, "y": 0, "width": 800, "height": 600, "logicalDpi": 96}]})");
        f.close();
    }
    setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + path).toLocal8Bit().constData(), 1);
    return true;
}();

class ScreensTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(configured);
        Application::instance();
        // If the platform ignored the configuration and made one screen, the tests are skipped
        // rather than failed.
        if (Screen::instance().MonitorCount() < 2) GTEST_SKIP() << "the offscreen platform gave one screen";
    }
};

}  // namespace

TEST_F(ScreensTest, MonitorsComeFromThePlatformScreens) {
    const auto ms = Screen::instance().Monitors();
    ASSERT_EQ(ms.size(), 2u);
    EXPECT_EQ(ms[0].BoundsRect, Rect::fromBounds(0, 0, 1024, 768));
    EXPECT_EQ(ms[1].BoundsRect, Rect::fromBounds(1024, 0, 800, 600));
    EXPECT_TRUE(ms[0].Primary);
    EXPECT_FALSE(ms[1].Primary);
    EXPECT_EQ(Screen::instance().Width(), 1024);
    EXPECT_EQ(Screen::instance().Height(), 768);
    // The desktop spans both screens: 1024 + 800 = 1824 wide and 768 high, the height of the
    // taller screen.
    EXPECT_EQ(Screen::instance().DesktopRect(), (Rect{0, 0, 1824, 768}));
    // A rectangle at x 1100 lies inside the right screen, which runs from 1024 to 1824, so it maps
    // to monitor 1.
    EXPECT_EQ(Screen::instance().MonitorFromRect(Rect::fromBounds(1100, 10, 50, 50)).MonitorNum, 1);
}

TEST_F(ScreensTest, FormsOpenOnTheMonitorTheirDefaultMonitorNames) {
    Application& app = Application::instance();
    auto* main = app.CreateForm<Form>();
    // main, made through Application::CreateForm, sits on the right screen. The dmMainForm case
    // expects its forms there.
    main->SetBounds(1100, 50, 400, 300);  // on the right screen
    main->Show();
    EXPECT_EQ(main->GetMonitor().MonitorNum, 1);

    struct Case { DefaultMonitor monitor; Point expected; };
    // dmMainForm centres on the right screen: 1024 + 300 = 1324 and 250. dmPrimary centres on
    // 1024x768: 412 and 334.
    const Case cases[] = {
        {DefaultMonitor::dmMainForm, {1024 + (800 - 200) / 2, (600 - 100) / 2}},
        {DefaultMonitor::dmPrimary, {(1024 - 200) / 2, (768 - 100) / 2}},
    };
    for (const auto& c : cases) {
        // Each form is created without an owner and deleted at the end of its iteration, as main
        // is after the loop.
        auto* f = createForm<Form>(nullptr);
        f->SetBounds(0, 0, 200, 100);
        f->SetPosition(Position::poScreenCenter);
        f->SetDefaultMonitor(c.monitor);
        f->Show();
        EXPECT_EQ(f->Left(), c.expected.X) << static_cast<int>(c.monitor);
        EXPECT_EQ(f->Top(), c.expected.Y) << static_cast<int>(c.monitor);
        delete f;
    }
    delete main;
}
