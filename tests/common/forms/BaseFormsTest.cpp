// The base forms on real widgets, with two offscreen screens: the primary 1024x768 at the origin and
// a second 800x600 to its right (virtual desktop 1824x768). The platform is configured before the
// Qt application object is made.
#include "common/forms/BaseForms.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <type_traits>

#include "common/config/StartupParameters.h"
#include "common/controls/AppEvents.h"
#include "common/diagnostics/SystemSettings.h"
#include "platform/db/Query.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Screen.h"
#include "tests/common/config/ConfigFixture.h"
#include "tests/support/TempDir.h"

namespace tolva::forms::fixtures {

using vcl::DefaultMonitor;
using vcl::Position;

// What a form's definition may set; an empty optional leaves the base class's choice alone, which
// lets the cases tell defaults apart from overrides.
struct Definition {
    std::optional<Position> position;
    std::optional<DefaultMonitor> monitor;
};

// A form whose definition may set Position and DefaultMonitor; Resize, WMActivate and the walk are
// reachable for the tests.
template <class Base>
class DefinedForm : public Base {
public:
    explicit DefinedForm(vcl::Component* owner, Definition d = {}) : Base(owner), definition_(d) {}
    using Base::ApplyFormDefaults;
    using Base::Resize;

protected:
    // Runs during construction; the expectations in PositionAndMonitorAfterConstruction show which
    // of these settings survive the base class's own defaults.
    void CreateComponents() override {
        if (definition_.position) this->SetPosition(*definition_.position);
        if (definition_.monitor) this->SetDefaultMonitor(*definition_.monitor);
    }

private:
    Definition definition_;
};

// Also exposes WMActivate for the activation-refresh test.
class TPlainForm : public DefinedForm<TBase_Language_Form> {
public:
    using DefinedForm::DefinedForm;
    using TBase_Language_Form::WMActivate;
};
// Answers the patient-selection query with true; the descendant inherits the override, and the
// poDefault position expected for it comes with it.
class TPatSelectForm : public DefinedForm<TBase_Language_Form> {
public:
    using DefinedForm::DefinedForm;

protected:
    bool IsPatSelectForm() const override { return true; }
};
class TPatSelectDescendant : public TPatSelectForm {
public:
    using TPatSelectForm::TPatSelectForm;
};
// Adds nothing to the plain form, yet other positions and monitors are expected for it, so the
// base class must tell it apart by its type alone.
class TChoosePatientForm : public DefinedForm<TBase_Language_Form> {
public:
    using DefinedForm::DefinedForm;
};
// Named after the memory table viewer itself, which is expected to get no debug button.
class TfrmShowMemoryTables : public DefinedForm<TBase_Language_Form> {
public:
    using DefinedForm::DefinedForm;
};
class TPlainNoDebugForm : public DefinedForm<TNoDebug_Base_Language_Form> {
public:
    using DefinedForm::DefinedForm;
};

// Components the walk recognises.
class FakeGrid : public vcl::Component, public IDoubleBufferable {
public:
    using vcl::Component::Component;
    void SetDoubleBuffered(bool on) override { doubleBuffered = on; }
    bool doubleBuffered = false;
};

class FakeCsvFilter : public vcl::Component, public ICsvSeparatorTarget {
public:
    using vcl::Component::Component;
    void SetSeparator(const std::string& s) override { separator = s; }
    // Starts as ? so that a separator the walk never set can be told apart from any value the walk
    // writes.
    std::string separator = "?";
};

class FakeStatusBar : public vcl::Component, public ICharsetAware {
public:
    using vcl::Component::Component;
    // Writes the charset to all three panels at once, so a walk that reaches the bar shows up as
    // three equal entries.
    void ApplyCharset(int charset) override { panelCharsets.assign(3, charset); }
    std::vector<int> panelCharsets{0, 0, 0};
};

// A component that complains as a control without a parent window does.
class NeedsParent : public vcl::Component, public IDoubleBufferable {
public:
    NeedsParent(vcl::Component* owner, std::string message) : vcl::Component(owner), message_(std::move(message)) {}
    // Throws from the double-buffering call, the step the walk takes on each IDoubleBufferable
    // component.
    void SetDoubleBuffered(bool) override { throw std::runtime_error(message_); }

private:
    std::string message_;
};

class FakeDataSet : public vcl::Component, public ILoggableDataSet {
public:
    using vcl::Component::Component;
    Event& BeforeOpenEvent() override { return open; }
    Event& BeforeInsertEvent() override { return insert; }
    Event& BeforeRefreshEvent() override { return refresh; }
    Event& BeforeDeleteEvent() override { return del; }
    // Gives the walk a snapshot with the name chain built from component names and one statement
    // in slot 1.
    diagnostics::LoggedDataSet LogSnapshot() override {
        diagnostics::LoggedDataSet d;
        d.NameChain = componentNameChain(*this);
        d.Statements[1].SQL = "SELECT * FROM ARTIKEL";
        return d;
    }
    // Four separate events let the tests see which ones the walk hooked; open keeps the handler
    // that TWalkForm binds.
    Event open, insert, refresh, del;
};

class FakeQuery : public vcl::Component, public ILoggableQuery {
public:
    using vcl::Component::Component;
    db::Query& LoggedQuery() override { return query; }
    std::string LogNameChain() const override { return componentNameChain(*this); }
    db::Query query;
};

// A form with one of everything, owned in two levels (a panel owning a grid stands for a frame).
class TWalkForm : public TBase_Language_Form {
public:
    // withTrap adds a component that throws the no-parent complaint and owns a grid; withFatal
    // adds one that throws a different message.
    explicit TWalkForm(vcl::Component* owner, bool withTrap = false, bool withFatal = false)
        : TBase_Language_Form(owner), withTrap_(withTrap), withFatal_(withFatal) {}
    vcl::Label* label = nullptr;
    FakeGrid* grid = nullptr;
    FakeGrid* nestedGrid = nullptr;
    FakeGrid* behindTrap = nullptr;
    FakeCsvFilter* csv = nullptr;
    FakeStatusBar* status = nullptr;
    FakeDataSet* dataSet = nullptr;
    FakeQuery* query = nullptr;
    int ownOpenHandlerCalls = 0;

protected:
    void CreateComponents() override {
        // The form's charset is set before any child exists, so the walk, not construction order,
        // must carry it to the children.
        GetFont().SetCharset(vcl::EASTEUROPE_CHARSET);
        label = new vcl::Label(this);
        label->SetParentFont(false);
        // The label opts out of the parent font and sets ANSI, so finding EASTEUROPE on it
        // afterwards shows that the walk overrides a child's own charset.
        label->GetFont().SetCharset(vcl::ANSI_CHARSET);
        grid = new FakeGrid(this);
        auto* frame = new vcl::Panel(this);
        // The panel owns this grid, so the walk can reach it only through a second ownership
        // level.
        nestedGrid = new FakeGrid(frame);
        if (withTrap_) {
            // The walk is expected to skip a component with this complaint, together with
            // everything that component owns.
            auto* trap = new NeedsParent(this, "Control '' has no parent window");
            behindTrap = new FakeGrid(trap);
        }
        // Any other message is expected to abort form creation with the exception.
        if (withFatal_) new NeedsParent(this, "disk full");
        csv = new FakeCsvFilter(this);
        status = new FakeStatusBar(this);
        dataSet = new FakeDataSet(this);
        dataSet->SetName("qArtikel");
        // Bound before the walk runs, so the test can check that the logging hooks leave it in
        // place.
        dataSet->open = [this](ILoggableDataSet&) { ++ownOpenHandlerCalls; };
        query = new FakeQuery(this);
        query->SetName("qUpdate");
    }

private:
    bool withTrap_;
    bool withFatal_;
};

}  // namespace tolva::forms::fixtures

