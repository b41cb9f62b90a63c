/*
 * Turns a patch script's text into an ordered list of steps. splitLines breaks the text into
 * lines, and StatementSplitter::Split walks them from a deque: it emits SetTerm and Commit steps
 * for their marker lines and gathers all other lines into Execute statements up to the current
 * terminator. The terminator is the splitter's only state, and a SET TERM line changes it for the
 * rest of the script and for later calls, so scripts must be split in the order they run.
 */
#include "dorvak/PatchScript.h"

#include "platform/base/StrUtils.h"
#include "platform/base/TextEncoding.h"

#include <algorithm>
#include <deque>

namespace tolva::dorvak {

namespace {

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool endsWith(std::string_view s, std::string_view suffix)
{
    // An empty suffix never matches, so an empty terminator ends no statement; only a SET TERM
    // line or the script's end does.
    return !suffix.empty() && s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The character two places before the end of the line (1-based position length - 2), counted in
// characters, not bytes.
std::string terminatorOf(std::string_view line)
{
    std::vector<std::string_view> chars;
    std::size_t pos = 0;
    while (pos < line.size()) {
        const std::size_t start = pos;
        // A byte that does not start a valid code point counts as one character, so a malformed
        // byte still moves the loop on.
        if (!base::nextCodePoint(line, pos))
            pos = start + 1;
        chars.push_back(line.substr(start, pos - start));
    }
    return std::string(chars[chars.size() - 3]);  // a SET TERM line has at least eight characters
}

}  // namespace

std::vector<std::string> splitLines(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines.emplace_back(text.substr(start, i - start));
        // CR LF is a single break: "a\r\nb" gives "a","b", while "a\n\nb" gives "a","","b".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.emplace_back(text.substr(start));
    return lines;
}

std::vector<ScriptStep> StatementSplitter::Split(std::string_view script, std::size_t* lineCount, std::size_t firstLine,
                                                 bool* unterminated)
{
    const std::vector<std::string> all = splitLines(base::Trim(script));
    if (all.empty())
        throw EPatchScriptError("The patch script holds nothing to run");
    if (lineCount)
        *lineCount = all.size();
    if (unterminated)
        *unterminated = false;
    // A firstLine past the end is clamped to the size, which leaves no lines and returns no steps.
    std::deque<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(std::min(firstLine, all.size())), all.end());

    std::vector<ScriptStep> steps;
    while (!lines.empty()) {
        std::string line = base::Trim(lines.front());
        if (startsWith(line, "SET TERM")) {
            terminator_ = terminatorOf(line);
            lines.pop_front();
            // linesLeft is the deque's size after the pop; the skipped lines were never in the
            // deque, so it counts what remains of the whole script.
            steps.push_back({ScriptStep::Kind::SetTerm, terminator_, lines.size()});
            continue;
        }
        if (startsWith(line, "COMMIT")) {
            lines.pop_front();
            steps.push_back({ScriptStep::Kind::Commit, {}, lines.size()});
            continue;
        }
        std::string sql;
        bool first = true;
        bool ended = false;
        while (!lines.empty()) {
            line = base::Trim(lines.front());
            if (startsWith(line, "SET TERM"))
                break;
            const bool ends = endsWith(line, terminator_);
            if (!line.empty()) {
                if (!first)
                    sql += "\r\n";
                // Only the terminator is cut: with ";" the line "END;" adds "END", and the line
                // ";" adds nothing but still ends the statement.
                sql += ends ? line.substr(0, line.size() - terminator_.size()) : line;
                first = false;
            }
            lines.pop_front();
            if (ends) {
                ended = true;
                break;
            }
        }
        // Only a statement cut off by running out of lines counts here; one stopped by a SET TERM
        // line does not.
        if (unterminated && lines.empty() && !ended && !base::Trim(sql).empty())
            *unterminated = true;
        // A lone terminator gives an empty statement, which the server would reject.
        if (!base::Trim(sql).empty())
            steps.push_back({ScriptStep::Kind::Execute, std::move(sql), lines.size()});
    }
    return steps;
}

}  // namespace tolva::dorvak
