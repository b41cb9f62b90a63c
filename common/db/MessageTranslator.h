#pragma once
// The live-update message and its text form inside an application-server record:
//
//   Target #3 Kind #3 KeyFields #3 Options #3 (KeyValue #11)* #3
//
// Kind is the decimal byte, Options the decimal bit mask of the locate options (member n is 2^n).
// The format has no escaping, so encoding refuses what it could not carry intact (see
// EncodeMessage) instead of sending a message that other clients would misread.
#include <bitset>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tolva::db {

// One key value. std::monostate is Null.
using TKeyValue = std::variant<std::monostate, std::string, std::int64_t, double, bool>;

// Text of a key value as it travels: integers in decimal, floats as the shortest text that reads
// back as the same value (with the process settings' decimal separator), booleans "True"/"False",
// Null as the empty text.
std::string KeyValueToString(const TKeyValue& value);

// The key values of a message: unassigned, one value, or an array (index from 0).
class TKeyValues {
public:
    TKeyValues() = default;
    static TKeyValues Single(TKeyValue value) { return TKeyValues(false, {std::move(value)}); }
    static TKeyValues Array(std::vector<TKeyValue> values) { return TKeyValues(true, std::move(values)); }

    bool IsAssigned() const { return assigned_; }
    bool IsArray() const { return array_; }
    const std::vector<TKeyValue>& Values() const { return values_; }
    bool operator==(const TKeyValues&) const = default;

private:
    TKeyValues(bool array, std::vector<TKeyValue> values)
        : assigned_(true), array_(array), values_(std::move(values)) {}
    bool assigned_ = false;
    bool array_ = false;
    std::vector<TKeyValue> values_;
};

// Locate options, members 0 to 5.
using TMsgOptions = std::bitset<6>;

struct TDataSetMsg {
    std::string Target;     // UniqueID of the datasets that are to apply the message
    std::string KeyFields;  // key field names as the receiver's locate takes them
    TKeyValues KeyValues;
    std::uint8_t Kind = 0;  // 0, 1 or 2
    TMsgOptions Options;
    bool operator==(const TDataSetMsg&) const = default;
};

// A message that the text form cannot carry intact.
class EMessageFormatError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class TMessageTranslator {
public:
    virtual ~TMessageTranslator() = default;

    // Throws EMessageFormatError when the message would arrive altered: an empty Target (every
    // field would shift one place), a field or key value holding #3, a key value holding #11, any
    // text holding the record terminator #5#6, or an empty first key value (the receiver would
    // lose it and match the remaining values against the wrong fields). An array without
    // elements encodes to an empty key list.
    virtual std::string EncodeMessage(const TDataSetMsg& msg) const;

    // Sets the fields the text carries (at most five #3 fields, in order); the others keep their
    // values. A key list without entries leaves KeyValues unchanged; otherwise KeyValues becomes
    // an array of the key texts. A Kind that is not an integer from 0 to 255, or Options that
    // are not an integer, throw tolva::base::ConvertError; the fields before it are already set.
    virtual void DecodeMessage(std::string_view text, TDataSetMsg& msg) const;
};

// The product's field splitter: characters other than the separator collect into a field; at a
// separator a non-empty field is emitted, and a separator directly following another emits one
// empty field for the gap. A leading separator therefore loses the first empty field and a
// trailing one adds none.
std::vector<std::string> SplitFields(std::string_view text, char separator);

}  // namespace tolva::db
