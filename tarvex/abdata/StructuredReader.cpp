/*
 * Parses a structured data file in two passes. A first raw pass counts the lines and pins the
 * file's identity. The nested Reader then walks the header, the definitions, the body records and
 * the end record, checks how many lines each block has, and builds TItemEntryClass entries out of
 * TItemLineClass lines. CheckStructure compares the definitions with the ini structure before any
 * body line is read. Records are counted, optionally kept as indexes into Entries and optionally
 * handed to a callback, and the end record's four counts are then compared with what was read.
 * ReadStructuredHeaderDates reads only the header, to get its two dates.
 */
#include "tarvex/abdata/StructuredReader.h"

#include "platform/base/DateTime.h"
#include "platform/base/FormatSettings.h"
#include "platform/base/StrUtils.h"
#include "platform/base/TextEncoding.h"
#include "tarvex/abdata/AbdataLineReader.h"

namespace tolva::abdata {
namespace {

// Separates message lines: the messages join their sections with a bare carriage return.
constexpr char kCR = '\r';
// The number of lines that follow each marker line: eight after 00K, eight per definition block,
// four after 00E.
constexpr int kHeaderLines = 8;
constexpr int kDefinitionLines = 8;
constexpr int kEndLines = 4;
// The end-of-file mark (Ctrl-Z) some older tools write after the last line.
const std::string kEndOfFileMark = "\x1A";

// True for any line whose first two characters are "00", whatever its length: "00", "00E" and
// "00Xyz" all qualify, while a one-character line does not.
bool beginsWith00(const std::string& line) { return line.size() >= 2 && line[0] == '0' && line[1] == '0'; }

// Ends a progress phase and the hourglass however the read ends.
class ReadGuard {
public:
    // Switches busy on when the guard is built; with a null progress the guard does nothing at
    // all.
    explicit ReadGuard(StructuredProgress* progress) : progress_(progress)
    {
        if (progress_) progress_->SetBusy(true);
    }
    // Runs on a normal return and on every exception leaving parsePass, so a non-null progress is
    // closed and its busy state cleared either way.
    ~ReadGuard()
    {
        if (!progress_) return;
        progress_->CloseProgress();
        progress_->SetBusy(false);
    }
    // Not copyable, because a copy would close the progress a second time.
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;

private:
    StructuredProgress* progress_;
};

}  // namespace

// Example: the text it's with quote ' gives 'it''s', where the inner quote is doubled and the
// whole is enclosed.
std::string QuotedStr(std::string_view text, char quote)
{
    std::string out(1, quote);
    for (char c : text) {
        out += c;
        if (c == quote) out += quote;
    }
    return out + quote;
}

// ---- Lines and entries ----

TItemLineClass::TItemLineClass(const TLineStructureClass* structure, std::string fieldNo, std::string value,
                               std::int64_t lineNo)
    : Structure(structure), Value(std::move(value)), LineNo(lineNo), fileFieldNo_(std::move(fieldNo))
{
    // An unbound line keeps its file field number as OwnFieldNo, so GetFieldNo still returns that
    // number. A bound line leaves OwnFieldNo empty and answers with its structure's number.
    if (!Structure) OwnFieldNo = fileFieldNo_;
}

// Free lines carry no structure. Header, definition and end lines use them, and so does the 00
// marker line of every block.
TItemLineClass TItemLineClass::Free(std::string fieldNo, std::string value, std::int64_t lineNo)
{
    return TItemLineClass(nullptr, std::move(fieldNo), std::move(value), lineNo);
}

// Text and Integer return the trimmed value unchanged; only Date reformats it. Example: "12345678"
// gives "1234-56-78".
std::string TItemLineClass::GetValueAs(ValueType type) const
{
    std::string s = base::Trim(Value);
    if (type != ValueType::Date) return s;
    // A part is empty when the value is too short to reach it, so substr never throws. Example:
    // "1234" gives "1234--".
    auto part = [&s](std::size_t from, std::size_t count) { return from < s.size() ? s.substr(from, count) : ""; };
    return part(0, 4) + "-" + part(4, 2) + "-" + part(6, 2);
}

// Searches the lines in order, so a field number given twice yields its first line. Because
// GetFieldNo is used, a bound line is found by its structure's field number.
const TItemLineClass* TItemEntryClass::FindLine(std::string_view fieldNo) const
{
    for (const TItemLineClass& line : Lines)
        if (line.GetFieldNo() == fieldNo) return &line;
    return nullptr;
}

char TItemEntryClass::KindLetter() const
{
    switch (Kind) {
    case EntryKind::Insert: return 'I';
    case EntryKind::Update: return 'U';
    case EntryKind::Delete: return 'D';
    // Header, end, definition and new entries all give '?'.
    default: return '?';
    }
}

// ---- The file ----

// The second pass over the file: one current line at a time.
class TAbdataFileClass::Reader {
public:
    // Opens the file against ExpectedIdentity, which parsePass has set in its first pass before
    // this reader is built.
    Reader(TAbdataFileClass& file, StructuredProgress* progress)
        : file_(file), in_(file.DataFilePath, file.ExpectedIdentity), progress_(progress)
    {
    }

