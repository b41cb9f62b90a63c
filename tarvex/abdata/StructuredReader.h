#pragma once
// One structured data file in memory: its header, field definitions, records and end record, read
// and checked against the structure Tarvex.ini gives for it. Qt-free; progress goes to a
// StructuredProgress.
//
// Layout: "00K" (any case) and exactly eight header lines; header field 08 definition blocks of
// exactly eight lines each; the body, where "00I", "00U" and "00D" (upper case) open a record whose
// lines run up to the next line beginning with "00"; "00E" (any case) and exactly four lines. A
// line's field number is its first two characters, its value the rest, untrimmed.
//
// Reads the layout leaves open fail the file with EAbdataFileClass: a body line beginning with "00"
// that opens no record ("00i", "00F", "00X", a bare "00"), a file that ends before its blocks are
// complete or before "00E", a definition whose field number the ini does not list, an end record
// without one of its fields 01 to 04, and count or date fields that do not convert.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvex/abdata/DeliveryFile.h"
#include "tarvex/abdata/StructuredImport.h"
#include "tarvex/abdata/TarvexIni.h"

namespace tolva::abdata {

// The text between two `quote` characters, each quote inside doubled (Delphi's QuotedStr; '"'
// gives a delimited SQL identifier).
std::string QuotedStr(std::string_view text, char quote = '\'');

enum class EntryKind : std::uint8_t {
    Insert = 0,      // "00I"
    Update = 1,      // "00U"
    Delete = 2,      // "00D"
    New = 3,         // an entry before its kind is set
    Header = 4,      // "00K"
    End = 5,         // "00E"
    Definition = 6,  // a field definition
};

enum class ValueType { Text, Integer, Date };

// One line of an entry.
class TItemLineClass {
public:
    // A line bound to its field's structure (which may be nullptr for an unknown field number).
    TItemLineClass(const TLineStructureClass* structure, std::string fieldNo, std::string value,
                   std::int64_t lineNo);
    // A free line keyed by its own field number.
    static TItemLineClass Free(std::string fieldNo, std::string value, std::int64_t lineNo);

    const TLineStructureClass* Structure = nullptr;
    std::string OwnFieldNo;  // empty for a structure-bound line
    std::string Value;       // the text after the field number, exactly as read
    std::int64_t LineNo = 0;  // 1-based line of the file

    std::string GetName() const { return Structure ? Structure->Name : std::string(); }
    std::string GetFormat() const { return Structure ? Structure->Format : std::string(); }
    std::string GetFieldNo() const { return Structure ? Structure->FieldNo : OwnFieldNo; }
    // The field number as it stood in the file (also for a bound line).
    const std::string& FileFieldNo() const { return fileFieldNo_; }
    // The value trimmed of blanks and control characters; a date "yyyymmdd" as "yyyy-mm-dd".
    std::string GetValueAs(ValueType type) const;

private:
    std::string fileFieldNo_;
};

// One block of the file.
class TItemEntryClass {
public:
    EntryKind Kind = EntryKind::New;
    std::vector<TItemLineClass> Lines;
    std::int64_t LineNo = 0;  // line of its first line

    // The first line whose GetFieldNo equals fieldNo exactly; nullptr when none.
    const TItemLineClass* FindLine(std::string_view fieldNo) const;
    // Kind letter of a record entry ('I', 'U', 'D'), else '?'.
    char KindLetter() const;
};

class TAbdataFileClass {
public:
    // name: as listed in Tarvex.ini; dataFile: the file found for it; structure: its ini structure.
    TAbdataFileClass(std::string name, std::filesystem::path dataFile, TStructureList structure);
    TAbdataFileClass(const TAbdataFileClass&) = delete;
    TAbdataFileClass& operator=(const TAbdataFileClass&) = delete;

    // Reads and checks the whole file. False when the end record's counts disagree with the file
    // (EndCheckError says how); throws EAbdataFileClass for an unreadable layout and
    // TAbdataFileClassException for definitions that do not match the structure. The records are
    // kept in Entries only with KeepRecords; their numbers always.
    bool ReadFile(StructuredProgress* progress);
    // Reads the file again and hands each record entry, in file order, to `each` without keeping
    // it: memory stays flat however long the file is. The same checks and result as ReadFile.
    bool ForEachRecord(const std::function<void(const TItemEntryClass&)>& each);
    // The definitions against the structure; sets LastCheckError at every step.
    bool CheckStructure();

    std::string FileName;   // the name without extension
    std::string TableName;  // the same text, for captions and messages
    std::filesystem::path DataFilePath;
    TStructureList Structure;

    std::string ValidFrom;         // header field 03 as "YYYY-MM-DD"
    std::string SecondHeaderDate;  // header field 04 as "YYYY-MM-DD" (kept; nothing uses it)
    int DefinitionCount = 0;       // header field 08
    std::string LastCheckError;
    std::string EndCheckError;
    std::int64_t LineCount = 0;    // lines of the whole file

    // The file as the run's checks saw it (unset: as the first pass opened it): each pass refuses
    // the file (EAbdataFileRefused) when it opens another one or the file changed by the end of
    // its read.
    std::optional<FileIdentity> ExpectedIdentity;

    // False: ReadFile keeps header, definitions and end record only (the import streams the
    // records with ForEachRecord instead).
    bool KeepRecords = true;
    std::int64_t InsertCount = 0, UpdateCount = 0, DeleteCount = 0;
    std::int64_t RecordCount() const { return InsertCount + UpdateCount + DeleteCount; }

    // Every entry in file order: header, definitions, records (with KeepRecords), end.
    std::vector<TItemEntryClass> Entries;
    // Indexes into Entries of the records in file order, and of each kind.
    std::vector<std::size_t> RecordEntries, InsertEntries, UpdateEntries, DeleteEntries;

private:
    class Reader;
    bool parse(StructuredProgress* progress, const std::function<void(const TItemEntryClass&)>& each);
    bool parsePass(StructuredProgress* progress, const std::function<void(const TItemEntryClass&)>& each);
};

// Header fields 03 (valid from) and 04 of a structured data file, trimmed, as written
// ("yyyymmdd"): its first line is "00K" (any case) and the eight lines after it are the header,
// each keyed by its first two characters. nullopt when the file cannot be read or does not begin
// so. Reads the header only.
struct StructuredHeaderDates {
    std::string ValidFrom;
    std::string SecondDate;
};
std::optional<StructuredHeaderDates> ReadStructuredHeaderDates(const std::filesystem::path& file);

}  // namespace tolva::abdata
