#pragma once
// The value of one field of a fetched record, as the datasets keep, convert and compare it.
#include "platform/db/Field.h"
#include "platform/db/Query.h"
#include "platform/db/Types.h"

#include <cstdint>
#include <string>
#include <variant>

namespace tolva::db {

// An exact number: value × 10^scale, scale as a column states it (≤ 0: -scale digits after the
// point), so a NUMERIC(9,2) of 12.50 is {1250, -2}.
struct DecimalValue {
    std::int64_t value = 0;
    int scale = 0;
    bool operator==(const DecimalValue&) const = default;
};

// NULL is std::monostate.
using FieldValue = std::variant<std::monostate, std::string, std::int64_t, double, DecimalValue, Date, Time, Timestamp, bool>;

inline bool IsNullValue(const FieldValue& v) { return std::holds_alternative<std::monostate>(v); }

// The one text form of a value, the same on every machine: "." as decimal point with the exact
// scale of decimals, dates "YYYY-MM-DD", times "HH:MM:SS[.zzz]", timestamps joined by one blank,
// booleans "True"/"False", NULL "".
std::string FieldValueText(const FieldValue& value);
// The value as a statement parameter takes it (decimals as their exact text).
ParamValue ToParamValue(const FieldValue& value);
// The value of a column of a fetched row; scaled numbers become decimals, blobs their text.
FieldValue FieldValueOf(const Field& field);
// A bound value; int32 widens to int64. Strings stay strings (also a scaled number's text).
FieldValue FieldValueOf(const ParamValue& value);

// The order of two values (below, equal to or above 0) that the datasets sort and locate by.
// NULL is below every value and equal to NULL. Numbers (integer, decimal, double, bool) by value:
// integers and decimals exactly, through double when either is a double. Date and Timestamp by
// moment (a Date is that day's midnight), Time with Time, texts by their bytes (code point order).
// Values of different kinds (one field never holds them; a locate converts its key to the field's
// kind first) order as number < date or timestamp < time < text.
int CompareValues(const FieldValue& a, const FieldValue& b);

namespace detail {
// "[-|+]digits[.digits]" (blanks around it allowed, a "," taken as the point) as the value of a
// decimal of the given scale, rounded half up; false when the text is no such number or does
// not fit 18 digits.
bool ParseScaled(std::string text, int scale, std::int64_t& out);
}  // namespace detail

}  // namespace tolva::db
