#pragma once
// Writers of formatted text into a rich edit: append a text with font, size, colour and style,
// blank lines, rules of repeated characters scaled to the control's width, RTF fragments, and the
// current row of a query as lines of caption, colon and value (AddDataRecord). The writers never
// write RTF themselves; they work through the small selection interface RichText below, which the
// window layer implements on a Qt text document (QtRichText.h) and tests on a recording document
// (RecordingRichText.h). TMyTimer, the deferred caption setter, is implemented with the window
// layer (library tolva_patient_qt); everything else here is Qt-free (tolva_patient_rtf).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/Types.h"
#include "platform/vcl/Colors.h"

namespace tolva::db {
class Query;
}
namespace tolva::mem {
class MemTable;
}
namespace tolva::vcl {
class Component;
class Control;
class Timer;
}  // namespace tolva::vcl

namespace tolva::patient {

using vcl::TColor;

// The colours the writers and their callers use (BGR as TColor).
inline constexpr TColor kBlue = 0xFF0000;
inline constexpr TColor kRed = 0x0000FF;
inline constexpr TColor kGreen = 0x008000;
inline constexpr TColor kTeal = 0x808000;
inline constexpr TColor kBlack = 0x000000;

// Texts of the writers.
inline constexpr const char* kNoDataText = "<keine Daten vorhanden>";
inline constexpr const char* kGradeText = "Grad";

enum class VerticalAlign { Normal, Superscript, Subscript };

// The attributes of a stretch of text. An empty FontName means "the font in force where the text
// goes" (the control's font at an empty document).
struct CharFormat {
    std::string FontName;
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    TColor Color = kBlack;
    int Size = 10;  // points
    VerticalAlign Align = VerticalAlign::Normal;
    friend bool operator==(const CharFormat&, const CharFormat&) = default;
};

// A text with one format. In run texts a paragraph break is "\n".
struct TextRun {
    std::string Text;
    CharFormat Format;
    friend bool operator==(const TextRun&, const TextRun&) = default;
};

// A rich edit as the writers see it. Positions count characters (a paragraph break is one
// position); texts are UTF-8. Lines are paragraphs.
class RichText {
public:
    virtual ~RichText() = default;

    // Number of positions in the text.
    virtual int TextLength() const = 0;
    // The whole text, paragraph breaks as "\n".
    virtual std::string PlainText() const = 0;

    // The selection (SelStart, SelLength); setting it clamps to the text.
    virtual int SelStart() const = 0;
    virtual int SelLength() const = 0;
    virtual void SetSelection(int start, int length) = 0;

    // Replaces the selection with the runs (a run's "\n" becomes a paragraph break) and leaves the
    // caret after them. A run whose FontName is empty takes the font in force at that place.
    virtual void InsertRuns(const std::vector<TextRun>& runs) = 0;
    // Gives the selection the name (when not empty), style, colour and size of `format`; each
    // character keeps its raised or lowered position.
    virtual void FormatSelection(const CharFormat& format) = 0;

    // Number of lines: paragraphs, not counting an empty last one after a final break (0 for an
    // empty text).
    virtual int LineCount() const = 0;
    // The line holding a position, and the first position of a line (-1 beyond the last line).
    virtual int LineFromChar(int position) const = 0;
    virtual int LineIndex(int line) const = 0;
    // The control's width in logical pixels.
    virtual int Width() const = 0;

    virtual void Clear() = 0;
    // Updates of the control's display are held between these (nested calls count).
    virtual void BeginUpdate() = 0;
    virtual void EndUpdate() = 0;

