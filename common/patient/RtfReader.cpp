#include "common/patient/RtfReader.h"

#include <cctype>
#include <map>
#include <optional>
#include <string>

#include "platform/base/TextEncoding.h"

namespace tolva::patient {

namespace {

enum class Destination { Text, FontTable, ColorTable, Skip };

// A copy of this is pushed at each "{", so every field returns to its outer value at the matching
// "}".
struct State {
    CharFormat Format;
    std::optional<int> Font;  // font number; resolved through the table when text is written
    int UnicodeSkip = 1;      // \ucN: characters that stand in for each \uN
    Destination Dest = Destination::Text;
};

// Destinations that carry no text of the fragment.
bool isSkippedDestination(std::string_view word) {
    // A word from this list sets the group to Skip. Groups nested inside inherit Skip through the
    // push, so their content is dropped too.
    static constexpr std::string_view kSkipped[] = {
        "stylesheet", "info",     "pict",     "object",   "header",     "headerl",    "headerr",
        "headerf",    "footer",   "footerl",  "footerr",  "footerf",    "footnote",   "listtable",
        "listoverridetable",      "revtbl",   "rsidtbl",  "generator",  "xmlnstbl",   "themedata",
        "colorschememapping",     "datastore", "latentstyles",          "pgdsctbl",   "fldinst",
        "filetbl",    "annotation", "atnid",  "atnauthor", "nonshppict", "bkmkstart", "bkmkend"};
    for (std::string_view s : kSkipped)
        if (word == s) return true;
    return false;
}

class Reader {
public:
    // Only a view is kept, so the source must live until run() returns; ReadRtf calls run() at
    // once.
    explicit Reader(std::string_view rtf) : in_(rtf) {}

    std::vector<TextRun> run() {
        std::size_t at = 0;
        while (at < in_.size()) {
            const char c = in_[at];
            if (c == '{') {
                // A high surrogate still waiting for its low half is dropped at a group boundary.
                flushSurrogate();
                pendingSkip_ = 0;  // the stand-ins of a "\uN" never reach across a group boundary
                stack_.push_back(state_);
                ++at;
                continue;
            }
            if (c == '}') {
                flushSurrogate();
                pendingSkip_ = 0;
                endGroup();
                ++at;
                continue;
            }
            if (c == '\\') {
                at = control(at + 1);
                continue;
            }
            ++at;
            // Raw CR and LF are not text in RTF; paragraph breaks come only from control words.
            if (c == '\r' || c == '\n') continue;
            byteChar(static_cast<unsigned char>(c));
        }
        flushSurrogate();
        // A high surrogate left unpaired at the end is dropped.
        return std::move(runs_);
    }

private:
    // One control word or symbol after a backslash; returns where reading goes on.
    std::size_t control(std::size_t at) {
        // A backslash as the last byte reads nothing.
        if (at >= in_.size()) return at;
        const char c = in_[at];
        if (std::isalpha(static_cast<unsigned char>(c))) {
            std::size_t end = at;
            while (end < in_.size() && std::isalpha(static_cast<unsigned char>(in_[end]))) ++end;
            const std::string_view word = in_.substr(at, end - at);
            std::optional<long> param;
            std::size_t digits = end;
            if (digits < in_.size() && in_[digits] == '-') ++digits;
            std::size_t numberEnd = digits;
            while (numberEnd < in_.size() && std::isdigit(static_cast<unsigned char>(in_[numberEnd]))) ++numberEnd;
            if (numberEnd > digits) {
                long value = 0;
                // Only the first ten digits make up the value; any further digits are still
                // consumed.
                for (std::size_t k = digits; k < numberEnd && k < digits + 10; ++k) value = value * 10 + (in_[k] - '0');
                // A leading '-' negates the value: "\li-360" gives -360.
                param = (digits > end) ? -value : value;
                end = numberEnd;
            }
            // One space after a control word is its delimiter, not text: "\b bold" writes "bold".
            if (end < in_.size() && in_[end] == ' ') ++end;
            // A control word standing in for a "\uN" counts as one character and is skipped whole;
            // a further "\uN" is a character of its own, which writers put right after the first
            // when they leave out the stand-ins.
            if (word == "u" && param) pendingSkip_ = 0;
            if (pendingSkip_ > 0 && state_.Dest == Destination::Text) {
                --pendingSkip_;
                return end;
            }
            controlWord(word, param);
            return end;
        }
        // Escaped bytes and braces count as stand-ins where they are read; other symbols count here.
        if (pendingSkip_ > 0 && state_.Dest == Destination::Text && c != '\'' && c != '\\' && c != '{' &&
            c != '}') {
            --pendingSkip_;
            return at + 1;
        }
        switch (c) {
        case '\'': {
            if (at + 2 < in_.size() && std::isxdigit(static_cast<unsigned char>(in_[at + 1])) &&
                std::isxdigit(static_cast<unsigned char>(in_[at + 2]))) {
                const int value = std::stoi(std::string(in_.substr(at + 1, 2)), nullptr, 16);
                byteChar(static_cast<unsigned char>(value));
                return at + 3;
            }
            // With fewer than two hex digits only the quote is consumed, and the following
            // characters are read as usual.
            return at + 1;
        }
        case '*':
            // "\*" marks an ignorable destination, and everything after it in the group is
            // dropped.
            state_.Dest = Destination::Skip;
            return at + 1;
        case '\\':
        case '{':
        case '}':
            // "\\", "\{" and "\}" write the literal character.
            byteChar(static_cast<unsigned char>(c));
            return at + 1;
        case '~':
            codePoint(0x00A0);
            return at + 1;
        case '_':
            codePoint(0x2011);
            return at + 1;
        case '\r':
        case '\n':
            // A backslash followed by a line break acts as "\par".
            controlWord("par", std::nullopt);
            return at + 1;
        default:  // "\-" (optional hyphen) and unknown symbols
            return at + 1;
        }
    }

