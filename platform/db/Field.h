#pragma once
// One column of a result row. A Field is a view: it is valid until the row it looks at changes
// (Next, Close, a new execute or the end of the transaction).
//
// The As* getters follow the conventions of the code the programs were written against: NULL reads
// as "" or 0. Code that must tell NULL apart uses IsNull() or the Opt* getters.
#include "platform/db/Types.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tolva::db {

// Describes one column of a statement's output.
struct Column {
    std::string name;      // alias as the select list names it (what FieldByName looks for)
    std::string field;     // underlying field name, "" for expressions
    std::string relation;  // underlying table or view, "" for expressions
    int type = 0;          // SQL type code without the nullable bit
    int subType = 0;
    int scale = 0;         // negative: digits after the decimal point
    unsigned length = 0;   // bytes in the message
    unsigned charset = 0;
    unsigned offset = 0;
    unsigned nullOffset = 0;
};

namespace detail {
// The text forms of AsString: "YYYY-MM-DD", "HH:MM:SS[.zzz]", and value * 10^scale with exactly
// -scale digits after the point.
std::string dateText(const Date& d);
std::string timeText(const Time& t);
std::string scaledText(std::int64_t value, int scale);

// Where a Field gets the bytes of a blob column from.
class BlobSource {
public:
    virtual std::string blobBytes(int column, const unsigned char* row) const = 0;

protected:
    ~BlobSource() = default;
};
}  // namespace detail

class Field {
public:
    Field(const Column& column, int index, const unsigned char* row, const detail::BlobSource& blobs)
        : column_(&column), index_(index), row_(row), blobs_(&blobs)
    {
    }

    const std::string& Name() const { return column_->name; }
    const Column& Info() const { return *column_; }
    int Index() const { return index_; }
    int SqlType() const { return column_->type; }

    bool IsNull() const;
    // Text of the value: numbers with "." and exactly the column's scale, dates "YYYY-MM-DD",
    // times "HH:MM:SS" (".zzz" when milliseconds are set), blobs as text, booleans "True"/"False".
    std::string AsString() const;
    int AsInteger() const;
    std::int64_t AsInt64() const;
    double AsDouble() const;
    bool AsBoolean() const;
    Date AsDate() const;
    Time AsTime() const;
    Timestamp AsTimestamp() const;

    std::optional<std::string> OptString() const;
    std::optional<std::int64_t> OptInt64() const;
    std::optional<double> OptDouble() const;
    std::optional<Timestamp> OptTimestamp() const;

private:
    const unsigned char* data() const { return row_ + column_->offset; }
    // Integer value and its scale for the exact numeric types.
    std::int64_t scaled() const;

    const Column* column_;
    int index_;
    const unsigned char* row_;
    const detail::BlobSource* blobs_;
};

}  // namespace tolva::db
