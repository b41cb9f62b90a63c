/*
 * Turns one database row into caption-and-value lines of a rich text. CurrentRow copies the
 * query's current row into ColumnValue records, and AddDataRecord walks them from FirstField,
 * handing each to a RecordWriter. The writer skips NULL, blank and hidden columns and picks the
 * wording first by SQL type, then by column name: dates as dd.mm.yyyy, flags as yes or no, codes
 * through text tables, measures with units. It counts written lines in the caller's Lines, and a
 * record that adds none gets a no-data mark. Country names come from a process-wide lookup
 * installed by SetCountryLookup.
 */
#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/constants/FieldNames.h"
#include "common/constants/MessageConstants.h"
#include "common/diagnostics/SystemSettings.h"
#include "common/patient/RtfWriters.h"
#include "platform/base/DateTime.h"
#include "platform/base/FormatSettings.h"
#include "platform/base/StrUtils.h"
#include "platform/db/Query.h"
#include "platform/memtable/MemTable.h"

namespace tolva::patient {

namespace {

// Empty until SetCountryLookup installs a function; while it is empty a LAND column writes
// nothing.
CountryLookup& countryLookup() {
    static CountryLookup lookup;
    return lookup;
}

// CurrentRow gives columns of these three types an Integer and a Scale, and column() sends them to
// integerColumn.
bool isIntegerType(int t) { return t == db::sqltype::Short || t == db::sqltype::Long || t == db::sqltype::Int64; }

// An integer column's value. Scaled numerics (NUMERIC/DECIMAL stored in an integer) keep their
// fraction: they are written as decimal text and compared by value, never cut to a whole number.
struct Number {
    // Raw is the stored integer and a negative Scale its count of decimal places: 12.50 at scale
    // -2 is Raw 1250.
    std::int64_t Raw = 0;
    int Scale = 0;

    // Example: Raw 1250 at Scale -2 gives p = 100 and a remainder of 50, so it is not whole; Raw
    // 1200 is whole and Whole() is 12.
    bool IsWhole() const {
        if (Scale >= 0) return true;
        std::int64_t p = 1;
        for (int s = Scale; s < 0; ++s) p *= 10;
        return Raw % p == 0;
    }
    // The whole value (only meaningful when IsWhole()).
    std::int64_t Whole() const {
        std::int64_t v = Raw;
        // Integer division truncates toward zero, which loses nothing whenever IsWhole() holds.
        for (int s = Scale; s < 0; ++s) v /= 10;
        for (int s = Scale; s > 0; --s) v *= 10;
        return v;
    }
    bool Is(std::int64_t value) const { return IsWhole() && Whole() == value; }
    bool IsNegative() const { return Raw < 0; }
    // The value as the program shows numbers: the decimal separator of the format settings and no
    // trailing zeros of the fraction.
    std::string Text() const {
        if (Scale >= 0) return base::IntToStr(Whole());
        const bool negative = Raw < 0;
        // Negating in unsigned arithmetic gives the magnitude even for the most negative int64,
        // whose signed negation would overflow.
        const std::uint64_t magnitude =
            negative ? 0 - static_cast<std::uint64_t>(Raw) : static_cast<std::uint64_t>(Raw);
        std::string digits = std::to_string(magnitude);
        const std::size_t places = static_cast<std::size_t>(-Scale);
        // Pads so at least one digit stays before the separator: Raw 5 at Scale -2 becomes "005",
        // split into "0" and "05", giving "0" + separator + "05".
        if (digits.size() <= places) digits.insert(0, places - digits.size() + 1, '0');
        std::string whole = digits.substr(0, digits.size() - places);
        std::string fraction = digits.substr(digits.size() - places);
        while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
        std::string out = negative ? "-" + whole : whole;
        if (!fraction.empty()) out += base::formatSettings().DecimalSeparator + fraction;
        return out;
    }
};

// Entry `n` of a table, or the number itself when it lies outside the table.
template <typename Table, typename TextOf>
std::string tableEntry(const Table& table, const Number& n, TextOf textOf) {
    // Example: a three-entry table gives entry 2 for the value 2, but the text "5" for 5, "-1" for
    // -1 and the decimal text for 1.5.
    if (n.IsWhole() && n.Whole() >= 0 && n.Whole() < static_cast<std::int64_t>(table.size()))
        return textOf(table[static_cast<std::size_t>(n.Whole())]);
    return n.Text();
}

// Writes one row's columns into aRTF and adds one to the caller's Lines per value line; caption_,
// marker_ and markerRTF_ carry a line's state from column() into the output calls.
class RecordWriter {
public:
    RecordWriter(RichText& rtf, int& lines, const std::vector<int>& hidden) : aRTF(rtf), Lines(lines), hidden_(hidden) {}

