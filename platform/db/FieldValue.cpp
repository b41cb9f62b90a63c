/*
 * Converts fetched column values and bound parameter values into the FieldValue variant, renders a
 * value as text or as a statement parameter, and orders two values. FieldValueOf(Field) reads
 * scaled integer columns through their text with ParseScaled into an exact DecimalValue, and hands
 * every other column to ParamValueOf, whose result the ParamValue overload widens. CompareValues
 * settles NULLs first, then the value class from classOf, and then dispatches to the numeric,
 * moment, time-of-day or byte comparison. The numeric path stays exact through 128-bit decimals
 * unless a double takes part.
 */
#include "platform/db/FieldValue.h"

#include <charconv>
#include <type_traits>

namespace tolva::db {
namespace {

// Every kind of number compares with every other; dates with timestamps; times with times. Values
// of different classes (which one field never holds) order by class.
enum class ValueClass { Number, Moment, TimeOfDay, Text };

// The order of the enumerators decides how values of different classes sort. Anything that is not
// a moment, time or text (int64, double, decimal, bool) counts as a number.
ValueClass classOf(const FieldValue& v)
{
    if (std::holds_alternative<Date>(v) || std::holds_alternative<Timestamp>(v))
        return ValueClass::Moment;
    if (std::holds_alternative<Time>(v))
        return ValueClass::TimeOfDay;
    if (std::holds_alternative<std::string>(v))
        return ValueClass::Text;
    return ValueClass::Number;
}

// Called only for number-class values that are not doubles. An int64 keeps its value at scale 0,
// and a bool becomes 1 or 0 at scale 0.
DecimalValue decimalOf(const FieldValue& v)
{
    if (const auto* d = std::get_if<DecimalValue>(&v))
        return *d;
    if (const auto* i = std::get_if<std::int64_t>(&v))
        return {*i, 0};
    return {std::get<bool>(v) ? 1 : 0, 0};
}

// A decimal becomes a double by repeated division or multiplication by 10: {1250, -2} is divided
// twice to give 12.5, and a positive scale multiplies instead.
double doubleOf(const FieldValue& v)
{
    if (const auto* d = std::get_if<double>(&v))
        return *d;
    const DecimalValue dec = decimalOf(v);
    double value = static_cast<double>(dec.value);
    for (int i = dec.scale; i < 0; ++i)
        value /= 10;
    for (int i = 0; i < dec.scale; ++i)
        value *= 10;
    return value;
}

// Both values are brought to the finer scale before they are compared. For {125, -1} against
// {1250, -2}, 125 is multiplied by 10 once, giving 1250 = 1250, so 12.5 equals 12.50.
int compareDecimals(DecimalValue a, DecimalValue b)
{
    // Both at the finer scale, in 128 bits so that 18 digits may still gain places.
    __int128 x = a.value;
    __int128 y = b.value;
    for (int i = b.scale; i < a.scale; ++i)
        x *= 10;
    for (int i = a.scale; i < b.scale; ++i)
        y *= 10;
    return (x > y) - (x < y);
}

int compareNumbers(const FieldValue& a, const FieldValue& b)
{
    // One double on either side sends both values through doubleOf, so int64 values beyond 2^53
    // may compare as equal there.
    if (std::holds_alternative<double>(a) || std::holds_alternative<double>(b)) {
        const double x = doubleOf(a);
        const double y = doubleOf(b);
        return (x > y) - (x < y);
    }
    return compareDecimals(decimalOf(a), decimalOf(b));
}

// A Date is widened to a Timestamp with a value-initialised Time, so both kinds go through
// Timestamp's ordering.
Timestamp momentOf(const FieldValue& v)
{
    if (const auto* d = std::get_if<Date>(&v))
        return {*d, {}};
    return std::get<Timestamp>(v);
}

// Gives -1, 0 or 1 from the type's own > and <.
template <typename T>
int compareOrdered(const T& a, const T& b)
{
    return (a > b) - (a < b);
}

}  // namespace

namespace detail {

// Example at scale -2: " -12,345 " is trimmed, and its sign is taken off, leaving whole "12" and
// fraction "345". The digits become "1234", the third fraction digit 5 rounds this up to 1235, and
// out is -1235.
bool ParseScaled(std::string text, int scale, std::int64_t& out)
{
    // An all-blank text is emptied here. In the second erase, npos + 1 wraps to 0, which leaves it
    // empty as well.
    text.erase(0, text.find_first_not_of(' '));
    text.erase(text.find_last_not_of(' ') + 1);
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.erase(0, 1);
    }
    // Either '.' or ',' is the point. A second point character lands in the fraction and fails the
    // digit check.
    const std::size_t point = text.find_first_of(".,");
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? std::string() : text.substr(point + 1);
    // A bare sign or a lone point has no digits and is rejected, while "5." and ".5" both pass.
    if (whole.empty() && fraction.empty())
        return false;
    for (char c : whole + fraction)
        if (c < '0' || c > '9')
            return false;
    // Only a negative scale has fraction places. At scale 0 or above, the fraction feeds only the
    // rounding digit.
    const std::size_t places = scale < 0 ? static_cast<std::size_t>(-scale) : 0;
    std::string digits = whole + fraction.substr(0, std::min(places, fraction.size()));
    // Short fractions are padded with zeros, so "3.5" at scale -2 gives the digits "350".
    digits.append(places - std::min(places, fraction.size()), '0');
    // Leading zeros are stripped, so the 18-digit limit counts significant digits. A value of all
    // zeros leaves an empty string, which is read as 0.
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    if (digits.size() > 18)
        return false;
    std::int64_t value = digits.empty() ? 0 : std::stoll(digits);
    // Rounding is half up on the magnitude before the sign is applied, so "-0.005" at scale -2
    // becomes -1.
    if (fraction.size() > places && fraction[places] >= '5')
        ++value;
    // For a positive scale the value is divided down to units of 10^scale, which truncates after
    // the rounding above.
    for (int i = 0; i < scale; ++i)
        value /= 10;
    out = negative ? -value : value;
    return true;
}

}  // namespace detail

