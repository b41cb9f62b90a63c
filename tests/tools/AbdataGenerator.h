#pragma once
// Writes ABDATA deliveries for tests and benchmarks: any of the nine kinds, any number of insert,
// update and delete records, a valid header and end block, and faults on purpose.
//
// The field tables here are kept apart from the parsers' own on purpose: a wrong entry in either
// shows up as a test failure instead of agreeing with itself.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tolva::tools {

enum class GenFieldType { Text, Integer, Decimal, Date };

// One field line of a record; the value is UTF-8 as the parser will report it.
struct GenField {
    std::string number;
    std::string value;
};

struct GenRecord {
    char kind = 'I';  // 'I', 'U' or 'D'
    std::vector<GenField> fields;

    // Value of the field line with that number, or nullptr.
    const std::string* find(const std::string& number) const;
};

// Layout of the field-definition blocks after the header.
enum class DefinitionLayout {
    None,          // header field 08 is "0", no blocks
    With00F,       // "00F" + fields 01..07
    Numbered0108,  // fields 01..08, no "00" line
};

enum class FieldOrder {
    InsertEndLast,  // key first, the insert-ending field last
    Ascending,      // field numbers in ascending character order
};

enum class Fault {
    None,
    MissingEnd,              // no "00E" block
    BadKindLetter,           // a "00X" line before record faultAt
    EmptyKindLetter,         // a bare "00" line before record faultAt
    EmptyRequiredField,      // insert faultAt has an empty required field
    BadInteger,              // insert faultAt has an integer field that does not convert
    BadDecimal,              // insert faultAt has a decimal field that does not convert
    BadDate,                 // PAC_APO insert faultAt has an invalid I1 date
    PendingUpdateAtEnd,      // an extra update record at the end and no "00E"
    UnknownFieldNumber,      // record faultAt carries a line with an unlisted field number
    LongValue,               // record faultAt carries a text of longValueLength characters
    HeaderWrongName,         // field 01 names another kind
    HeaderWrongExtension,    // field 02 is not the file's extension
    HeaderBadValidDate,      // field 03 is no valid date
    HeaderBadSecondDate,     // field 04 is no valid date
    HeaderEmptyTitle,        // field 06 is empty
    HeaderNotK,              // the first line is "00I" instead of "00K"
    HeaderEndsBeforeTitle,   // the file ends after header field 05
};

struct DeliveryOptions {
    std::string kindName = "LAE_APO";
    std::string extension = "UPD";
    std::string validDate = "20240101";   // header 03, yyyymmdd
    std::string secondDate = "20231215";  // header 04
    std::string title = "ABDATA Testlieferung";
    int inserts = 0;
    int updates = 0;
    int deletes = 0;
    bool interleave = false;  // I, U, D, I, U, D ... instead of all inserts, then updates, then deletes
    std::uint32_t seed = 1;
    // Key ordinals start here (key n is the (n+1)-th key of the kind), so that a later delivery can
    // insert new keys and update or delete the keys of an earlier one.
    int insertKeyBase = 0;
    int updateKeyBase = 0;
    int deleteKeyBase = 0;
    DefinitionLayout definitions = DefinitionLayout::None;
    FieldOrder order = FieldOrder::InsertEndLast;
    bool lfOnly = false;
    bool plainTexts = false;  // ASCII texts only; otherwise umlauts, quotes, commas and "\900"-style codes
    int emptyOptionalEvery = 3;  // every n-th insert leaves its optional fields empty (0: never)
    Fault fault = Fault::None;
    int faultAt = 0;  // record index the fault is placed at
    std::size_t longValueLength = 100000;
};

struct Delivery {
    std::string fileName;             // e.g. "LAE_APO.UPD"
    std::string bytes;                // file content, Windows-1252
    std::vector<GenRecord> records;   // every record written, in file order
    int faultRecord = -1;             // index of the record the fault touches, -1 without a fault
    std::int64_t lineCount = 0;
};

// Throws std::invalid_argument for an unknown kind or a fault the kind cannot carry.
Delivery generateDelivery(const DeliveryOptions& options);

// Generates and writes <folder>/<NAME>.<EXT>; returns the written path.
std::filesystem::path writeDelivery(const std::filesystem::path& folder, const DeliveryOptions& options,
                                    Delivery* delivery = nullptr);

// The kinds the generator knows: the nine of the update run.
std::vector<std::string> generatorKindNames();

// The structured data file the generator can write besides the nine (its fields are those of the
// reference schema's ABDATA_EXAMPLE): "EXAMPLE".
inline constexpr const char* kStructuredKindName = "EXAMPLE";

// The key text of key ordinal n of a kind (TLG_HA3: the two key fields "01" and "02").
std::vector<GenField> generatedKey(const std::string& kindName, int ordinal);

// A field of a kind as the definition block describes it.
struct GenFieldDefinition {
    std::string number;
    std::string column;
    std::string format;  // definition field 05: FTX, NU1, MPG or DT8
    int width = 0;       // definition field 06
    bool required = false;
};
std::vector<GenFieldDefinition> generatedFieldDefinitions(const std::string& kindName, const std::string& validDate);

// The insert-ending field of a kind for a file of that date (PAC_APO depends on it).
std::string insertEndingField(const std::string& kindName, const std::string& validDate);

}  // namespace tolva::tools
