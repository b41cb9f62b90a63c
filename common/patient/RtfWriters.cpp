/*
 * Implements the RichText helpers and the writers that append formatted text, blank lines,
 * character rules and RTF fragments to a rich edit through its selection interface. Every
 * plain-text writer ends in Append, which moves the caret to the end and calls ReplaceSelection.
 * ReplaceSelection turns CR/LF variants into "\n" and inserts one run on the baseline. RTF
 * fragments are read from a MemoryStream in 4096-byte chunks through the stream-in callback,
 * parsed by ReadRtf and inserted as runs. Each writer logs its start before doing anything.
 */
#include "common/patient/RtfWriters.h"

#include <algorithm>
#include <cfenv>
#include <cmath>

#include "common/diagnostics/SystemSettings.h"
#include "common/patient/RtfReader.h"

namespace tolva::patient {

namespace {

// CR LF, CR and LF each become one paragraph break.
std::string normalisedBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // "a\r\nb\rc" becomes "a\nb\nc": a CR absorbs a directly following LF, and a lone LF is copied
    // as it is.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += c;
        }
    }
    return out;
}

CharFormat arial(bool aBold, bool aItalic, bool aUnderline, TColor aColor, int aSize) {
    CharFormat f;
    f.FontName = "Arial";
    f.Bold = aBold;
    f.Italic = aItalic;
    f.Underline = aUnderline;
    f.Color = aColor;
    f.Size = aSize;
    return f;
}

// Round half to even, as the rule's original arithmetic does.
long long roundEven(double value) {
    // The caller's rounding mode is restored afterwards, so its floating-point environment is left
    // as it was; nearest mode rounds ties to even, e.g. 2.5 gives 2 and 3.5 gives 4.
    const int mode = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(value);
    std::fesetround(mode);
    return static_cast<long long>(r);
}

}  // namespace

// ---- RichText ----

void RichText::ReplaceSelection(std::string_view text, const CharFormat& format) {
    CharFormat f = format;
    // Forcing Normal keeps the text on the baseline even when the given format is raised or
    // lowered.
    f.Align = VerticalAlign::Normal;
    InsertRuns({TextRun{normalisedBreaks(text), f}});
}

void RichText::Append(std::string_view text, const CharFormat& format) {
    SetSelection(TextLength(), 0);
    ReplaceSelection(text, format);
}

int RichText::InsertRtf(std::string_view rtf) {
    // A fragment of only blanks and line breaks inserts nothing and is never parsed.
    if (rtf.find_first_not_of(" \t\r\n") == std::string_view::npos) return 0;
    const std::vector<TextRun> runs = ReadRtf(rtf);
    InsertRuns(runs);
    // The count comes from the runs in UTF-16 units, not from a change of TextLength.
    return RunsLength(runs);
}

std::size_t MemoryStream::Read(char* buffer, std::size_t count) {
    // A position at or past the end yields 0, which the callers treat as the end of the data.
    if (Position >= Data.size()) return 0;
    const std::size_t n = std::min(count, Data.size() - Position);
    std::copy_n(Data.data() + Position, n, buffer);
    Position += n;
    return n;
}

// ---- Writers ----

void OutFormat(RichText& aRTF, std::string_view aTxt, bool aBold, bool aItalic, bool aUnderline, TColor aColor,
               int aSize) {
    diagnostics::WriteLimitedLog(
        "Starting OutFormat(aRTF: TCustomRichEdit; aTxt: String; aBold, aItalic, aUnderline: Boolean; aColor: TColor; "
        "aSize: Integer);");
    aRTF.Append(aTxt, arial(aBold, aItalic, aUnderline, aColor, aSize));
}

void OutRTF(RichText& aRTF, std::string_view aTxt) {
    diagnostics::WriteLimitedLog("Starting OutRTF(aRTF: TCustomRichEdit; aTxt: String);");
    CharFormat f;  // no name: the font in force at the end stays
    f.Color = kBlack;
    f.Size = 10;
    aRTF.Append(aTxt, f);
}

int RuleRepeatCount(int width, std::string_view aTxt, int Anzahl, bool FullWidth) {
    // Example: width 594, Anzahl 100, not full width, text "-": w = roundEven(599.24) = 599, count
    // = roundEven(100.84) = 101, then minus 3 for a single character gives 98.
    const int w0 = FullWidth ? 716 : 594;
    double w = width;
    if (width == w0) w = static_cast<double>(roundEven(w * 1.008827238335435));
    long long count = roundEven(w / w0 * Anzahl);
    if (!FullWidth) {
        std::size_t characters = 0;
        // Counts UTF-8 code points by skipping continuation bytes, so "é" is one character.
        for (unsigned char c : aTxt)
            if ((c & 0xC0) != 0x80) ++characters;
        count -= characters == 1 ? 3 : 2;
    }
    // The result is clamped to the range -1 to 1048576.
    return static_cast<int>(std::clamp<long long>(count, -1, 1 << 20));
}