std::string FieldValueText(const FieldValue& value)
{
    struct Visitor {
        std::string operator()(std::monostate) const { return {}; }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(std::int64_t v) const { return std::to_string(v); }
        std::string operator()(double v) const
        {
            char buffer[64];
            // std::to_chars gives the shortest form that reads back to the same double,
            // independent of the locale.
            return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, v).ptr);
        }
        std::string operator()(const DecimalValue& d) const { return detail::scaledText(d.value, d.scale); }
        std::string operator()(const Date& d) const { return detail::dateText(d); }
        std::string operator()(const Time& t) const { return detail::timeText(t); }
        std::string operator()(const Timestamp& ts) const { return detail::dateText(ts.date) + " " + detail::timeText(ts.time); }
        std::string operator()(bool v) const { return v ? "True" : "False"; }
    };
    return std::visit(Visitor{}, value);
}

// A decimal becomes its exact text, so no binary rounding happens on the way into a parameter.
// Every other alternative passes through with its own type.
ParamValue ToParamValue(const FieldValue& value)
{
    struct Visitor {
        ParamValue operator()(std::monostate) const { return std::monostate{}; }
        ParamValue operator()(const std::string& s) const { return s; }
        ParamValue operator()(std::int64_t v) const { return v; }
        ParamValue operator()(double v) const { return v; }
        ParamValue operator()(const DecimalValue& d) const { return detail::scaledText(d.value, d.scale); }
        ParamValue operator()(const Date& d) const { return d; }
        ParamValue operator()(const Time& t) const { return t; }
        ParamValue operator()(const Timestamp& ts) const { return ts; }
        ParamValue operator()(bool v) const { return v; }
    };
    return std::visit(Visitor{}, value);
}

FieldValue FieldValueOf(const Field& field)
{
    // ParamValueOf returns a scaled integer column as its text. ParseScaled turns that text back
    // into the exact integer, so "12.50" at scale -2 becomes {1250, -2}.
    const int type = field.SqlType();
    if (!field.IsNull() && field.Info().scale != 0 &&
        (type == sqltype::Short || type == sqltype::Long || type == sqltype::Int64)) {
        std::int64_t v = 0;
        detail::ParseScaled(field.AsString(), field.Info().scale, v);
        return DecimalValue{v, field.Info().scale};
    }
    // Every other kind as the statement layer reads it.
    return FieldValueOf(ParamValueOf(field));
}

FieldValue FieldValueOf(const ParamValue& value)
{
    // int32 widens to int64. Every other alternative converts to the FieldValue alternative of the
    // same type.
    return std::visit(
        [](const auto& v) -> FieldValue {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::int32_t>)
                return std::int64_t{v};
            else
                return v;
        },
        value);
}

int CompareValues(const FieldValue& a, const FieldValue& b)
{
    const bool nullA = IsNullValue(a);
    const bool nullB = IsNullValue(b);
    // nullB - nullA gives 0 when both values are NULL, -1 when only a is NULL, and 1 when only b
    // is NULL.
    if (nullA || nullB)
        return nullB - nullA;

    const ValueClass classA = classOf(a);
    const ValueClass classB = classOf(b);
    // Values of different classes compare by enumerator order: Number < Moment < TimeOfDay < Text.
    if (classA != classB)
        return compareOrdered(static_cast<int>(classA), static_cast<int>(classB));
    switch (classA) {
    case ValueClass::Number: return compareNumbers(a, b);
    case ValueClass::Moment: return compareOrdered(momentOf(a), momentOf(b));
    case ValueClass::TimeOfDay: return compareOrdered(std::get<Time>(a), std::get<Time>(b));
    case ValueClass::Text: {
        // std::string::compare compares through char_traits<char>, which orders characters as
        // unsigned char. UTF-8 texts therefore sort by code point, and the result is folded to -1,
        // 0 or 1.
        const int c = std::get<std::string>(a).compare(std::get<std::string>(b));
        return (c > 0) - (c < 0);
    }
    }
    // Reached only when the switch matches no enumerator; each of the four is returned above.
    return 0;
}

}  // namespace tolva::db
