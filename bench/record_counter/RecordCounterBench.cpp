// The cost of the record counter on the update window: the real window, shown offscreen, its two
// count labels set and the pending messages processed at every 10th record, as a run does it.
// Prints the time per redraw; run it under callgrind for instructions. With COUNT_PAINTS set it
// also lists how often each widget was painted.
//
//   QT_QPA_PLATFORM=offscreen bench_record_counter [redraws=20000]
//   valgrind --tool=callgrind bench_record_counter 2000
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QApplication>
#include <QEvent>
#include <map>

#include "platform/vcl/Application.h"
#include "tarvex/abdata/RecordCounter.h"
#include "tarvex/main/UpdateForm.h"
#include "tests/support/TempDir.h"

namespace {

using namespace tolva;

// What the run does with the counts (TUpdateRun::ShowRecordCounts on the window).
struct WindowCounts : abdata::RecordCountView {
    tarvex::TUpdateForm* form;
    explicit WindowCounts(tarvex::TUpdateForm* f) : form(f) {}
    void ShowRecordCounts(int file, int total) override
    {
        form->lbCount->SetCaption(std::to_string(file));
        form->lbTotal->SetCaption(std::to_string(total));
        vcl::application().ProcessMessages();
    }
};

// Paint events per widget, "class:name".
struct PaintCount : QObject {
    std::map<std::string, int> counts;
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) ++counts[std::string(o->metaObject()->className()) + ":" + o->objectName().toStdString()];
        return false;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const int redraws = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
    vcl::application();
    test::TempDir dir("tolva-bench-counter");
    std::filesystem::create_directories(dir.path() / "Programs");
    tarvex::UpdateFormEnvironment environment;
    environment.ProgramFile = dir.path() / "Programs" / "Tarvex";
    environment.InstallationRoot = dir.path();
    auto* form = vcl::createForm<tarvex::TUpdateForm>(nullptr, environment);
    form->Show();
    for (vcl::Label* label : {form->lbMain, form->lbDetail, form->lbDate, form->lbCount, form->lbDetailTotal,
                              form->lbTotal})
        label->SetVisible(true);
    form->lbDetail->SetCaption("Packungen (Apotheke)");
    vcl::application().ProcessMessages();

    PaintCount paints;
    if (std::getenv("COUNT_PAINTS")) qApp->installEventFilter(&paints);
    WindowCounts view(form);
    abdata::RecordCounter counter(&view);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < redraws * 10; ++i) counter.CountRecord(true);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d redraws (every 10th of %d records): %.1f us per redraw, %.2f us per record\n", redraws,
                redraws * 10, seconds / redraws * 1e6, seconds / (redraws * 10) * 1e6);
    for (auto& [name, n] : paints.counts) std::printf("%s %d\n", name.c_str(), n);
    delete form;
    return 0;
}