namespace tolva::forms {
namespace {

namespace fs = std::filesystem;

using namespace fixtures;
using config::ProgramKind;
using config::TTolva_Startup_Parameters;
using vcl::DefaultMonitor;
using vcl::Position;
using vcl::Rect;

// Runs at static initialisation, before any test makes the Qt application, because the platform is
// chosen from QT_QPA_PLATFORM when the application object is created.
const bool twoScreens = [] {
    // A death test's child runs with the screens of its parent, whose folder outlives it.
    if (const char* platform = std::getenv("QT_QPA_PLATFORM"); platform && std::strstr(platform, "configfile="))
        return true;
    static const test::TempDir folder("tolva-forms-screens");  // removed when the program ends
    const QString path = QString::fromStdString(folder.file("screens.json").string());
    QFile f(path);
    // If the file cannot be written, the variable is still set; the two-monitor tests then skip
    // themselves when only one screen is reported.
    if (f.open(QIODevice::WriteOnly)) {
        f.write(R"({"screens": [
            {"name": "left", "x": 0, "y": 0, "width": 1024, "height": 768, "logicalDpi": 96},
            {"name": "right", "x": 1024, "y": 0, "width": 800, "height": 600, "logicalDpi": 96}]})");
        f.close();
    }
    // Overrides any platform chosen before; since the path travels in the environment, a child
    // process finds it through the check at the top.
    setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + path).toLocal8Bit().constData(), 1);
    return true;
}();