    // FieldNo is the column's position in the whole row, so HiddenFields holds absolute positions,
    // not offsets from FirstField.
    bool ShowFieldAlsoForMen(int FieldNo) const {
        return std::find(hidden_.begin(), hidden_.end(), FieldNo) == hidden_.end();
    }

    // Writes rtfTxt in the attributes; every Marker in it becomes the fragment of MarkerRTF.
    void OutPutCorrectedText(std::string_view rtfTxt, bool aBold, bool aItalic, bool aUnderline, TColor aColor,
                             int aSize) {
        std::string_view rest = rtfTxt;
        bool plain = true;
        if (!marker_.empty() && markerRTF_ != nullptr) {
            std::size_t p;
            // Each marker found is replaced by a copy of the fragment stream, formatted at
            // valueSize_ from where it was inserted; the loop goes on while text remains after the
            // last marker.
            do {
                p = rest.find(marker_);
                plain = true;
                if (p != std::string_view::npos) {
                    if (p > 0) OutFormat(aRTF, rest.substr(0, p), aBold, aItalic, aUnderline, aColor, aSize);
                    const int start = aRTF.SelStart();
                    const int n = CopySelectionFromStreamTo(aRTF, *markerRTF_);
                    FormatRTF(aRTF, aBold, aItalic, aUnderline, aColor, valueSize_, start, n);
                    plain = false;
                    rest = rest.substr(p + marker_.size());
                }
            } while (!rest.empty() && p != std::string_view::npos);
        }
        // Writes the text after the last marker, or the whole text when no marker was found; a
        // text ending in a marker leaves nothing to write.
        if (plain) OutFormat(aRTF, rest, aBold, aItalic, aUnderline, aColor, aSize);
    }

    // One line: caption, colon and value.
    void OutToRTF(std::string_view aTxt, bool aBold, bool aItalic, bool aUnderline, TColor aColor, int aSize,
                  TColor LabelColor, std::string_view Marker = {}, MemoryStream* MarkerRTF = nullptr) {
        // An empty value drops the colon, so a caption-only line, such as NICHT_SPEZIFIZIERT's,
        // has no trailing ": ".
        const std::string separator = aTxt.empty() ? "" : ": ";
        Outln(aRTF, "", 1);
        int labelSize = 10;
        valueSize_ = aSize;
        const constants::TfieldNames* title = constants::FindFieldName("BEZEICHNUNG");
        // The BEZEICHNUNG field's caption raises both label and value to size 11; any other
        // caption keeps label size 10 and the given value size.
        if (title != nullptr && caption_ == title->Caption) labelSize = valueSize_ = 11;
        // The marker applies to both the caption and the value, and is cleared afterwards so it
        // does not carry into the next line.
        marker_ = std::string(Marker);
        markerRTF_ = MarkerRTF;
        OutPutCorrectedText(caption_ + separator, false, false, false, LabelColor, labelSize);
        OutPutCorrectedText(aTxt, aBold, aItalic, aUnderline, aColor, valueSize_);
        marker_.clear();
        markerRTF_ = nullptr;
        ++Lines;
    }

    void OutMemoToRTF(std::string_view aTxt, bool aBold, bool aItalic, bool aUnderline, TColor aColor, int aSize,
                      TColor LabelColor) {
        // Unlike OutToRTF, the caption is bold and the value starts on its own line, with no
        // marker replacement.
        Outln(aRTF, "", 1);
        OutFormat(aRTF, caption_ + ": ", true, false, false, LabelColor, 10);
        Outln(aRTF, "", 1);
        OutFormat(aRTF, aTxt, aBold, aItalic, aUnderline, aColor, aSize);
        ++Lines;
    }