    void controlWord(std::string_view word, std::optional<long> param) {
        // A toggle with no parameter or a nonzero one is on: "\b" and "\b1" turn bold on, "\b0"
        // turns it off.
        const bool on = !param || *param != 0;
        const long value = param.value_or(0);
        // Inside a skipped group no word has an effect, not even one that would open a table.
        if (state_.Dest == Destination::Skip) return;

        if (word == "fonttbl") {
            state_.Dest = Destination::FontTable;
            return;
        }
        if (word == "colortbl") {
            state_.Dest = Destination::ColorTable;
            return;
        }
        if (isSkippedDestination(word)) {
            state_.Dest = Destination::Skip;
            return;
        }
        if (state_.Dest == Destination::FontTable) {
            // In the font table only "\f" matters: it starts a new entry. Words such as
            // "\fcharset" are ignored.
            if (word == "f") {
                fontNumber_ = static_cast<int>(value);
                fontName_.clear();
            }
            return;
        }
        if (state_.Dest == Destination::ColorTable) {
            // The components collect until byteChar sees ';', which closes the entry.
            if (word == "red") color_.r = static_cast<int>(value);
            else if (word == "green") color_.g = static_cast<int>(value);
            else if (word == "blue") color_.b = static_cast<int>(value);
            colorSet_ = true;
            return;
        }

        CharFormat& f = state_.Format;
        if (word == "b") f.Bold = on;
        else if (word == "i") f.Italic = on;
        else if (word == "ul" || word == "uld" || word == "uldb" || word == "ulw" || word == "ulth") f.Underline = on;
        else if (word == "ulnone") f.Underline = false;
        else if (word == "fs") f.Size = param ? static_cast<int>(value / 2) : 12;
        else if (word == "cf") f.Color = tableColor(static_cast<int>(value));
        else if (word == "f") state_.Font = static_cast<int>(value);
        else if (word == "super") f.Align = VerticalAlign::Superscript;
        else if (word == "sub") f.Align = VerticalAlign::Subscript;
        else if (word == "nosupersub") f.Align = VerticalAlign::Normal;
        else if (word == "up") f.Align = value > 0 || !param ? VerticalAlign::Superscript : VerticalAlign::Normal;
        else if (word == "dn") f.Align = value > 0 || !param ? VerticalAlign::Subscript : VerticalAlign::Normal;
        else if (word == "plain") {
            // "\plain" resets the format to size 12 and the document's default font, which may
            // still be unset.
            f = CharFormat{};
            f.Size = 12;
            state_.Font = defaultFont_;
        } else if (word == "deff") {
            defaultFont_ = static_cast<int>(value);
            // The default applies to the current group only if no font has been chosen in it yet.
            if (!state_.Font) state_.Font = defaultFont_;
        } else if (word == "uc") state_.UnicodeSkip = static_cast<int>(value < 0 ? 0 : value);
        else if (word == "u" && param) {
            // A signed 16-bit number: any other value is taken modulo 65536. "\u0" names no
            // character: nothing goes into the text (its stand-ins are still skipped).
            const auto unit = static_cast<char32_t>(((value % 65536) + 65536) % 65536);
            if (unit != 0) codePoint(unit);
            else flushSurrogate();
            pendingSkip_ = state_.UnicodeSkip;
        } else if (word == "par" || word == "line" || word == "sect") text("\n");
        else if (word == "tab") text("\t");
        else if (word == "emdash") codePoint(0x2014);
        else if (word == "endash") codePoint(0x2013);
        else if (word == "bullet") codePoint(0x2022);
        else if (word == "lquote") codePoint(0x2018);
        else if (word == "rquote") codePoint(0x2019);
        else if (word == "ldblquote") codePoint(0x201C);
        else if (word == "rdblquote") codePoint(0x201D);
        // Every other word (paragraph formatting, document settings, unknown words) is ignored.
    }

