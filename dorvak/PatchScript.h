#pragma once
// Splitting a deciphered patch script into what the run does, line by line:
//   - a trimmed line starting with "SET TERM" sets the terminator to the character two places
//     before its end ("SET TERM ^ ;" gives "^", "SET TERM ^;" gives a blank);
//   - a trimmed line starting with "COMMIT" commits (the rest of the line is ignored; "commit;" in
//     lower case is an ordinary statement);
//   - other lines are trimmed, empty ones dropped, and collected (joined by CR LF) up to the first
//     line whose last character is the terminator, which is removed. A statement never runs past a
//     SET TERM line or the end of the script; one that the end of the script cuts off is reported
//     (a file cut short must not run its last statement in part).
// The terminator is ";" at the start of a run and carries over from one script to the next.
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::dorvak {

// A script that holds nothing to run, or a file that is no enciphered script.
class EPatchScriptError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ScriptStep {
    enum class Kind { SetTerm, Commit, Execute };
    Kind kind = Kind::Execute;
    std::string text;        // Execute: the statement; SetTerm: the new terminator
    std::size_t linesLeft = 0;  // lines of the script not yet consumed after this step

    friend bool operator==(const ScriptStep&, const ScriptStep&) = default;
};

// Lines end at CR LF, CR or LF; a final line break does not start another line.
std::vector<std::string> splitLines(std::string_view text);

class StatementSplitter {
public:
    static constexpr std::string_view kDefaultTerminator = ";";

    // Back to ";" (the start of a run).
    void Reset() { terminator_ = std::string(kDefaultTerminator); }
    const std::string& Terminator() const { return terminator_; }
    // Where a script that ran in part goes on: the terminator in effect after its committed part.
    void SetTerminator(std::string terminator) { terminator_ = std::move(terminator); }

    // The steps of one script (UTF-8). The script is trimmed first; one with no line left throws
    // EPatchScriptError. The terminator after the script is kept for the next one. An empty
    // statement (a lone terminator) produces no Execute step. With `firstLine`, the lines before it
    // (of the trimmed script) are passed over; linesLeft and `lineCount` still count the whole
    // script. `unterminated` tells whether the last statement ran into the script's end without its
    // terminator.
    std::vector<ScriptStep> Split(std::string_view script, std::size_t* lineCount = nullptr, std::size_t firstLine = 0,
                                  bool* unterminated = nullptr);

private:
    std::string terminator_{kDefaultTerminator};
};

}  // namespace tolva::dorvak