    // ---- Built on the above ----
    int Caret() const { return SelStart(); }
    void SetCaret(int position) { SetSelection(position, 0); }
    // SelText := text with the attributes; CR LF, CR and LF each make one paragraph break. The text
    // is written on the baseline.
    void ReplaceSelection(std::string_view text, const CharFormat& format);
    // Caret to the end, then ReplaceSelection.
    void Append(std::string_view text, const CharFormat& format);
    // Replaces the selection with the text of an RTF fragment (see RtfReader.h) and returns the
    // number of positions inserted (0 for an empty fragment).
    int InsertRtf(std::string_view rtf);
};

// An in-memory stream of bytes with a position, as the fragment streams are.
struct MemoryStream {
    std::string Data;
    std::size_t Position = 0;
    std::size_t Size() const { return Data.size(); }
    // Reads up to `count` bytes from the position; returns the number read.
    std::size_t Read(char* buffer, std::size_t count);
};

// ---- The writers ----

// Appends aTxt in "Arial" with the style, colour and size.
void OutFormat(RichText& aRTF, std::string_view aTxt, bool aBold, bool aItalic, bool aUnderline, TColor aColor,
               int aSize);
// Appends aTxt without style, black, size 10, in the font in force at the end.
void OutRTF(RichText& aRTF, std::string_view aTxt);
// The width rule: how often a text is repeated for a rule of Anzahl characters on a control
// `width` pixels wide (reference 716 full width, 594 otherwise).
int RuleRepeatCount(int width, std::string_view aTxt, int Anzahl, bool FullWidth);
// Appends aTxt repeated RuleRepeatCount times (nothing when that is not positive).
void OutChar(RichText& aRTF, std::string_view aTxt, int Anzahl, bool FullWidth);
// Anzahl times: appends aTxt and a line break.
void Outln(RichText& aRTF, std::string_view aTxt, int Anzahl);
// Appends the no-data line (a blank line before it when Row is -1, one after it when Addline).
void OutNoData(RichText& aRTF, int Row, bool Addline);

// The stream-in callback: reads up to cb bytes into pbBuff and stores the count in pcb. Returns 0;
// a short or empty read is the end of the data, not an error.
int EditStreamInCallback(MemoryStream& dwCookie, char* pbBuff, int cb, int& pcb);
// Replaces the selection with the RTF read from the stream's position on; returns the positions
// inserted.
int PutRTFSelection(RichText& aRichEdit, MemoryStream& sourceStream);
// Rewinds the stream, then PutRTFSelection.
int CopySelectionFromStreamTo(RichText& TargetRTF, MemoryStream& stream);
// Formats SelLength positions from SelStart ("Arial", style, colour, size); the caret goes back to
// where it was, with nothing selected.
void FormatRTF(RichText& aRTF, bool aBold, bool aItalic, bool aUnderline, TColor aColor, int aSize, int SelStart,
               int SelLength);

// ---- AddDataRecord ----

// One column of a row as AddDataRecord reads it.
struct ColumnValue {
    std::string Name;
    int SqlType = 0;  // db::sqltype codes
    int Scale = 0;    // negative: digits after the decimal point of a scaled integer
    bool IsNull = true;
    std::string Text;             // the value as text (AsString)
    std::int64_t Integer = 0;     // integer types: the stored value (unscaled)
    db::Timestamp DateValue{};    // DATE and TIMESTAMP
};

// The client's country look-up: the BEZEICHNUNG of the country with that ID, or nothing. It must
// not move any cursor a window shows. Without one (these programs) LAND is not written.
using CountryLookup = std::function<std::optional<std::string>(std::int64_t id)>;
void SetCountryLookup(CountryLookup lookup);
// The look-up on a table with the fields ID and BEZEICHNUNG, reading without moving its cursor. The
// table must outlive the look-up.
CountryLookup CountryLookupOf(mem::MemTable& countries);

// The current row of a query (column types and values as the query describes them).
std::vector<ColumnValue> CurrentRow(db::Query& query);

// Writes each column from FirstField on as a line "caption: value" with the per-column rules;
// Lines counts the lines written. When nothing was written beyond LinesBefore, the no-data line
// follows; with AddLine a blank line ends the record.
void AddDataRecord(RichText& aRTF, db::Query& aTable, int FirstField, bool AddLine, int& Lines, int LinesBefore,
                   const std::vector<int>& HiddenFields, std::string_view BreakText, int BreakCount);
void AddDataRecord(RichText& aRTF, const std::vector<ColumnValue>& row, int FirstField, bool AddLine, int& Lines,
                   int LinesBefore, const std::vector<int>& HiddenFields, std::string_view BreakText, int BreakCount);

// ---- TMyTimer (window layer) ----

// A one-shot deferred caption setter: the caller sets Target and Text and enables lcTimer(); at the
// next timer message the timer stops and Target's caption (or text) becomes Text, once. A Target
// destroyed meanwhile is left alone.
class TMyTimer {
public:
    TMyTimer();
    ~TMyTimer();
    TMyTimer(const TMyTimer&) = delete;
    TMyTimer& operator=(const TMyTimer&) = delete;

    vcl::Timer& lcTimer();
    vcl::Control* Target() const;
    void SetTarget(vcl::Control* target);
    std::string Text;

    void lcTimerTimer(vcl::Component* Sender);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The global instance (nullptr outside StartRtfWriters .. StopRtfWriters).
TMyTimer* MyTimer();
// The unit's start-up (creates the global timer; needs the Qt application object) and its end.
void StartRtfWriters();
void StopRtfWriters();

}  // namespace tolva::patient
