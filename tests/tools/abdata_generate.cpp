// Command-line front of the delivery generator, for benchmarks, the demo and manual runs.
//
// One data file:
//   abdata_generate --kind PAC_APO --out <folder> [--ext UPD] [--date 20240101] [--second-date 20231215]
//                   [--inserts N] [--updates N] [--deletes N] [--seed N] [--interleave] [--lf]
//                   [--definitions none|00f|numbered] [--plain]
// A whole delivery in an update folder (the first delivery's date; --sequence N lays the N-th later
// delivery, dated N steps on):
//   abdata_generate --delivery <update folder> [--sequence N] [--date 20240101] [--base N]
//                   [--inserts N] [--updates N] [--deletes N] [--seed N] [--plain]
//                   [--scripts 0,1,5] [--price-scripts N] [--structured N] [--program-folder <dir>]
//                   [--zyv] [--gap KIND] [--fail KIND]
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "tests/tools/AbdataGenerator.h"
#include "tests/tools/DeliveryLayout.h"
#include "tests/tools/ImportDatabase.h"

namespace {

// Prints both ways of calling the tool to stderr and returns 2; main passes this on as the exit
// code for an unknown option or a bad `--definitions` value.
int usage() {
    std::cerr << "usage: abdata_generate --kind <NAME> --out <folder> [--ext GES|UPD] [--date yyyymmdd]\n"
                 "       [--second-date yyyymmdd] [--inserts N] [--updates N] [--deletes N] [--seed N]\n"
                 "       [--interleave] [--lf] [--plain] [--definitions none|00f|numbered]\n"
                 "   or: abdata_generate --delivery <update folder> [--sequence N] [--date yyyymmdd]\n"
                 "       [--base N] [--inserts N] [--updates N] [--deletes N] [--seed N] [--plain]\n"
                 "       [--scripts 0,1,5] [--price-scripts N] [--structured N] [--program-folder <dir>]\n"
                 "       [--zyv] [--gap KIND] [--fail KIND]\n";
    return 2;
}

}  // namespace

// Parses every option into both option sets at once: shared flags such as the date, counts, seed,
// `--lf` and `--plain` set the single-file options and the whole-delivery options together.
// Whichever mode runs then finds them set. The exit code is 0 on success, 1 for any exception (a
// missing value, a non-numeric count, a failing write) and 2 for usage errors.
int main(int argc, char** argv) {
    tolva::tools::DeliveryOptions options;
    tolva::tools::WholeDeliveryOptions whole;
    std::string out, deliveryFolder;
    int sequence = 0;
    bool zyv = false;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            // Reads the option's value by moving `i` past it. If the flag is the last argument it
            // throws, and the catch below turns that into exit code 1 rather than 2.
            auto value = [&]() -> std::string {
                if (i + 1 >= argc) throw std::invalid_argument("missing value after " + arg);
                return argv[++i];
            };
            // A repeated option overwrites the earlier value, since each branch simply assigns.
            if (arg == "--kind") options.kindName = value();
            else if (arg == "--out") out = value();
            else if (arg == "--ext") options.extension = value();
            else if (arg == "--date") options.validDate = whole.validDate = value();
            else if (arg == "--second-date") options.secondDate = value();
            else if (arg == "--inserts") options.inserts = whole.inserts = std::stoi(value());
            else if (arg == "--updates") options.updates = whole.updates = std::stoi(value());
            else if (arg == "--deletes") options.deletes = whole.deletes = std::stoi(value());
            else if (arg == "--seed") options.seed = whole.seed = static_cast<std::uint32_t>(std::stoul(value()));
            else if (arg == "--interleave") options.interleave = true;
            else if (arg == "--lf") options.lfOnly = whole.lfOnly = true;
            else if (arg == "--plain") options.plainTexts = whole.plainTexts = true;
            else if (arg == "--definitions") {
                // Any value other than the three names ends parsing with exit code 2.
                const std::string v = value();
                if (v == "none") options.definitions = tolva::tools::DefinitionLayout::None;
                else if (v == "00f") options.definitions = tolva::tools::DefinitionLayout::With00F;
                else if (v == "numbered") options.definitions = tolva::tools::DefinitionLayout::Numbered0108;
                else return usage();
            }
            else if (arg == "--delivery") deliveryFolder = value();
            else if (arg == "--sequence") sequence = std::stoi(value());
            else if (arg == "--base") whole.baseRecords = std::stoi(value());
            else if (arg == "--scripts") {
                // The given list replaces any earlier one; empty items are skipped, so `0,,5`
                // yields {0, 5}.
                whole.updateScripts.clear();
                std::stringstream list(value());
                for (std::string n; std::getline(list, n, ',');)
                    if (!n.empty()) whole.updateScripts.push_back(std::stoi(n));
            }
            else if (arg == "--price-scripts") whole.priceScripts = std::stoi(value());
            else if (arg == "--structured") whole.structuredRecords = std::stoi(value());
            else if (arg == "--program-folder") whole.programFolder = value();
            else if (arg == "--zyv") zyv = true;
            else if (arg == "--gap") whole.gapKind = value();
            else if (arg == "--fail") whole.failingKind = value();
            else return usage();
        }
        // `--delivery` takes precedence: if it is given, `--kind` and `--out` are ignored.
        if (!deliveryFolder.empty()) {
            // The options for the requested sequence step are derived first; the gap and failing
            // kinds are then copied back from the parsed options, so the `--gap` and `--fail`
            // values given are the ones used.
            tolva::tools::WholeDeliveryOptions o = tolva::tools::laterDelivery(whole, sequence);
            o.gapKind = whole.gapKind;
            o.failingKind = whole.failingKind;
            const tolva::tools::LaidDelivery laid = tolva::tools::layDelivery(deliveryFolder, o);
            // The laid data files are printed one per line before the optional `.Zyv` step, so
            // they are listed even if that step fails.
            for (const auto& p : laid.dataFiles) std::cout << p.string() << '\n';
            if (zyv) {
                // This check comes after the delivery is laid, so `--zyv --sequence 2` still
                // leaves the delivery files on disk and then exits with 1.
                if (sequence != 0) throw std::invalid_argument("--zyv needs the first delivery");
                const auto zyvPath = laid.updateFolder / "Tolva.Zyv";
                // An existing `.Zyv` from an earlier run is removed first, because
                // writeImportDatabase expects the file not to exist yet.
                std::filesystem::remove(zyvPath);
                // Uses the default options, so the import mark and the placeholder rows are both
                // written.
                std::cout << tolva::tools::writeImportDatabase(zyvPath, laid).string() << '\n';
            }
            return 0;
        }
        // Single-file mode needs `--out`; without `--delivery` and `--out` the tool prints the
        // usage text.
        if (out.empty()) return usage();
        std::cout << tolva::tools::writeDelivery(out, options).string() << '\n';
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "abdata_generate: " << e.what() << '\n';
        return 1;
    }
}