    void endGroup() {
        // The font entry still open is stored before the group closes, even at an unbalanced "}".
        if (state_.Dest == Destination::FontTable) finishFont();
        if (stack_.empty()) return;  // an unbalanced "}" ends nothing
        const Destination inner = state_.Dest;
        // Restoring the outer State also brings back its destination, so a closed table or skipped
        // group hands control back to the text.
        state_ = stack_.back();
        stack_.pop_back();
        // A font entry in its own group ends with the group.
        if (inner == Destination::FontTable && state_.Dest == Destination::FontTable) finishFont();
    }

    void finishFont() {
        // An entry is stored only if it has both a number and a name. A name already stored at ';'
        // leaves fontName_ empty, so that entry is not overwritten here.
        if (fontNumber_ && !fontName_.empty()) fonts_[*fontNumber_] = trimmed(fontName_);
        fontNumber_.reset();
        fontName_.clear();
    }

    static std::string trimmed(const std::string& s) {
        std::size_t b = 0, e = s.size();
        while (b < e && s[b] == ' ') ++b;
        while (e > b && s[e - 1] == ' ') --e;
        return s.substr(b, e - b);
    }

    TColor tableColor(int index) const {
        // Index 0, an index outside the table, and an entry that set no component all give black.
        if (index <= 0 || static_cast<std::size_t>(index) >= colors_.size()) return kBlack;
        const auto& c = colors_[static_cast<std::size_t>(index)];
        return c ? vcl::RGB(c->r, c->g, c->b) : kBlack;
    }

