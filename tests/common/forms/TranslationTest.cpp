// The translation table's look-ups, on the shipped entries and on small tables that show a rule.
#include "common/forms/Translation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/vcl/Application.h"

namespace tolva::forms {
namespace {

class ShutdownGuard {
public:
    ~ShutdownGuard() { TTranslationObject::SetShuttingDown(false); }
};

class FakeGrid : public ITitledGrid {
public:
    explicit FakeGrid(std::vector<std::string> titles) : titles(std::move(titles)) {}
    int ColumnCount() const override { return static_cast<int>(titles.size()); }
    std::string ColumnTitle(int i) const override { return titles.at(static_cast<std::size_t>(i)); }
    void SetColumnTitle(int i, const std::string& t) override {
        titles.at(static_cast<std::size_t>(i)) = t;
        ++writes;
    }
    std::vector<std::string> titles;
    int writes = 0;
};

TEST(Translation, TranslateText) {
    const TTranslationObject t;
    struct Case { std::string in, out; };
    const Case cases[] = {
        {"Zeit", "Zeit"},
        {"zEIT", "Zeit"},
        {"  Zeit ", "  Zeit "},
        {"\t\x01zeit\r\n", "\t\x01Zeit\r\n"},  // control characters around the text are kept too
        {"&Medikament", "Medikament"},
        {"Medi&kament", "Medikament"},
        {"WHO-Index & Karnofsky-Index", "WHO-Index  Karnofsky-Index"},
        {" Unbekannt & so ", "Unbekannt  so"},  // no entry: the "&" goes, and the blanks around
        {"  Unbekannt ", "  Unbekannt "},
        {"ursprünglicher Patient", "Ursprünglicher Patient"},
        {"URSPRüNGLICHER PATIENT", "Ursprünglicher Patient"},
        {"URSPRÜNGLICHER PATIENT", "URSPRÜNGLICHER PATIENT"},  // umlauts do not fold
        {"Sie sollten dem Patienten die Daten als Export-Dateien zukommen lassen,",
         "Sie sollten dem Patienten die Daten als Export-Dateien zukommen lassen, "},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(t.TranslateText(c.in), c.out) << c.in;
}

TEST(Translation, HasTranslationNeedsACaptionThatDiffersBeyondAsciiCase) {
    const TTranslationObject t;
    EXPECT_FALSE(t.HasTranslation("ursprünglicher Patient"));
    EXPECT_FALSE(t.HasTranslation("Zeit"));
    EXPECT_FALSE(t.HasTranslation("Unbekannt"));
    EXPECT_TRUE(t.HasTranslation(" Sie sollten dem Patienten die Daten als Export-Dateien zukommen lassen,"));
}

TEST(Translation, FirstEntryOfARepeatedKeyWins) {
    const TTranslationObject t({{"a", "Handelsname", "Handelsname (1)"},
                                {"b", "HANDELSNAME", "Handelsname (2)"},
                                {"c", "Zeit", "Time"}});
    EXPECT_EQ(t.TranslateText("handelsname"), "Handelsname (1)");
    EXPECT_TRUE(t.HasTranslation("Handelsname"));
    EXPECT_EQ(t.TranslateText("&Zeit"), "Time");
    // Found with "&" but translated to something else: the "&" stays in the caption's place.
    const TTranslationObject amp({{"d", "A & B", "A and B"}});
    EXPECT_EQ(amp.TranslateText(" A & B"), " A and B");

    std::size_t handelsname = 0;
    for (const auto& l : builtInTranslationLabels())
        if (l.NativeLanguageValue == "Handelsname") ++handelsname;
    EXPECT_EQ(handelsname, 3u);
    EXPECT_EQ(TTranslationObject().TranslateText("Handelsname"), "Handelsname");
}

TEST(Translation, GridTitles) {
    const TTranslationObject t({{"a", "Zeit", "Time"}, {"b", "Dosis /~Ziel AUC", "Dose /~Target AUC"}});
    FakeGrid grid({"Zeit", "", "Charge", "dosis /~ziel auc"});
    t.TranslateGridTitles(grid);
    EXPECT_EQ(grid.titles, (std::vector<std::string>{"Time", "", "Charge", "Dose /~Target AUC"}));
    EXPECT_EQ(grid.writes, 2);
    FakeGrid empty({});
    t.TranslateGridTitles(empty);
    EXPECT_EQ(empty.writes, 0);
}

TEST(Translation, NothingChangesWhileShuttingDown) {
    ShutdownGuard guard;
    const TTranslationObject t({{"a", "Zeit", "Time"}});
    TTranslationObject::SetShuttingDown(true);
    EXPECT_EQ(t.TranslateText("&Zeit"), "&Zeit");
    EXPECT_FALSE(t.HasTranslation("Zeit"));
    FakeGrid grid({"Zeit"});
    t.TranslateGridTitles(grid);
    EXPECT_EQ(grid.titles[0], "Zeit");
}

TEST(Translation, SingleObjectAndModalResultNames) {
    InitTranslation();
    TTranslationObject* first = &TranslationObject();
    InitTranslation();
    EXPECT_EQ(&TranslationObject(), first);
    EXPECT_EQ(TranslationObject().Labels().size(), builtInTranslationLabels().size());
    EXPECT_STREQ(ModalResultNames[0], "mrNone");
    EXPECT_STREQ(ModalResultNames[4], "mrRetry");
    EXPECT_STREQ(ModalResultNames[10], "mrYesToAll");
}

// A component of the application that looks a text up while it is destroyed with the application.
class TranslatesWhenDestroyed : public vcl::Component {
public:
    TranslatesWhenDestroyed(vcl::Component* owner, std::string& out) : vcl::Component(owner), out_(out) {}
    ~TranslatesWhenDestroyed() override { out_ = TranslationObject().TranslateText("ursprünglicher Patient"); }

private:
    std::string& out_;
};

// Exits with 0 when a text is translated normally and comes back unchanged while the application
// object is destroyed.
[[noreturn]] void translateWhileTheApplicationIsDestroyed() {
    InitTranslation();
    const bool normal = TranslationObject().TranslateText("ursprünglicher Patient") == "Ursprünglicher Patient";
    std::string during;
    {
        int argc = 1;
        char name[] = "translation";
        char* argv[] = {name, nullptr};
        vcl::Application application(argc, argv);
        new TranslatesWhenDestroyed(&application, during);
    }
    std::_Exit(normal && during == "ursprünglicher Patient" ? 0 : 1);
}

// While the application object is destroyed, texts come back unchanged. The child process makes and
// destroys an application object of its own.
TEST(TranslationDeathTest, TextsComeBackUnchangedWhileTheApplicationIsDestroyed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(translateWhileTheApplicationIsDestroyed(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tolva::forms
