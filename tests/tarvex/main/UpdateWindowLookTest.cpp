// What the update window shows: the progress text readable on both sides of the fill's edge, and
// hint texts whose "@" stays an "@".
#include <gtest/gtest.h>

#include <QImage>

#include "common/controls/AppEvents.h"
#include "platform/vcl/Application.h"
#include "common/forms/Translation.h"
#include "tarvex/main/ProgressFill.h"
#include "tarvex/main/TarvexStartup.h"
#include "tarvex/main/UpdateForm.h"
#include "tests/common/config/ConfigFixture.h"

namespace tolva::tarvex {
namespace {

bool nearBlack(QRgb p) { return qRed(p) < 0x30 && qGreen(p) < 0x30 && qBlue(p) < 0x30; }
bool nearWhite(QRgb p) { return qRed(p) > 0xD0 && qGreen(p) > 0xD0 && qBlue(p) > 0xD0; }

struct Pixels {
    int dark = 0;
    int light = 0;
};

// Counts the dark and the light pixels of the columns [from, to) inside the bar's frame.
Pixels count(const QImage& image, int from, int to) {
    Pixels p;
    for (int x = std::max(from, 1); x < std::min(to, image.width() - 1); ++x)
        for (int y = 1; y < image.height() - 1; ++y) {
            const QRgb c = image.pixel(x, y);
            p.dark += nearBlack(c);
            p.light += nearWhite(c);
        }
    return p;
}

// Around 50 % the text crosses the fill's edge: on the fill it is light (never dark), beside the fill
// it is dark, whatever font colour the window last set.
TEST(UpdateWindowLook, ProgressTextReadsOnBothSidesOfTheFill) {
    vcl::Application::instance();
    for (int percent : {49, 50, 51}) {
        for (vcl::TColor fontColor : {vcl::clBlack, vcl::clWhite}) {
            TProgressFill bar(nullptr);
            bar.resize(494, 22);
            bar.SetFontColor(fontColor);
            bar.SetPosition(percent);
            const QImage image = bar.grab().toImage();
            const int edge = (bar.width() - 1) * percent / 100;
            const QRect text = QFontMetrics(bar.GetFont().toQFont()).boundingRect(QString::fromStdString(bar.Text()));
            const int textLeft = (bar.width() - text.width()) / 2;
            const int textRight = textLeft + text.width();
            ASSERT_LT(textLeft, edge) << percent;
            ASSERT_GT(textRight, edge) << percent;
            const Pixels onFill = count(image, textLeft, edge - 1);
            const Pixels beside = count(image, edge + 2, textRight);
            EXPECT_EQ(onFill.dark, 0) << percent << "% dark text on the fill, font colour " << fontColor;
            EXPECT_GT(onFill.light, 0) << percent << "% no light text on the fill, font colour " << fontColor;
            EXPECT_GT(beside.dark, 0) << percent << "% no dark text beside the fill, font colour " << fontColor;
        }
    }
}

class UpdateWindowHints : public config::testing::ConfigFixture {};

// The update window's hint component leaves an "@" as it is (its separator is the character 0).
TEST_F(UpdateWindowHints, AnAtSignStaysInAHint) {
    vcl::Application::instance();
    UpdateFormEnvironment environment;
    environment.ProgramFile = root_ / "Programs" / "Tarvex";
    environment.InstallationRoot = root_;
    std::unique_ptr<TUpdateForm> form(vcl::createForm<TUpdateForm>(nullptr, environment));
    EXPECT_EQ(form->YbAppEvents->Separator(), '\0');
    ASSERT_TRUE(vcl::application().OnShowHint);
    std::string hint = "Fragen an support@tolva.example";
    bool canShow = true;
    vcl::HintInfo info;
    vcl::application().OnShowHint(hint, canShow, info);
    EXPECT_EQ(hint, "Fragen an support@tolva.example");
    EXPECT_TRUE(canShow);
}

// The program's start-up makes the translation table, before any window exists.
TEST_F(UpdateWindowHints, StartUpMakesTheTranslationTable) {
    StartTarvexUnits();
    EXPECT_TRUE(forms::TranslationInitialized());
    EXPECT_EQ(forms::TranslationObject().TranslateText("ursprünglicher Patient"), "Ursprünglicher Patient");
}

}  // namespace
}  // namespace tolva::tarvex
