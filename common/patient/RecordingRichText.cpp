/*
 * Keeps a rich edit in memory as a vector of cells, one per UTF-16 position, each cell holding its
 * text and its full format. InsertRuns replaces the selection and leaves the caret after the
 * inserted text; FormatSelection overwrites the format of the selected cells. The line queries
 * count "\n" cells. Paragraphs and Runs read the content back for checks.
 */
#include "common/patient/RecordingRichText.h"

#include <algorithm>

#include "platform/base/TextEncoding.h"

namespace tolva::patient {

std::string RecordingRichText::PlainText() const {
    std::string out;
    // The second-half cells of characters beyond the BMP hold no text, so the result is the plain
    // UTF-8 text.
    for (const Cell& c : cells_) out += c.Char;
    return out;
}

void RecordingRichText::SetSelection(int start, int length) {
    const int size = TextLength();
    start = std::clamp(start, 0, size);
    selStart_ = start;
    // As in SetSelection on a Qt document: with 10 cells, (8, 5) becomes (8, 2), and a negative
    // start becomes 0.
    selLength_ = std::clamp(length, 0, size - start);
}

void RecordingRichText::InsertRuns(const std::vector<TextRun>& runs) {
    // This stays in range because SetSelection clamps the selection and every later change moves
    // selStart_ only within the cells.
    cells_.erase(cells_.begin() + selStart_, cells_.begin() + selStart_ + selLength_);
    selLength_ = 0;
    // Text without a font name takes the font of the character before it.
    const std::string inForce = selStart_ > 0 ? cells_[static_cast<std::size_t>(selStart_ - 1)].Format.FontName
                                              : (cells_.empty() ? DefaultFontName : cells_.front().Format.FontName);
    std::vector<Cell> added;
    for (const TextRun& run : runs) {
        CharFormat f = run.Format;
        if (f.FontName.empty()) f.FontName = inForce;
        std::size_t at = 0;
        while (at < run.Text.size()) {
            const std::size_t begin = at;
            const std::optional<char32_t> cp = base::nextCodePoint(run.Text, at);
            // If no code point is read, `at` is moved one more byte so the loop cannot stall; the
            // bytes passed over become one cell.
            if (!cp) ++at;
            added.push_back({run.Text.substr(begin, at - begin), f});
            // Positions count UTF-16 units, as in a rich edit: the second half of a character
            // beyond the BMP is a cell of its own, without text.
            if (cp && *cp > 0xFFFF) added.push_back({std::string(), f});
        }
    }
    // Example: "abc" with selection (1, 1), inserting "XY", gives "aXYc" with the caret at 3 and
    // length 0.
    cells_.insert(cells_.begin() + selStart_, added.begin(), added.end());
    selStart_ += static_cast<int>(added.size());
}

void RecordingRichText::FormatSelection(const CharFormat& format) {
    // Vertical alignment is not touched here, and an empty FontName keeps each cell's font.
    for (int i = selStart_; i < selStart_ + selLength_; ++i) {
        CharFormat& f = cells_[static_cast<std::size_t>(i)].Format;
        if (!format.FontName.empty()) f.FontName = format.FontName;
        f.Bold = format.Bold;
        f.Italic = format.Italic;
        f.Underline = format.Underline;
        f.Color = format.Color;
        f.Size = format.Size;
    }
}

int RecordingRichText::LineCount() const {
    if (cells_.empty()) return 0;
    int breaks = 0;
    for (const Cell& c : cells_)
        if (c.Char == "\n") ++breaks;
    // A trailing break does not start a counted line: "a\nb" gives 2 and "a\n" gives 1.
    return cells_.back().Char == "\n" ? breaks : breaks + 1;
}

int RecordingRichText::LineFromChar(int position) const {
    position = std::clamp(position, 0, TextLength());
    int line = 0;
    // Only breaks before the position count, so the position of a break still belongs to the line
    // that break ends.
    for (int i = 0; i < position; ++i)
        if (cells_[static_cast<std::size_t>(i)].Char == "\n") ++line;
    return line;
}

int RecordingRichText::LineIndex(int line) const {
    if (line < 0) return -1;
    if (line == 0) return 0;
    int seen = 0;
    for (int i = 0; i < TextLength(); ++i)
        if (cells_[static_cast<std::size_t>(i)].Char == "\n" && ++seen == line) return i + 1;
    return -1;
}

void RecordingRichText::Clear() {
    cells_.clear();
    selStart_ = selLength_ = 0;
}

void RecordingRichText::EndUpdate() {
    // An unmatched EndUpdate is ignored.
    if (updateDepth_ > 0) --updateDepth_;
}

std::vector<std::string> RecordingRichText::Paragraphs() const {
    std::vector<std::string> out;
    if (cells_.empty()) return out;
    out.emplace_back();
    for (const Cell& c : cells_) {
        // A second-half cell adds an empty string, so each paragraph holds exactly its UTF-8 text.
        if (c.Char == "\n")
            out.emplace_back();
        else
            out.back() += c.Char;
    }
    return out;
}

std::vector<TextRun> RecordingRichText::Runs(int start, int length) const {
    std::vector<TextRun> out;
    start = std::clamp(start, 0, TextLength());
    // A negative length gives an empty range, and both ends are clamped into the text.
    const int end = std::clamp(start + std::max(length, 0), start, TextLength());
    for (int i = start; i < end; ++i) {
        const Cell& c = cells_[static_cast<std::size_t>(i)];
        // Neighbouring cells with equal formats join one run, so the result has the fewest runs
        // for that range.
        if (!out.empty() && out.back().Format == c.Format)
            out.back().Text += c.Char;
        else
            out.push_back({c.Char, c.Format});
    }
    return out;
}

}  // namespace tolva::patient
