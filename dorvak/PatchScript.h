#pragma once
// Splitting a deciphered patch script into what the run does, line by line:
//   - a trimmed line starting with "SET TERM" sets the terminator to the character two places
//     before its end ("SET TERM ^ ;" gives "^", "SET TERM ^;" gives a blank);
//   - a trimmed line starting with "COMMIT" commits (the rest of the line is ignored; "commit;" in
//     lower case is an ordinary statement);
//   - other lines are trimmed, empty ones dropped, and collected (joined by CR LF) up to the first
//     line whose last character is the terminator, which is removed. A statement never runs past a
//     SET TERM line or the end of the script.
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

    // The steps of one script (UTF-8). The script is trimmed first; one with no line left throws
    // EPatchScriptError. The terminator after the script is kept for the next one. An empty
    // statement (a lone terminator) produces no Execute step.
    std::vector<ScriptStep> Split(std::string_view script, std::size_t* lineCount = nullptr);

private:
    std::string terminator_{kDefaultTerminator};
};

}  // namespace tolva::dorvak
