// Inserting n format runs into one paragraph of a Qt document (QtRichText::InsertRuns): the time
// per run should stay flat as n grows. Run with QT_QPA_PLATFORM=offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTextDocument>
#include <QTextEdit>
#include <string>
#include <vector>

#include "common/patient/QtRichText.h"

namespace {

// Builds n runs whose Bold flag alternates, so no run shares its neighbour's format; the size
// cycles 10, 11, 12 and the text cycles "w0 " to "w9 " (run 13: not bold, size 11, "w3 ").
std::vector<tolva::patient::TextRun> alternatingRuns(int n) {
    std::vector<tolva::patient::TextRun> runs;
    runs.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        tolva::patient::CharFormat f;
        f.FontName = "Arial";
        f.Bold = i % 2 == 0;
        f.Size = 10 + i % 3;
        runs.push_back({"w" + std::to_string(i % 10) + " ", f});
    }
    return runs;
}

void InsertRunsIntoOneParagraph(benchmark::State& state) {
    const std::vector<tolva::patient::TextRun> runs = alternatingRuns(static_cast<int>(state.range(0)));
    // Each iteration starts from a fresh document, so every timing covers all n insertions from
    // empty.
    for (auto _ : state) {
        QTextDocument document;
        tolva::patient::QtRichText text(&document, 716);
        text.InsertRuns(runs);
        // Reading the length keeps the inserted text in use so the work is not optimized away.
        benchmark::DoNotOptimize(text.TextLength());
    }
    // Counting iterations times n runs makes the reported rate per run, which should stay flat as
    // n grows.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(InsertRunsIntoOneParagraph)->RangeMultiplier(4)->Range(1000, 64000)->Unit(benchmark::kMillisecond);

// The same into the document of a rich edit, whose layout follows every change.
void InsertRunsIntoAnEdit(benchmark::State& state) {
    const std::vector<tolva::patient::TextRun> runs = alternatingRuns(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        QTextEdit edit;
        edit.resize(716, 400);
        tolva::patient::QtRichText text(&edit);
        text.InsertRuns(runs);
        benchmark::DoNotOptimize(text.TextLength());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(InsertRunsIntoAnEdit)->RangeMultiplier(4)->Range(1000, 64000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The platform must be set before the QApplication exists; a caller's choice is kept,
    // otherwise offscreen.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // Runs after QApplication, which takes its own options out of argc and argv first.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