    // The next line; false at the end of the file.
    bool next()
    {
        // raw_ keeps the undecoded bytes, so the field and the value below are split at byte
        // positions.
        if (!in_.readRawLine(raw_)) return false;
        line_ = base::win1252ToUtf8(raw_);
        // Windows-1252 is single-byte: the first two bytes are the first two characters.
        const std::size_t fieldLength = raw_.size() < 2 ? raw_.size() : 2;
        // A line shorter than two bytes is all field and no value: "0" gives field "0" and value
        // "".
        field_ = base::win1252ToUtf8(std::string_view(raw_).substr(0, fieldLength));
        value_ = base::win1252ToUtf8(std::string_view(raw_).substr(fieldLength));
        if (progress_ && in_.lineNumber() > 1) progress_->Step();
        return true;
    }

    // The next line, which the layout requires.
    void require(const std::string& what)
    {
        // Turns a premature end of the file into an error that names the file and what the layout
        // still expected.
        if (!next())
            throw EAbdataFileClass("File " + QuotedStr(file_.DataFilePath.string()) + " ends before " + what + ".");
    }

    const std::string& line() const { return line_; }
    const std::string& field() const { return field_; }
    const std::string& value() const { return value_; }
    std::int64_t lineNo() const { return in_.lineNumber(); }
    // Lets the caller check, after the last line, that the file did not change while it was read.
    void checkUnchanged() const { in_.checkUnchanged(); }

private:
    TAbdataFileClass& file_;
    AbdataLineReader in_;
    StructuredProgress* progress_;
    std::string raw_, line_, field_, value_;
};

// FileName and TableName start out as the same name. The dates, the counts and the entries stay
// empty until a read.
TAbdataFileClass::TAbdataFileClass(std::string name, std::filesystem::path dataFile, TStructureList structure)
    : FileName(name), TableName(std::move(name)), DataFilePath(std::move(dataFile)), Structure(std::move(structure))
{
}

// Passes no callback, so records are kept in Entries whenever KeepRecords is set.
bool TAbdataFileClass::ReadFile(StructuredProgress* progress) { return parse(progress, {}); }

// Shows no progress for this pass; the caller runs its own.
bool TAbdataFileClass::ForEachRecord(const std::function<void(const TItemEntryClass&)>& each)
{
    return parse(nullptr, each);
}

bool TAbdataFileClass::parse(StructuredProgress* progress, const std::function<void(const TItemEntryClass&)>& each)
{
    // Maps a change of the file on disk, from either pass, to EAbdataFileRefused with its own
    // message. Every other exception passes through unchanged.
    try {
        return parsePass(progress, each);
    } catch (const DeliveryFileChanged&) {
        throw EAbdataFileRefused(changedStructuredFileMessage(DataFilePath));
    }
}

bool TAbdataFileClass::parsePass(StructuredProgress* progress, const std::function<void(const TItemEntryClass&)>& each)
{
    // Declared first, so that it closes the progress after every return and every throw below.
    ReadGuard guard(progress);
    const std::string where = QuotedStr(DataFilePath.string());
    // Returns the exception instead of throwing it, so each use reads throw fail(...).
    auto fail = [&where](const std::string& what) -> EAbdataFileClass {
        return EAbdataFileClass("File " + where + ": " + what);
    };
    // Reads a required integer field of an entry. A missing field throws, and so does a value that
    // is not an integer, with the field, its line and its value in the message.
    auto integer = [&](const TItemEntryClass& entry, const char* fieldNo, const std::string& what) {
        const TItemLineClass* line = entry.FindLine(fieldNo);
        if (!line) throw fail(what + " has no field " + fieldNo + ".");
        int value = 0;
        if (!base::TryStrToInt(line->GetValueAs(ValueType::Integer), value))
            throw fail("field " + std::string(fieldNo) + " of " + what + " (line " + std::to_string(line->LineNo) +
                       ") is not an integer: " + QuotedStr(line->Value) + ".");
        return value;
    };

    // First pass: the number of lines, which the end record states. A last line that is a single
    // Ctrl-Z (the end-of-file mark of older tools) is no line of the file.
    bool endOfFileMark = false;
    {
        // Every pass reads the file the first one opened (or the one the checks saw).
        AbdataLineReader counter(DataFilePath, ExpectedIdentity);
        // The first read of a run pins the identity. A later read, such as ForEachRecord after
        // ReadFile, opens against that identity.
        if (!ExpectedIdentity) ExpectedIdentity = counter.identity();
        // endOfFileMark ends true only when the very last line is the mark; a mark earlier in the
        // file counts as an ordinary line.
        std::string raw;
        while (counter.readRawLine(raw)) endOfFileMark = raw == kEndOfFileMark;
        counter.checkUnchanged();
        // Example: 120 lines whose last line is the mark give a LineCount of 119.
        LineCount = counter.lineNumber() - (endOfFileMark ? 1 : 0);
    }
    // The progress bar runs up to LineCount and is stepped once per line of the second pass.
    if (progress) progress->StartProgress("Analysing " + FileName, "Entries", 0, static_cast<int>(LineCount), 20);

    // A second read, such as ForEachRecord after ReadFile, starts from empty lists and zero
    // counts, so nothing is counted twice.
    Entries.clear();
    RecordEntries.clear();
    InsertEntries.clear();
    UpdateEntries.clear();
    DeleteEntries.clear();
    InsertCount = UpdateCount = DeleteCount = 0;
    // Records are kept only when asked for and never while they are handed on one by one.
    const bool keep = KeepRecords && !each;
    Reader in(*this, progress);
    // The first line must be exactly "00K" in any case. An empty file, or trailing text on that
    // line, fails.
    if (!in.next() || !base::SameText(in.line(), "00K"))
        throw EAbdataFileClass("Unable to process file. File header block not found at correct position");

    // Header: exactly eight lines after "00K".
    {
        TItemEntryClass header;
        header.Kind = EntryKind::Header;
        header.LineNo = in.lineNo();
        // The marker line is stored as field "00" with value "K", so every entry begins with a 00
        // line.
        header.Lines.push_back(TItemLineClass::Free("00", "K", in.lineNo()));
        for (int i = 0; i < kHeaderLines; ++i) {
            // A file that ends inside the header throws here.
            in.require("its header block is complete");
            header.Lines.push_back(TItemLineClass::Free(in.field(), in.value(), in.lineNo()));
        }
        const TItemLineClass* validFrom = header.FindLine("03");
        base::DateTime date;
        // A missing field 03 gives empty digits, which then fail the check below.
        const std::string digits = validFrom ? validFrom->GetValueAs(ValueType::Text) : std::string();
        int year = 0, month = 0, day = 0;
        // Accepts only eight digits that form a real calendar day; a month or day out of range
        // fails in TryEncodeDate.
        const bool isDate = digits.size() == 8 &&
                            digits.find_first_not_of("0123456789") == std::string::npos &&
                            base::TryStrToInt(digits.substr(0, 4), year) &&
                            base::TryStrToInt(digits.substr(4, 2), month) &&
                            base::TryStrToInt(digits.substr(6, 2), day) && base::TryEncodeDate(year, month, day, date);
        if (!isDate)
            throw fail("header field 03 (valid from) is not a date yyyymmdd: " +
                       QuotedStr(validFrom ? validFrom->Value : std::string()) + ".");
        // validFrom cannot be null here, because a null one already failed isDate.
        ValidFrom = validFrom->GetValueAs(ValueType::Date);
        const TItemLineClass* second = header.FindLine("04");
        // Field 04 is not checked: a value that is no date is reformatted as it stands, and a
        // missing field gives an empty string.
        SecondHeaderDate = second ? second->GetValueAs(ValueType::Date) : std::string();
        DefinitionCount = integer(header, "08", "the header");
        // A negative count would simply read no definitions, so it is refused.
        if (DefinitionCount < 0) throw fail("header field 08 (number of definitions) is negative.");
        Entries.push_back(std::move(header));
    }

    // Definitions: blocks of exactly eight lines.
    for (int d = 0; d < DefinitionCount; ++d) {
        // Each block's LineNo is taken from its first line, at i == 0.
        TItemEntryClass definition;
        definition.Kind = EntryKind::Definition;
        for (int i = 0; i < kDefinitionLines; ++i) {
            in.require("its field definition " + std::to_string(d + 1) + " is complete");
            if (i == 0) definition.LineNo = in.lineNo();
            definition.Lines.push_back(TItemLineClass::Free(in.field(), in.value(), in.lineNo()));
        }
        Entries.push_back(std::move(definition));
    }
    // Runs before any body line is read, so a mismatched file fails before records are counted or
    // handed on.
    if (!CheckStructure())
        throw TAbdataFileClassException("Error reading file structure for " + FileName + "." + kCR +
                                        "File structure does not match expected file structure" + kCR +
                                        LastCheckError + kCR + kCR);

    // Body: records up to "00E".
    in.require("its end record 00E");
    // The loop leaves with the reader on the 00E line. 00E is matched in any case, the record
    // markers only in upper case.
    while (!base::SameText(in.line(), "00E")) {
        const std::string& line = in.line();
        // Lower-case record markers fall through to the beginsWith00 branch and throw.
        if (line == "00D" || line == "00I" || line == "00U") {
            TItemEntryClass record;
            record.Kind = line == "00I" ? EntryKind::Insert : line == "00U" ? EntryKind::Update : EntryKind::Delete;
            record.LineNo = in.lineNo();
            record.Lines.push_back(TItemLineClass::Free("00", line.substr(2), in.lineNo()));
            // Reads record lines up to the next line beginning with "00". That line stays current
            // and is judged by the outer loop, so the end of one record is the start of the next
            // block.
            for (;;) {
                in.require("its end record 00E");
                if (beginsWith00(in.line())) break;
                // An empty line carries no field.
                if (in.line().empty()) continue;
                // A field number the structure lacks gives a null structure, which makes a free
                // line; the writer later reports such a line and does not import its value.
                record.Lines.emplace_back(Structure.FindByFieldNo(in.field()), in.field(), in.value(), in.lineNo());
            }
            // Counted whether or not the record is kept or handed on, so the end-record check
            // works in every mode.
            ++(record.Kind == EntryKind::Insert   ? InsertCount
               : record.Kind == EntryKind::Update ? UpdateCount
                                                  : DeleteCount);
            // The callback sees the record before it is moved into Entries.
            if (each) each(record);
            if (keep) {
                // The index is taken before the push, so it is the record's position in Entries.
                const std::size_t index = Entries.size();
                RecordEntries.push_back(index);
                (record.Kind == EntryKind::Insert ? InsertEntries
                 : record.Kind == EntryKind::Update ? UpdateEntries
                                                    : DeleteEntries)
                    .push_back(index);
                Entries.push_back(std::move(record));
            }
        } else if (beginsWith00(line)) {
            throw fail("line " + std::to_string(in.lineNo()) + " " + QuotedStr(line) +
                       " begins a block that is no record (00I, 00U, 00D) and no end record (00E).");
        } else {
            // A body line outside any record that does not begin with 00 is skipped.
            in.require("its end record 00E");
        }
    }

    // End record: exactly four lines.
    TItemEntryClass end;
    end.Kind = EntryKind::End;
    end.LineNo = in.lineNo();
    end.Lines.push_back(TItemLineClass::Free("00", "E", in.lineNo()));
    for (int i = 0; i < kEndLines; ++i) {
        in.require("its end record is complete");
        end.Lines.push_back(TItemLineClass::Free(in.field(), in.value(), in.lineNo()));
    }
    Entries.push_back(std::move(end));
    // This reference into Entries stays valid because nothing is pushed after it.
    const TItemEntryClass& e = Entries.back();
    // Nothing follows the end record but the end-of-file mark: more is a second file joined on or
    // an append, which the counts of this one do not cover.
    if (in.next() && !(endOfFileMark && in.line() == kEndOfFileMark && in.lineNo() == LineCount + 1))
        throw EAbdataFileClass("Die ABDATA-Datei " + where + " ist beschädigt: nach ihrem Endesatz (00E) folgt in Zeile " +
                               std::to_string(in.lineNo()) + " noch " + QuotedStr(in.line()) +
                               " (etwa zwei Dateien aneinandergehängt oder ein Anhang). Von ihr wurde nichts "
                               "übernommen; ersetzen Sie sie durch die vollständige Datei der Lieferung und starten "
                               "Sie das Update erneut.");
    // Read to its end: what was handed on is the file checked only when it did not change meanwhile.
    in.checkUnchanged();

    // Field 04 is compared with LineCount, which does not include a trailing end-of-file mark.
    const struct {
        const char* field;
        const char* what;
        std::int64_t actual;
    } totals[] = {
        {"01", "delete entries", DeleteCount},
        {"02", "insert entries", InsertCount},
        {"03", "update entries", UpdateCount},
        {"04", "lines", LineCount},
    };
    // Every field must be there and convert, also behind a first mismatch.
    int stated[4];
    for (int i = 0; i < 4; ++i) stated[i] = integer(e, totals[i].field, "the end record");
    // Cleared so that a passing read keeps no message from an earlier read.
    EndCheckError.clear();
    // The first disagreeing count, in the order 01 to 04, sets EndCheckError and returns false;
    // later disagreements are not reported.
    for (int i = 0; i < 4; ++i)
        if (stated[i] != totals[i].actual) {
            EndCheckError = "File " + where + ": the end record states " + std::to_string(stated[i]) + " " +
                            totals[i].what + " (field " + totals[i].field + "), the file holds " +
                            std::to_string(totals[i].actual) + "; nothing of it was imported.";
            return false;
        }
    return true;
}

// Reads at most the first nine lines and turns every std::exception into nullopt, so a missing or
// unreadable file yields no dates instead of an error.
std::optional<StructuredHeaderDates> ReadStructuredHeaderDates(const std::filesystem::path& file)
{
    try {
        AbdataLineReader in(file);
        std::string raw;
        if (!in.readRawLine(raw) || !base::SameText(base::win1252ToUtf8(raw), "00K")) return std::nullopt;
        StructuredHeaderDates dates;
        bool validFrom = false;
        for (int i = 0; i < kHeaderLines; ++i) {
            if (!in.readRawLine(raw)) return std::nullopt;
            const std::string line = base::win1252ToUtf8(raw);
            // substr(0, 2) takes whatever a short line has. The value is trimmed here, unlike
            // Value in TItemLineClass.
            const std::string field = line.substr(0, 2), value = line.size() > 2 ? base::Trim(line.substr(2)) : "";
            // The first line of a field counts, as FindLine takes it.
            if (field == "03" && !validFrom) {
                dates.ValidFrom = value;
                validFrom = true;
            } else if (field == "04" && dates.SecondDate.empty()) {
                dates.SecondDate = value;
            }
        }
        // A header without field 03 gives nullopt; a missing field 04 only leaves SecondDate
        // empty.
        if (!validFrom) return std::nullopt;
        return dates;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Checks the definition blocks in file order and stops at the first mismatch.
bool TAbdataFileClass::CheckStructure()
{
    for (const TItemEntryClass& entry : Entries) {
        if (entry.Kind != EntryKind::Definition) continue;
        auto text = [&entry](const char* fieldNo) {
            const TItemLineClass* line = entry.FindLine(fieldNo);
            return line ? line->GetValueAs(ValueType::Text) : std::string();
        };
        // Field 01 of a definition is the field number it defines; a number the ini does not list
        // fails.
        const std::string no = text("01");
        const TLineStructureClass* s = Structure.FindByFieldNo(no);
        if (!s) {
            LastCheckError = "Field number " + no + " is not an expected field";
            return false;
        }
        const std::string given = text("02");
        // Uses the given name, or the expected name when field 02 is empty, for the messages
        // below.
        const std::string label = given.empty() ? s->Name : given;
        // LastCheckError is set before each test, so a failing test returns with its own message
        // already in place.
        LastCheckError = "Invalid field name";
        if (!base::AnsiSameText(given, s->Name)) return false;
        LastCheckError = "Field " + label + " does not match expected type information";
        // Fields 05, 06 and 07 joined with slashes must equal the ini format, ignoring case.
        // Example: 05 "A", 06 "B" and 07 "C" must match "A/B/C".
        if (!base::AnsiSameText(text("05") + "/" + text("06") + "/" + text("07"), s->Format)) return false;
        LastCheckError = "Field " + label + " does not match expected required / allow null value";
        // A field 04 of "0" means required. Any other value, an empty one included, means not
        // required, and the ini must agree.
        if (s->Required != (text("04") == "0")) return false;
    }
    return true;
}

}  // namespace tolva::abdata