class BaseFormsTest : public config::testing::ConfigFixture {
protected:
    // The assertion forces the screen setup to have run first; the main form is saved and cleared
    // so each test starts without one, and logs go below the test's root.
    void SetUp() override {
        ASSERT_TRUE(twoScreens);
        ConfigFixture::SetUp();
        vcl::Application::instance();
        previousMain_ = vcl::application().MainForm();
        vcl::application().setMainForm(nullptr);
        diagnostics::TSystemSettings::setLogRoot(root_ / "logs");
        // An empty switch list resets both switch readers to no arguments.
        switches({});
    }
    void TearDown() override {
        vcl::application().setMainForm(previousMain_);
        TTolva_Startup_Parameters::ResetForTesting();
        diagnostics::TSystemSettings::setLogRoot({});
        setMemoryTableViewerOpener(nullptr);
        config::setProgramKind(ProgramKind::Tarvex);
        ConfigFixture::TearDown();
    }
    // Both switch readers see the same arguments.
    void switches(std::vector<std::string> args) {
        runProgram(root_ / "Programs" / "Tarvex", args);
        // Only the startup parameters get the program path as element zero, as in an argv;
        // runProgram takes the path separately.
        args.insert(args.begin(), (root_ / "Programs" / "Tarvex").string());
        // Reset before re-initialising, so switches from an earlier call do not carry over.
        TTolva_Startup_Parameters::ResetForTesting();
        TTolva_Startup_Parameters::InitializeFrom(args);
    }
    bool twoMonitors() const { return vcl::Screen::instance().MonitorCount() == 2; }

    vcl::Form* previousMain_ = nullptr;
};

