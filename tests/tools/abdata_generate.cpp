// Command-line front of the delivery generator, for benchmarks and manual runs:
//   abdata_generate --kind PAC_APO --out <folder> [--ext UPD] [--date 20240101] [--second-date 20231215]
//                   [--inserts N] [--updates N] [--deletes N] [--seed N] [--interleave] [--lf]
//                   [--definitions none|00f|numbered] [--plain]
#include <cstdlib>
#include <iostream>
#include <string>

#include "tests/tools/AbdataGenerator.h"

namespace {

int usage() {
    std::cerr << "usage: abdata_generate --kind <NAME> --out <folder> [--ext GES|UPD] [--date yyyymmdd]\n"
                 "       [--second-date yyyymmdd] [--inserts N] [--updates N] [--deletes N] [--seed N]\n"
                 "       [--interleave] [--lf] [--plain] [--definitions none|00f|numbered]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    tolva::tools::DeliveryOptions options;
    std::string out;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            auto value = [&]() -> std::string {
                if (i + 1 >= argc) throw std::invalid_argument("missing value after " + arg);
                return argv[++i];
            };
            if (arg == "--kind") options.kindName = value();
            else if (arg == "--out") out = value();
            else if (arg == "--ext") options.extension = value();
            else if (arg == "--date") options.validDate = value();
            else if (arg == "--second-date") options.secondDate = value();
            else if (arg == "--inserts") options.inserts = std::stoi(value());
            else if (arg == "--updates") options.updates = std::stoi(value());
            else if (arg == "--deletes") options.deletes = std::stoi(value());
            else if (arg == "--seed") options.seed = static_cast<std::uint32_t>(std::stoul(value()));
            else if (arg == "--interleave") options.interleave = true;
            else if (arg == "--lf") options.lfOnly = true;
            else if (arg == "--plain") options.plainTexts = true;
            else if (arg == "--definitions") {
                const std::string v = value();
                if (v == "none") options.definitions = tolva::tools::DefinitionLayout::None;
                else if (v == "00f") options.definitions = tolva::tools::DefinitionLayout::With00F;
                else if (v == "numbered") options.definitions = tolva::tools::DefinitionLayout::Numbered0108;
                else return usage();
            } else return usage();
        }
        if (out.empty()) return usage();
        std::cout << tolva::tools::writeDelivery(out, options).string() << '\n';
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "abdata_generate: " << e.what() << '\n';
        return 1;
    }
}