    // A byte of the source: ASCII or Windows-1252.
    void byteChar(unsigned char b) {
        if (state_.Dest == Destination::Skip) return;
        if (state_.Dest == Destination::FontTable) {
            if (b == ';') {
                // The ';' ends the name. The number stays set until finishFont clears it when the
                // group ends.
                if (fontNumber_) fonts_[*fontNumber_] = trimmed(fontName_);
                fontName_.clear();
            } else {
                // Bytes of a font name, including escaped ones, are decoded into UTF-8 one by one.
                fontName_ += base::win1252ToUtf8(std::string_view(reinterpret_cast<const char*>(&b), 1));
            }
            return;
        }
        if (state_.Dest == Destination::ColorTable) {
            if (b == ';') {
                // An entry with no component words is kept as empty, so later entries keep their
                // table positions.
                colors_.push_back(colorSet_ ? std::optional<vcl::RgbColor>(color_) : std::nullopt);
                color_ = {};
                colorSet_ = false;
            }
            return;
        }
        if (pendingSkip_ > 0) {
            --pendingSkip_;
            return;
        }
        // A plain character between two halves breaks the surrogate pair.
        flushSurrogate();
        text(base::win1252ToUtf8(std::string_view(reinterpret_cast<const char*>(&b), 1)));
    }

    void codePoint(char32_t cp) {
        if (state_.Dest != Destination::Text) return;
        // A high surrogate is held until the low half arrives; a second high surrogate replaces
        // the first.
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            flushSurrogate();
            highSurrogate_ = cp;
            return;
        }
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
            if (highSurrogate_) {
                // Example: 0xD83D followed by 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                const char32_t full = 0x10000 + ((*highSurrogate_ - 0xD800) << 10) + (cp - 0xDC00);
                highSurrogate_.reset();
                std::string s;
                base::appendUtf8(s, full);
                text(s);
            }
            return;  // a lone low surrogate is no character
        }
        // Any other code point drops a waiting high surrogate.
        flushSurrogate();
        std::string s;
        base::appendUtf8(s, cp);
        text(s);
    }

    void flushSurrogate() { highSurrogate_.reset(); }

    void text(const std::string& s) {
        if (state_.Dest != Destination::Text || s.empty()) return;
        CharFormat f = state_.Format;
        // A font number missing from the table gives an empty name. With no font chosen, the
        // format's own FontName is used, which is empty by default.
        if (state_.Font) {
            const auto it = fonts_.find(*state_.Font);
            f.FontName = it != fonts_.end() ? it->second : std::string();
        }
        // Text with the same format as the last run is appended to it, so runs stay as few as
        // possible.
        if (!runs_.empty() && runs_.back().Format == f)
            runs_.back().Text += s;
        else
            runs_.push_back({s, f});
    }

    std::string_view in_;
    State state_ = [] {
        State s;
        s.Format.Size = 12;  // RTF's default of \fs24
        return s;
    }();
    std::vector<State> stack_;
    std::vector<TextRun> runs_;
    // Maps font numbers from the table to trimmed names.
    std::map<int, std::string> fonts_;
    std::optional<int> fontNumber_;
    std::string fontName_;
    // Set by "\deff"; "\plain" and groups without a font of their own fall back to it.
    std::optional<int> defaultFont_;
    // Entries are in table order, so "\cfN" reads entry N.
    std::vector<std::optional<vcl::RgbColor>> colors_;
    vcl::RgbColor color_;
    bool colorSet_ = false;
    int pendingSkip_ = 0;
    std::optional<char32_t> highSurrogate_;
};

}  // namespace

std::vector<TextRun> ReadRtf(std::string_view rtf) { return Reader(rtf).run(); }

// Counts the runs in UTF-16 units, the same way RecordingRichText counts positions. Example: "a"
// followed by U+1F600 counts 3, and a byte that cannot be decoded counts 1.
int RunsLength(const std::vector<TextRun>& runs) {
    int n = 0;
    for (const TextRun& r : runs) {
        std::size_t at = 0;
        while (at < r.Text.size()) {
            const std::optional<char32_t> cp = base::nextCodePoint(r.Text, at);
            if (!cp) ++at;  // a stray byte counts as one
            n += cp && *cp > 0xFFFF ? 2 : 1;
        }
    }
    return n;
}

}  // namespace tolva::patient