    // A value line in the common look: bold, black, size 10, black label.
    void value(std::string_view text, std::string_view marker = {}, MemoryStream* fragment = nullptr) {
        OutToRTF(text, true, false, false, kBlack, 10, kBlack, marker, fragment);
    }

    void column(const ColumnValue& c, int index, std::string_view BreakText, int BreakCount) {
        // NULL, blank-after-trim and hidden columns write nothing and add no line.
        if (c.IsNull || base::Trim(c.Text).empty() || !ShowFieldAlsoForMen(index)) return;
        caption_ = constants::CaptionForField(c.Name);
        switch (c.SqlType) {
        case db::sqltype::Timestamp:
        case db::sqltype::TypeDate: {
            const db::Date& d = c.DateValue.date;
            base::DateTime when;
            // A date that does not encode falls back to the field's own text; the label here is
            // teal rather than black.
            const std::string text = base::TryEncodeDate(d.year, d.month, d.day, when)
                                         ? base::FormatDateTime("dd.mm.yyyy", when)
                                         : c.Text;
            OutToRTF(text, true, false, false, kBlack, 10, kTeal);
            return;
        }
        // Floating-point and blob columns are never written; columns of any type not listed here
        // go to integerColumn or textColumn.
        case db::sqltype::Double:
        case db::sqltype::Float:
        case db::sqltype::DFloat:
        case db::sqltype::Blob:
            return;
        default:
            break;
        }
        if (isIntegerType(c.SqlType))
            integerColumn(c, BreakText, BreakCount);
        else
            textColumn(c);
    }

private:
    void integerColumn(const ColumnValue& c, std::string_view BreakText, int BreakCount) {
        const std::string& name = c.Name;
        const Number n{c.Integer, c.Scale};
        constants::PatientGlobals& g = constants::Globals();

        // Any column whose name starts with DOBREAK only controls a break: value 1, non-empty
        // break text and a positive count write a break line, and no caption or value is shown.
        if (name.compare(0, 7, "DOBREAK") == 0) {
            if (!BreakText.empty() && BreakCount > 0 && n.Is(1)) {
                Outln(aRTF, "", 1);
                OutChar(aRTF, BreakText, BreakCount, false);
                ++Lines;
            }
            return;
        }
        if (name == "LAND") {
            // A code of -1 or a fractional code writes nothing, as do a missing lookup and an id
            // the lookup does not find.
            if (n.Is(-1) || !n.IsWhole()) return;
            const CountryLookup& lookup = countryLookup();
            if (!lookup) return;
            if (const std::optional<std::string> country = lookup(n.Whole())) value(*country);
            return;
        }
        if (name == "GROESSE" || name == "GEWICHT") {
            // Zero writes nothing; GROESSE 180 writes "180 cm".
            if (n.Is(0)) return;
            value(n.Text() + " " + (name == "GROESSE" ? "cm" : "kg"));
            return;
        }
        if (name == "KOF") {
            if (n.Is(0)) return;
            // The "m²" in the value text is replaced by the square-metre RTF fragment when that
            // fragment is non-empty.
            value(n.Text() + " " + constants::Messages().BodySurfaceUnit, "m²", fragment(g.SquareMetreRTF));
            return;
        }
        if (name == "OESTROGENREZEPTOR" || name == "PROGESTERONREZEPTOR") {
            if (n.IsNegative()) return;
            value(tableEntry(constants::ReceptorTexts, n, [](const constants::CodedText& t) { return t.Text; }));
            return;
        }
        if (name == "REZEPTORSTATUS") {
            if (n.IsNegative()) return;
            value(tableEntry(constants::ReceptorStatusTexts, n, [](const constants::CodedText& t) { return t.Text; }));
            return;
        }
        if (name == "GRAD_G_WERT") {
            if (n.Is(-1)) return;
            value(n.Text());
            return;
        }
        if (const constants::GradeTable* grades = constants::FindGradeTable(name)) {
            if (n.Is(0)) return;
            std::string text;
            // Codes 1 to size-1 show code minus one with the table text: code 3 writes kGradeText,
            // " 2 ( ", Texts[3], " )"; 0 writes nothing, and other codes are written as their
            // number.
            if (n.IsWhole() && n.Whole() >= 1 && n.Whole() < static_cast<std::int64_t>(grades->Texts.size()))
                text = std::string(kGradeText) + " " + base::IntToStr(n.Whole() - 1) + " ( " +
                       grades->Texts[static_cast<std::size_t>(n.Whole())] + " )";
            else
                text = n.Text();
            // These three grade columns also have their "m³" marker replaced by the
            // cubic-millimetre fragment.
            const bool bloodCount = name == "LEUKOZYTEN" || name == "GRANULOZYTEN" || name == "THROMBOZYTEN";
            if (bloodCount)
                value(text, "m³", fragment(g.CubicMillimetreRTF));
            else
                value(text);
            return;
        }
        if (name == "KARNOFSKYINDEX") {
            value(tableEntry(constants::KarnofskyTexts, n, [](const char* t) { return t; }));
            return;
        }
        if (name == "GESCHLECHT") {
            value(tableEntry(constants::SexTexts, n, [](const char* t) { return t; }));
            return;
        }
        if (name == "NICHT_SPEZIFIZIERT") {
            if (n.Is(1)) value("");
            return;
        }
        // Written only when set: value 1 shows Yes, and any other value writes nothing.
        if (name == "ERSTERKRANKUNG" || name == "WIEDERHOLUNGSERKRANKUNG" || name == "REZEPTGEBUEHR_BEFREIT" ||
            name == "DIABETIS" || name == "PRIVAT") {
            if (n.Is(1)) value(constants::msg::Yes);
            return;
        }
        if (name == "METASTASEN_WAEHREND" || name == "BEHANDLUNG_ABGESCHLOSSEN" || name == "REZIDIV" ||
            name == "STUDIE") {
            // These always write a line: 1 shows Yes, and every other value, 0 included, shows No.
            value(n.Is(1) ? constants::msg::Yes : constants::msg::No);
            return;
        }
        value(n.Text());
    }

