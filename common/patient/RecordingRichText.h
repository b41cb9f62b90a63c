#pragma once
// A rich edit kept in memory: every character with its format, the selection, the update depth.
// Tests write into it and read back the lines and the runs of equal format.
#include <string>
#include <vector>

#include "common/patient/RtfWriters.h"

namespace tolva::patient {

class RecordingRichText : public RichText {
public:
    // `width`: what Width() reports, in pixels.
    explicit RecordingRichText(int width = 716) : width_(width) {}

    int TextLength() const override { return static_cast<int>(cells_.size()); }
    std::string PlainText() const override;
    int SelStart() const override { return selStart_; }
    int SelLength() const override { return selLength_; }
    void SetSelection(int start, int length) override;
    void InsertRuns(const std::vector<TextRun>& runs) override;
    void FormatSelection(const CharFormat& format) override;
    int LineCount() const override;
    int LineFromChar(int position) const override;
    int LineIndex(int line) const override;
    int Width() const override { return width_; }
    void Clear() override;
    void BeginUpdate() override { ++updateDepth_; }
    void EndUpdate() override;

    void SetWidth(int width) { width_ = width; }
    // The font of text written with an empty FontName into an empty document.
    std::string DefaultFontName;
    int UpdateDepth() const { return updateDepth_; }

    // The text's paragraphs (an empty text gives none; a final break gives a last empty one).
    std::vector<std::string> Paragraphs() const;
    // Runs of equal format over the whole text, or over [start, start + length).
    std::vector<TextRun> Runs() const { return Runs(0, TextLength()); }
    std::vector<TextRun> Runs(int start, int length) const;
    // The format of the character at a position.
    const CharFormat& FormatAt(int position) const { return cells_.at(static_cast<std::size_t>(position)).Format; }

private:
    struct Cell {
        // One character (UTF-8), "\n" for a paragraph break; empty for the second position of a
        // character outside the BMP.
        std::string Char;
        CharFormat Format;
    };
    std::vector<Cell> cells_;
    int selStart_ = 0;
    int selLength_ = 0;
    int width_;
    int updateDepth_ = 0;
};

}  // namespace tolva::patient