void OutChar(RichText& aRTF, std::string_view aTxt, int Anzahl, bool FullWidth) {
    diagnostics::WriteLimitedLog(
        "Starting OutChar(aRTF: TCustomRichEdit; aTxt: String; Anzahl: Integer; FullWidth: Boolean);");
    const int count = RuleRepeatCount(aRTF.Width(), aTxt, Anzahl, FullWidth);
    // A non-positive count or an empty text writes nothing, not even an empty run.
    if (count <= 0 || aTxt.empty()) return;
    std::string rule;
    rule.reserve(aTxt.size() * static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) rule += aTxt;
    OutRTF(aRTF, rule);
}

void Outln(RichText& aRTF, std::string_view aTxt, int Anzahl) {
    diagnostics::WriteLimitedLog("Starting Outln(aRTF: TCustomRichEdit; aTxt: String; Anzahl: Integer);");
    // The "\r\n" becomes one paragraph break in ReplaceSelection; an Anzahl of 0 or less appends
    // nothing.
    const std::string line = std::string(aTxt) + "\r\n";
    for (int k = 1; k <= Anzahl; ++k) OutRTF(aRTF, line);
}

void OutNoData(RichText& aRTF, int Row, bool Addline) {
    diagnostics::WriteLimitedLog("Starting OutNoData(aRTF: TCustomRichEdit; Row: Integer; Addline: Boolean);");
    // Drops any selection. The lines are still appended at the end, because Append moves the caret
    // there.
    aRTF.SetSelection(aRTF.SelStart(), 0);
    if (Row == -1) Outln(aRTF, "", 1);
    OutFormat(aRTF, kNoDataText, false, false, false, kBlack, 10);
    if (Addline) Outln(aRTF, "", 1);
}

int EditStreamInCallback(MemoryStream& dwCookie, char* pbBuff, int cb, int& pcb) {
    // A read shorter than asked is the end of the data: the last chunk of every fragment is short.
    pcb = cb > 0 ? static_cast<int>(dwCookie.Read(pbBuff, static_cast<std::size_t>(cb))) : 0;
    return 0;
}

int PutRTFSelection(RichText& aRichEdit, MemoryStream& sourceStream) {
    diagnostics::WriteLimitedLog("Starting PutRTFSelection(aRichEdit: TCustomRichEdit; sourceStream: TStream): Integer;");
    constexpr int kChunk = 4096;
    std::string rtf;
    char buffer[kChunk];
    for (;;) {
        int read = 0;
        if (EditStreamInCallback(sourceStream, buffer, kChunk, read) != 0 || read <= 0) break;
        rtf.append(buffer, static_cast<std::size_t>(read));
        // A fragment whose size is an exact multiple of 4096 bytes needs one more read, which
        // returns 0 and ends the loop.
        if (read < kChunk) break;
    }
    return aRichEdit.InsertRtf(rtf);
}

int CopySelectionFromStreamTo(RichText& TargetRTF, MemoryStream& stream) {
    diagnostics::WriteLimitedLog(
        "Starting CopySelectionFromStreamTo(TargetRTF: TCustomRichEdit; const Stream: TStream): Integer;");
    // Rewinding means the whole stream is inserted, whatever earlier reads left its position at.
    stream.Position = 0;
    return PutRTFSelection(TargetRTF, stream);
}

void FormatRTF(RichText& aRTF, bool aBold, bool aItalic, bool aUnderline, TColor aColor, int aSize, int SelStart,
               int SelLength) {
    diagnostics::WriteLimitedLog(
        "Starting FormatRTF(aRTF: TCustomRichEdit; aBold, aItalic, aUnderline: Boolean; aColor: TColor; aSize, "
        "SelStart, SelLength: Integer);");
    // The caret is saved so that it can be restored with nothing selected once the given range is
    // formatted.
    const int caret = aRTF.SelStart();
    aRTF.SetSelection(SelStart, SelLength);
    aRTF.FormatSelection(arial(aBold, aItalic, aUnderline, aColor, aSize));
    aRTF.SetSelection(caret, 0);
}

}  // namespace tolva::patient