TEST(BaseFormRules, MonitorVisibilityNeedsMoreThanHundredPixelsBothWays) {
    // Rect::fromBounds takes left, top, width and height; the second monitor spans x 1024 to 1824
    // and y 0 to 600.
    const std::vector<vcl::Monitor> monitors = {
        {0, Rect::fromBounds(0, 0, 1024, 768), {}, true},
        {1, Rect::fromBounds(1024, 0, 800, 600), {}, false},
    };
    struct Case { Rect window; bool visible; };
    // A window counts as visible only when its overlap with one single monitor is more than 100
    // pixels in both width and height. At left 1724 it overlaps the second monitor by exactly 1824
    // - 1724 = 100 pixels, so it is not visible; at 1723 the overlap is 101.
    const Case cases[] = {
        {Rect::fromBounds(100, 100, 300, 200), true},
        {Rect::fromBounds(924, 100, 300, 200), true},     // 100 on the primary, 200 on the second
        {Rect::fromBounds(1724, 100, 300, 200), false},   // exactly 100 wide on the second
        {Rect::fromBounds(1723, 100, 300, 200), true},
        {Rect::fromBounds(1100, 500, 300, 200), false},   // 100 high on the second, nothing on the primary
        {Rect::fromBounds(1100, 499, 300, 200), true},
        {Rect::fromBounds(-5000, -5000, 300, 200), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(visibleOnAnyMonitor(c.window, monitors), c.visible) << c.window.Left << "," << c.window.Top;
    // An empty monitor list makes no window visible.
    EXPECT_FALSE(visibleOnAnyMonitor(Rect::fromBounds(0, 0, 500, 500), {}));
}

TEST(BaseFormRules, CentringTruncatesTowardZero) {
    const vcl::Monitor primary{0, Rect::fromBounds(0, 0, 1024, 768), {}, true};
    // Left is (1024 - 300) / 2 = 362 and top is (768 - 201) / 2 = 283, truncated; with wider
    // forms, C++ division truncates -1 / 2 to 0 and -3 / 2 to -1 rather than rounding down.
    EXPECT_EQ(centredOnPrimary(300, 201, primary), (vcl::Point{362, 283}));
    EXPECT_EQ(centredOnPrimary(1025, 769, primary), (vcl::Point{0, 0}));     // -1 div 2 = 0
    EXPECT_EQ(centredOnPrimary(1027, 771, primary), (vcl::Point{-1, -1}));   // -3 div 2 = -1
    const vcl::Monitor shifted{0, Rect::fromBounds(200, 50, 1024, 768), {}, true};
    // The monitor's origin is added: 200 + 362 = 562 and 50 + 283 = 333.
    EXPECT_EQ(centredOnPrimary(300, 201, shifted), (vcl::Point{562, 333}));
}

TEST(BaseFormRules, RightEdgeClampKeepsHundredPixelsOnTheDesktop) {
    const Rect desktop{-200, 0, 1824, 768};  // starts left of the primary
    // The desktop's right edge is 1824, so the largest left allowed is 1824 - 100 = 1724; smaller
    // values pass through, larger ones become 1724, and a far negative left is not clamped.
    EXPECT_EQ(clampLeftToDesktop(1723, desktop), 1723);
    EXPECT_EQ(clampLeftToDesktop(1724, desktop), 1724);
    EXPECT_EQ(clampLeftToDesktop(1725, desktop), 1724);
    EXPECT_EQ(clampLeftToDesktop(5000, desktop), 1724);
    EXPECT_EQ(clampLeftToDesktop(-3000, desktop), -3000);  // off the left edge is left alone
}

TEST(BaseFormRules, DebugButtonDecision) {
    struct Case { bool debug, exDebug; const char* exe; const char* cls; bool wanted; };
    // Without the debug switch there is never a button; the Tolva_Optionen executables with
    // TfrmOptions also need the extra switch, the lower-case name without .exe does not, and the
    // viewer's own class never gets one.
    const Case cases[] = {
        {false, true, "Dorvak", "TfrmExecutePatch", false},
        {true, false, "Dorvak", "TfrmExecutePatch", true},
        {true, false, "Tolva_Optionen.exe", "TfrmOptions", false},
        {true, true, "Tolva_Optionen.exe", "TfrmOptions", true},
        {true, false, "tolva_optionen", "TfrmOptions", false},
        {true, true, "Tolva_Optionen2.exe", "TfrmOptions", true},
        {true, true, "Dorvak", "TFRMSHOWMEMORYTABLES", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wantsShowMemTablesButton(c.debug, c.exDebug, c.exe, c.cls), c.wanted) << c.exe << " " << c.cls;
}

TEST_F(BaseFormsTest, PositionAndMonitorAfterConstruction) {
    enum class Path { Full, Bare, AppCreateForm };
    struct Case {
        const char* name;
        ProgramKind program;
        std::function<vcl::Form*(Path)> make;
        Path path;
        Position position;
        DefaultMonitor monitor;
    };
    // Builds a factory for form type T, carried by a type_identity tag, and definition d, so one
    // case table can drive all three construction routes.
    auto make = [](auto tag, Definition d = {}) {
        using T = typename decltype(tag)::type;
        return [d](Path p) -> vcl::Form* {
            switch (p) {
                case Path::Full: return vcl::createForm<T>(nullptr, d);
                case Path::Bare: return vcl::createFormNew<T>(nullptr, d);
                case Path::AppCreateForm: return vcl::application().CreateForm<T>(d);
            }
            return nullptr;
        };
    };
    auto plain = [&](Definition d = {}) { return make(std::type_identity<TPlainForm>{}, d); };
    const Definition designed{Position::poDesigned, DefaultMonitor::dmActiveForm};
    const Definition ownerCentre{Position::poOwnerFormCenter, DefaultMonitor::dmPrimary};
    using P = Position;
    using M = DefaultMonitor;
    const ProgramKind T = ProgramKind::Tarvex, D = ProgramKind::Dorvak;
    // Some rows differ by route: the patient chooser gets poScreenCenter through createForm but
    // poDesigned through createFormNew. In Tarvex a plain form's definition loses its position to
    // poScreenCenter but keeps dmActiveForm; in Dorvak it keeps poOwnerFormCenter while dmPrimary
    // becomes dmMainForm.
    const Case cases[] = {
        {"plain", T, plain(), Path::Full, P::poScreenCenter, M::dmMainForm},
        {"plain, definition sets both", T, plain(designed), Path::Full, P::poScreenCenter, M::dmActiveForm},
        {"plain, bare", T, plain(), Path::Bare, P::poScreenCenter, M::dmMainForm},
        {"first form of the application", T, plain(), Path::AppCreateForm, P::poScreenCenter, M::dmMainForm},
        {"patient selection", T, make(std::type_identity<TPatSelectForm>{}, designed), Path::Full, P::poDefault, M::dmActiveForm},
        {"patient selection descendant", T, make(std::type_identity<TPatSelectDescendant>{}), Path::Full, P::poDefault, M::dmMainForm},
        {"patient chooser", T, make(std::type_identity<TChoosePatientForm>{}), Path::Full, P::poScreenCenter, M::dmActiveForm},
        {"patient chooser, bare", T, make(std::type_identity<TChoosePatientForm>{}), Path::Bare, P::poDesigned, M::dmActiveForm},
        {"no debug", T, make(std::type_identity<TPlainNoDebugForm>{}, ownerCentre), Path::Full, P::poOwnerFormCenter, M::dmMainForm},
        {"no debug, bare", T, make(std::type_identity<TPlainNoDebugForm>{}), Path::Bare, P::poScreenCenter, M::dmMainForm},
        {"patch: plain", D, plain(), Path::Full, P::poDesigned, M::dmMainForm},
        {"patch: plain, definition sets both", D, plain(ownerCentre), Path::Full, P::poOwnerFormCenter, M::dmMainForm},
        {"patch: plain, bare", D, plain(), Path::Bare, P::poDesigned, M::dmActiveForm},
        {"patch: patient selection", D, make(std::type_identity<TPatSelectForm>{}), Path::Full, P::poDesigned, M::dmMainForm},
        {"patch: patient chooser", D, make(std::type_identity<TChoosePatientForm>{}), Path::Full, P::poDesigned, M::dmMainForm},
        {"patch: no debug", D, make(std::type_identity<TPlainNoDebugForm>{}), Path::Full, P::poScreenCenter, M::dmMainForm},
    };
    for (const Case& c : cases) {
        config::setProgramKind(c.program);
        // With no main form set, the AppCreateForm route makes this form the main form.
        vcl::application().setMainForm(nullptr);
        vcl::Form* f = c.make(c.path);
        EXPECT_EQ(f->GetPosition(), c.position) << c.name;
        EXPECT_EQ(f->GetDefaultMonitor(), c.monitor) << c.name;
        if (c.path == Path::AppCreateForm) {
            EXPECT_TRUE(f->IsMainForm()) << c.name;
        }
        // Cleared again before the delete, so the application holds no pointer to a deleted form.
        vcl::application().setMainForm(nullptr);
        delete f;
    }
}

TEST_F(BaseFormsTest, WalkReachesEveryOwnedComponent) {
    // The walk should turn TAB in the ini into a tab character for each CSV separator target.
    writeIni("[Settings]\r\nCSVSeparator=TAB\r\n");
    for (ProgramKind program : {ProgramKind::Tarvex, ProgramKind::Dorvak}) {
        config::setProgramKind(program);
        auto* f = vcl::createForm<TWalkForm>(nullptr);
        // Double buffering is expected only in the Tarvex program kind; the charset, separator and
        // parent checks hold in both.
        const bool tarvex = program == ProgramKind::Tarvex;
        EXPECT_EQ(f->label->GetFont().Charset(), vcl::EASTEUROPE_CHARSET);
        EXPECT_EQ(f->status->panelCharsets, std::vector<int>(3, vcl::EASTEUROPE_CHARSET));
        EXPECT_EQ(f->grid->doubleBuffered, tarvex);
        EXPECT_EQ(f->nestedGrid->doubleBuffered, tarvex) << "components owned by a frame";
        EXPECT_EQ(f->csv->separator, "\t");
        EXPECT_EQ(f->label->Parent(), f);
        EXPECT_TRUE(f->HelpFileName.empty());
        delete f;
    }
}

TEST_F(BaseFormsTest, WalkSkipsAComponentThatHasNoParentAndStopsOnOtherErrors) {
    auto* f = vcl::createForm<TWalkForm>(nullptr, true, false);
    // The grid owned by the complaining component is never reached, while the walk continues with
    // its siblings and later components such as the CSV filter, which gets the comma with no ini
    // present.
    EXPECT_FALSE(f->behindTrap->doubleBuffered) << "what the complaining component owns is skipped";
    EXPECT_TRUE(f->grid->doubleBuffered) << "its siblings are not";
    EXPECT_EQ(f->csv->separator, ",");
    delete f;
    // Any other exception escapes createForm.
    EXPECT_THROW(vcl::createForm<TWalkForm>(nullptr, false, true), std::runtime_error);
}

TEST_F(BaseFormsTest, DebugSwitchesDecideButtonAndLoggingHooks) {
    struct Case { std::vector<std::string> args; bool button; bool hooks; };
    // LOG does nothing without DEBUG, and lower-case switches with a - or / prefix count as well.
    const Case cases[] = {
        {{}, false, false},
        {{"DEBUG"}, true, false},
        {{"DEBUG", "LOG"}, true, true},
        {{"-debug", "/log"}, true, true},
        {{"LOG"}, false, false},
    };
    for (const Case& c : cases) {
        switches(c.args);
        auto* f = vcl::createForm<TWalkForm>(nullptr);
        const std::string label = c.args.empty() ? "none" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        EXPECT_EQ(f->ShowMemTablesButton() != nullptr, c.button) << label;
        // The walk hooks insert, refresh, delete and the query's BeforeExecute only when both
        // switches are present.
        EXPECT_EQ(static_cast<bool>(f->dataSet->insert), c.hooks) << label;
        EXPECT_EQ(static_cast<bool>(f->dataSet->refresh), c.hooks) << label;
        EXPECT_EQ(static_cast<bool>(f->dataSet->del), c.hooks) << label;
        EXPECT_EQ(static_cast<bool>(f->query->query.BeforeExecute), c.hooks) << label;
        // The handler the definition bound stays.
        f->dataSet->open(*f->dataSet);
        EXPECT_EQ(f->ownOpenHandlerCalls, 1) << label;
        delete f;
    }
    auto* viewer = vcl::createForm<TfrmShowMemoryTables>(nullptr);
    EXPECT_EQ(viewer->ShowMemTablesButton(), nullptr);
    delete viewer;
}

TEST_F(BaseFormsTest, DebugButtonSitsTopRightAndOpensTheViewer) {
    switches({"DEBUG"});
    int opened = 0;
    setMemoryTableViewerOpener([&] { ++opened; });
    auto* f = vcl::createForm<TPlainForm>(nullptr);
    vcl::Button* b = f->ShowMemTablesButton();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Caption(), "Show Mem Tbls");
    // The button sits flush with the form's right client edge, at the top.
    EXPECT_EQ(b->Left(), f->ClientWidth() - b->Width());
    EXPECT_EQ(b->Top(), 0);
    EXPECT_EQ(b->Owner(), f);
    EXPECT_EQ(b->Parent(), f);
    b->Click();
    b->Click();
    // Each click calls the installed opener again; it is expected to open a new viewer instead of
    // reusing one.
    EXPECT_EQ(opened, 2) << "every click opens another viewer";
    delete f;
}

TEST_F(BaseFormsTest, LoggingHooksWriteTheDeveloperLogs) {
    switches({"DEBUG", "LOG"});
    auto* f = vcl::createForm<TWalkForm>(nullptr);
    f->query->query.SetSQL("SELECT 1 FROM RDB$DATABASE");
    ASSERT_TRUE(f->query->query.BeforeExecute);
    // The hooks are called directly; between them they must leave exactly two files below the logs
    // root.
    f->query->query.BeforeExecute(f->query->query);
    f->dataSet->insert(*f->dataSet);
    std::vector<std::string> names;
    std::string contents;
    for (const auto& e : fs::recursive_directory_iterator(root_ / "logs"))
        if (e.is_regular_file()) {
            names.push_back(e.path().filename().string());
            contents += config::testing::readFile(e.path());
        }
    ASSERT_EQ(names.size(), 2u);
    EXPECT_NE(contents.find("SELECT 1 FROM RDB$DATABASE"), std::string::npos);
    bool queryNamed = false;
    // At least one file name must start from the query's name chain.
    for (const auto& n : names) queryNamed |= n.find("qUpdate_") != std::string::npos;
    EXPECT_TRUE(queryNamed) << "log names carry the component's name chain";
    delete f;
}

TEST_F(BaseFormsTest, ResizeKeepsFormsOnAMonitor) {
    if (!twoMonitors()) GTEST_SKIP() << "the offscreen platform gave one screen";
    struct Case {
        const char* name;
        ProgramKind program;
        bool noDebug;
        bool chooser;
        Rect before;
        Rect after;
        bool onResizeFires;
    };
    const Rect offAll = Rect::fromBounds(5000, 5000, 300, 200);
    // Centred on the primary monitor: ((1024 - 300) / 2, (768 - 200) / 2) = (362, 284).
    const Rect centred = Rect::fromBounds((1024 - 300) / 2, (768 - 200) / 2, 300, 200);
    const Rect onSecond = Rect::fromBounds(1600, 400, 300, 200);  // 224 x 200 on the second monitor
    const ProgramKind T = ProgramKind::Tarvex, D = ProgramKind::Dorvak;
    // In Tarvex the patient chooser is neither moved nor notified, and the no-debug form is
    // notified but not moved; in Dorvak both are centred.
    const Case cases[] = {
        {"outside every monitor", T, false, false, offAll, centred, true},
        {"mostly on the second monitor", T, false, false, onSecond, onSecond, true},
        {"patient chooser", T, false, true, offAll, offAll, false},
        {"patch: patient chooser", D, false, true, offAll, centred, true},
        {"no debug", T, true, false, offAll, offAll, true},
        {"patch: no debug", D, true, false, offAll, centred, true},
    };
    for (const Case& c : cases) {
        config::setProgramKind(c.program);
        vcl::Form* f = nullptr;
        // Resize is public only on the fixture types, so the call is captured while the concrete
        // type is still known.
        std::function<void()> resize;
        if (c.noDebug) {
            auto* nd = vcl::createForm<TPlainNoDebugForm>(nullptr);
            resize = [nd] { nd->Resize(); };
            f = nd;
        } else if (c.chooser) {
            auto* ch = vcl::createForm<TChoosePatientForm>(nullptr);
            resize = [ch] { ch->Resize(); };
            f = ch;
        } else {
            auto* p = vcl::createForm<TPlainForm>(nullptr);
            resize = [p] { p->Resize(); };
            f = p;
        }
        int fired = 0;
        f->OnResize = [&](vcl::Component*) { ++fired; };
        // The bounds are placed directly, then Resize runs, so the rule sees exactly these bounds.
        f->SetBounds(c.before.Left, c.before.Top, c.before.Width(), c.before.Height());
        resize();
        EXPECT_EQ(f->BoundsRect(), c.after) << c.name;
        EXPECT_EQ(fired > 0, c.onResizeFires) << c.name;
        delete f;
    }
}

TEST_F(BaseFormsTest, MainFormIsNeverMovedAndGetsNoOnResize) {
    if (!twoMonitors()) GTEST_SKIP() << "the offscreen platform gave one screen";
    for (ProgramKind program : {ProgramKind::Tarvex, ProgramKind::Dorvak}) {
        config::setProgramKind(program);
        // SetUp cleared the main form, so this first form becomes the main form.
        auto* f = vcl::application().CreateForm<TPlainForm>();
        ASSERT_TRUE(f->IsMainForm());
        int fired = 0;
        f->OnResize = [&](vcl::Component*) { ++fired; };
        f->SetBounds(5000, 5000, 300, 200);
        f->Resize();
        EXPECT_EQ(f->Left(), 5000);
        EXPECT_EQ(fired, 0);
        vcl::application().setMainForm(nullptr);
        delete f;
    }
}

TEST_F(BaseFormsTest, RightEdgeRuleAfterAMoveByTheUser) {
    if (!twoMonitors()) GTEST_SKIP() << "the offscreen platform gave one screen";
    struct Case { ProgramKind program; bool noDebug; int left; int expected; };
    // The virtual desktop is 1824 wide, so the rightmost left allowed after a move is 1724.
    const int edge = 1824 - 100;
    const ProgramKind T = ProgramKind::Tarvex, D = ProgramKind::Dorvak;
    // The no-debug form is clamped only in Dorvak; a far negative left stays as it is, and the top
    // is never changed.
    const Case cases[] = {
        {T, false, edge - 1, edge - 1}, {T, false, edge + 1, edge}, {T, false, 3000, edge},
        {T, false, -4000, -4000},       {D, false, 3000, edge},
        {T, true, 3000, 3000},          {D, true, 3000, edge},
    };
    for (const Case& c : cases) {
        config::setProgramKind(c.program);
        if (c.noDebug) {
            auto* f = vcl::createForm<TPlainNoDebugForm>(nullptr);
            f->SetBounds(c.left, 10, 300, 200);
            f->WMExitSizeMove();
            EXPECT_EQ(f->Left(), c.expected) << "no debug " << c.left;
            EXPECT_EQ(f->Top(), 10);
            delete f;
        } else {
            auto* f = vcl::createForm<TPlainForm>(nullptr);
            f->SetBounds(c.left, 10, 300, 200);
            f->WMExitSizeMove();
            EXPECT_EQ(f->Left(), c.expected) << c.left;
            EXPECT_EQ(f->Top(), 10);
            delete f;
        }
    }
}

TEST_F(BaseFormsTest, ActivationRefreshStopsAtTheFirstCloseFromTheWindowSystem) {
    auto* f = vcl::createForm<TPlainForm>(nullptr);
    int refreshes = 0;
    f->OnActivateRefresh = [&](vcl::Component* sender) {
        EXPECT_EQ(sender, f);
        ++refreshes;
    };
    // Refusing every close shows that the flag is set by the close message itself, not by a close
    // that succeeds.
    f->OnCloseQuery = [](vcl::Component*, bool& canClose) { canClose = false; };
    f->WMActivate();
    f->Close();  // a close from code does not count
    EXPECT_FALSE(f->Closing());
    f->WMActivate();
    EXPECT_EQ(refreshes, 2);
    f->WMClose();  // refused by OnCloseQuery, yet the flag stays
    EXPECT_TRUE(f->Closing());
    f->WMActivate();
    // Once the flag is set, activation no longer calls the refresh handler.
    EXPECT_EQ(refreshes, 2);
    delete f;
}

TEST_F(BaseFormsTest, LoggedQueryCarriesTextAndNameChain) {
    auto* f = vcl::createForm<TWalkForm>(nullptr);
    f->SetName("frmUpdate");
    const diagnostics::LoggedQuery q = loggedQueryOf(f->query->query, f->query->LogNameChain());
    // The chain joins the component's name and its owner's name with an underscore, innermost
    // first.
    EXPECT_EQ(q.NameChain, "qUpdate_frmUpdate");
    EXPECT_TRUE(q.Params.empty()) << "an unprepared statement has no parameters to show";
    delete f;
}

// A form holding the library's application-events components, as a window definition places them.
template <class Base>
class TAppEventsForm : public Base {
public:
    using Base::Base;
    controls::TQvoAppEvents* qvo = nullptr;
    controls::TYbAppEvents* yb = nullptr;

protected:
    // The form's charset is set before the components exist, so they must pick it up later.
    void CreateComponents() override {
        this->GetFont().SetCharset(vcl::EASTEUROPE_CHARSET);
        qvo = new controls::TQvoAppEvents(this);
        yb = new controls::TYbAppEvents(this);
    }
};

// Both fonts of the shared application-events class take the form's character set; the update
// program's Yb class keeps its own.
TEST_F(BaseFormsTest, ApplicationEventsFontsTakeTheFormsCharset) {
    auto check = [](auto* form, const char* base) {
        EXPECT_EQ(form->qvo->OriginalerFont().Charset(), vcl::EASTEUROPE_CHARSET) << base;
        EXPECT_EQ(form->qvo->HintFont().Charset(), vcl::EASTEUROPE_CHARSET) << base;
        // The Yb class keeps DEFAULT_CHARSET on both fonts even on the same form.
        EXPECT_EQ(form->yb->OriginalerFont().Charset(), vcl::DEFAULT_CHARSET) << base;
        EXPECT_EQ(form->yb->HintFont().Charset(), vcl::DEFAULT_CHARSET) << base;
        delete form;
    };
    check(vcl::createForm<TAppEventsForm<TBase_Language_Form>>(nullptr), "TBase_Language_Form");
    check(vcl::createForm<TAppEventsForm<TNoDebug_Base_Language_Form>>(nullptr), "TNoDebug_Base_Language_Form");
}

}  // namespace
}  // namespace tolva::forms