    void textColumn(const ColumnValue& c) {
        // BEMERKUNG gets an extra blank line and the memo layout, with the caption above the
        // value.
        if (c.Name == "BEMERKUNG") {
            Outln(aRTF, "", 1);
            OutMemoToRTF(c.Text, false, false, false, kBlack, 10, kBlack);
            return;
        }
        value(c.Text);
    }

    // The fragment that replaces a marker; an empty fragment stream counts as none, so the marker
    // text itself stays.
    MemoryStream* fragment(const std::string& rtf) {
        // The pointer refers to the member fragment_, so it stays valid only until the next
        // fragment() call; each call's result is used within the same line's output.
        if (rtf.empty()) return nullptr;
        fragment_ = MemoryStream{rtf, 0};
        return &fragment_;
    }

    RichText& aRTF;
    int& Lines;
    const std::vector<int>& hidden_;
    std::string caption_;
    std::string marker_;
    MemoryStream* markerRTF_ = nullptr;
    MemoryStream fragment_;
    int valueSize_ = 10;
};

}  // namespace

void SetCountryLookup(CountryLookup lookup) { countryLookup() = std::move(lookup); }

CountryLookup CountryLookupOf(mem::MemTable& countries) {
    // The lambda keeps a reference to countries, so that table must outlive the returned lookup.
    return [&countries](std::int64_t id) -> std::optional<std::string> {
        const std::optional<mem::Value> name = countries.Lookup("ID", {mem::Value(id)}, "BEZEICHNUNG");
        if (!name) return std::nullopt;
        if (const auto* text = std::get_if<std::string>(&*name)) return *text;
        if (const auto* number = std::get_if<std::int64_t>(&*name)) return base::IntToStr(*number);
        if (const auto* real = std::get_if<double>(&*name)) return base::FloatToStr(*real);
        if (const auto* flag = std::get_if<bool>(&*name)) return std::string(*flag ? "True" : "False");
        // A NULL name yields an empty string rather than no value, so the LAND line shows its
        // caption alone.
        return std::string();  // NULL
    };
}

std::vector<ColumnValue> CurrentRow(db::Query& query) {
    std::vector<ColumnValue> row;
    const int count = query.FieldCount();
    row.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const db::Field f = query.Fields(i);
        ColumnValue c;
        c.Name = f.Name();
        c.SqlType = f.SqlType();
        c.Scale = f.Info().scale;
        c.IsNull = f.IsNull();
        if (c.IsNull) {
            row.push_back(std::move(c));
            continue;
        }
        switch (c.SqlType) {
        case db::sqltype::Short:
        case db::sqltype::Long:
        case db::sqltype::Int64: {
            c.Text = f.AsString();
            // An unscaled integer is read directly and its scale set to 0.
            if (c.Scale >= 0) {
                c.Integer = f.AsInt64();
                c.Scale = 0;
                break;
            }
            // The stored integer: the text's digits without the decimal point.
            std::string digits;
            // Example: the text "-12.50" at scale -2 becomes "-1250" and Integer -1250; from_chars
            // leaves Integer untouched when parsing fails.
            for (char ch : c.Text)
                if (ch != '.') digits += ch;
            std::from_chars(digits.data(), digits.data() + digits.size(), c.Integer);
            break;
        }
        case db::sqltype::TypeDate:
            // Only the date part is stored here; a Timestamp keeps the full value, and column()
            // writes either one as a date.
            c.DateValue.date = f.AsDate();
            c.Text = f.AsString();
            break;
        case db::sqltype::Timestamp:
            c.DateValue = f.AsTimestamp();
            c.Text = f.AsString();
            break;
        case db::sqltype::TypeTime: {
            const db::Time t = f.AsTime();
            base::DateTime time;
            c.Text = base::TryEncodeTime(t.hour, t.minute, t.second, 0, time) ? base::TimeToStr(time) : f.AsString();
            break;
        }
        case db::sqltype::Text:
            // Trailing blanks are dropped, leading ones kept.
            c.Text = base::TrimRight(f.AsString());
            break;
        case db::sqltype::Double:
        case db::sqltype::Float:
        case db::sqltype::DFloat:
            c.Text = f.AsString();
            break;
        case db::sqltype::Blob:
        case db::sqltype::Array:
            // Never written; only its emptiness is looked at.
            c.Text = c.SqlType == db::sqltype::Blob ? f.AsString() : std::string("?");
            break;
        default:
            c.Text = f.AsString();
            break;
        }
        row.push_back(std::move(c));
    }
    return row;
}

