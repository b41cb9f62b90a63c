// Dorvak's statement splitter over a run of scripts (NUL separates them in the input), with the
// terminator carried from one script to the next. An input that starts with byte 1 is a patch
// file as delivered: read and deciphered as the run reads it, then split.
#include "dorvak/PatchFiles.h"
#include "dorvak/PatchScript.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace tolva;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input = fuzz::asText(data, size);
    std::string deciphered;
    if (!input.empty() && input[0] == '\x01') {
        try {
            deciphered = dorvak::readPatchScript(fuzz::writeInput("UPD.CEP_000000", input.substr(1)));
        } catch (const dorvak::EPatchScriptError&) {
            return 0;
        }
        input = deciphered;
    }
    dorvak::StatementSplitter splitter;
    std::size_t start = 0;
    while (start <= input.size()) {
        const std::size_t end = std::min(input.find('\0', start), input.size());
        const std::string_view script = input.substr(start, end - start);
        start = end + 1;
        std::size_t lineCount = 0;
        try {
            const auto steps = splitter.Split(script, &lineCount);
            std::size_t previous = lineCount;
            for (const dorvak::ScriptStep& step : steps) {
                fuzz::check(step.linesLeft <= previous, "steps move forward through the script");
                previous = step.linesLeft;
                if (step.kind == dorvak::ScriptStep::Kind::Execute)
                    fuzz::check(!step.text.empty(), "no empty statement is run");
            }
            fuzz::check(dorvak::splitLines(script).size() >= steps.size() || steps.empty(),
                        "no more steps than lines");
        } catch (const dorvak::EPatchScriptError&) {
        }
        fuzz::check(!splitter.Terminator().empty(), "the terminator is never empty");
    }
    return 0;
}