void AddDataRecord(RichText& aRTF, db::Query& aTable, int FirstField, bool AddLine, int& Lines, int LinesBefore,
                   const std::vector<int>& HiddenFields, std::string_view BreakText, int BreakCount) {
    AddDataRecord(aRTF, CurrentRow(aTable), FirstField, AddLine, Lines, LinesBefore, HiddenFields, BreakText,
                  BreakCount);
}

void AddDataRecord(RichText& aRTF, const std::vector<ColumnValue>& row, int FirstField, bool AddLine, int& Lines,
                   int LinesBefore, const std::vector<int>& HiddenFields, std::string_view BreakText, int BreakCount) {
    diagnostics::WriteLimitedLog(
        "Starting AddDataRecord(aRTF: TCustomRichEdit; aTable: TpFIBQuery; FirstField: Integer; AddLine: Boolean; var "
        "Lines: Integer; LinesBefore: Integer; HiddenFields: array of Integer; BreakText: string; BreakCount: "
        "Integer);");
    // Lines is reset here, so it counts only this record's value lines; LinesBefore is compared
    // with it afterwards.
    Lines = 0;
    RecordWriter writer(aRTF, Lines, HiddenFields);
    // A negative FirstField starts at column 0, and a FirstField past the end writes no column.
    for (int i = std::max(FirstField, 0); i < static_cast<int>(row.size()); ++i)
        writer.column(row[static_cast<std::size_t>(i)], i, BreakText, BreakCount);
    // Example: with LinesBefore 0 and every column skipped, Lines is 0 and the no-data mark goes
    // on the rich text's last line; with LinesBefore 2, at least three written lines avoid it.
    if (Lines - LinesBefore <= 0) {
        Outln(aRTF, "", 1);
        OutNoData(aRTF, aRTF.LineCount() - 1, false);
    }
    if (AddLine) Outln(aRTF, "", 1);
}

}  // namespace tolva::patient
