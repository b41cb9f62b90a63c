/*
 * Reads one column of a fetched row and turns it into text, integers, doubles, booleans, dates or
 * times. A Field pairs the column's metadata (type, scale, charset, length, null offset, subtype)
 * with a pointer to the row's bytes, and reads blobs through blobs_. Every As* reader checks the
 * null indicator first and returns a neutral default (empty, zero, false, default date) for null;
 * the Opt* readers turn null into nullopt instead. Conversions build on one another: text columns
 * are parsed from the trimmed AsString, AsBoolean falls back to AsInt64, and date and time parts
 * come from AsTimestamp.
 */
#include "platform/db/Field.h"

#include "platform/db/Charset.h"
#include "platform/db/DbError.h"
#include "platform/db/FbClient.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace tolva::db {
using detail::dateText;
using detail::scaledText;
using detail::timeText;

namespace {

// Copies instead of casting, so a value at any offset in the row buffer is read whatever its
// alignment.
template <typename T>
T load(const unsigned char* p)
{
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// Decoding goes through the loaded client library, so it can throw DbError when that library
// cannot be loaded.
Date decodeDate(ISC_DATE value)
{
    unsigned y = 0, m = 0, d = 0;
    detail::fbClient().util->decodeDate(value, &y, &m, &d);
    return {static_cast<int>(y), static_cast<int>(m), static_cast<int>(d)};
}

// fractions counts tenths of a millisecond: 1234 becomes millisecond 123 and tenth 4.
Time decodeTime(ISC_TIME value)
{
    unsigned h = 0, mi = 0, s = 0, fractions = 0;
    detail::fbClient().util->decodeTime(value, &h, &mi, &s, &fractions);
    return {static_cast<int>(h), static_cast<int>(mi), static_cast<int>(s), static_cast<int>(fractions / 10),
            static_cast<int>(fractions % 10)};
}

// A CHAR(n) value: the engine sends n times the character set's widest character, filled with
// blanks, so a multi-byte set carries more bytes than the column has characters. Only the first n
// characters are the value.
std::string fixedText(unsigned charsetId, std::string_view bytes)
{
    std::size_t bytesPerCharacter = 1;
    // Only the low byte is compared with the set ids. Single-byte and unlisted sets are returned
    // whole, padding included.
    switch (charsetId & 0xFF) {
    case detail::kCharsetUtf8: bytesPerCharacter = 4; break;
    case 3: bytesPerCharacter = 3; break;  // UNICODE_FSS
    default: return fromEngine(charsetId, bytes);
    }
    // Example: CHAR(2) UTF8 holding "éa" arrives as 8 bytes, c3 a9 61 and five blanks. characters
    // is 2, the loop stops at end 3, and the padding is dropped. Blanks inside the first n
    // characters are kept.
    std::size_t characters = bytes.size() / bytesPerCharacter;
    std::size_t end = 0;
    while (end < bytes.size() && characters > 0) {
        // Skip the continuation bytes of the character that starts at `end`.
        ++end;
        while (end < bytes.size() && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80)
            ++end;
        --characters;
    }
    return fromEngine(charsetId, bytes.substr(0, end));
}

std::string doubleText(double value)
{
    char buffer[64];
    // Without a precision, to_chars writes the shortest text that reads back as the same double.
    // 64 bytes is more than any double needs.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Strips only spaces, not tabs, from both ends. An all-blank string becomes empty.
std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

namespace detail {

std::string dateText(const Date& d)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", d.year, d.month, d.day);
    return buffer;
}

// Examples: millisecond 120 with tenth 0 gives "12:05:00.120"; millisecond 0 with tenth 5 gives
// "12:05:00.0005".
std::string timeText(const Time& t)
{
    char buffer[32];
    // The engine keeps tenths of a millisecond: a fourth digit when there is one, so that the
    // text (a key that travels, a value shown) names exactly the stored time.
    if (t.tenthMillisecond)
        std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d%d", t.hour, t.minute, t.second, t.millisecond,
                      t.tenthMillisecond);
    else if (t.millisecond)
        std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", t.hour, t.minute, t.second, t.millisecond);
    else
        std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    return buffer;
}

// A scale of zero or more appends that many zeros, except to zero itself, which stays "0".
std::string scaledText(std::int64_t value, int scale)
{
    if (scale >= 0) {
        std::string text = std::to_string(value);
        if (value != 0)
            text.append(static_cast<std::size_t>(scale), '0');
        return text;
    }
    const bool negative = value < 0;
    // Work on the magnitude as unsigned so INT64_MIN survives.
    std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::string digits = std::to_string(magnitude);
    const std::size_t places = static_cast<std::size_t>(-scale);
    // Pads so that at least one digit stands before the point. Value -5 at scale -2: "5" becomes
    // "005", then "0.05", then "-0.05".
    if (digits.size() <= places)
        digits.insert(0, places - digits.size() + 1, '0');
    digits.insert(digits.size() - places, ".");
    return negative ? "-" + digits : digits;
}

}  // namespace detail

// The null indicator is a short at nullOffset in the row. Any nonzero value means null.
bool Field::IsNull() const
{
    return load<short>(row_ + column_->nullOffset) != 0;
}

// Returns the stored integer before the scale is applied. Types that are not integers give 0, and
// only the integer cases call it.
std::int64_t Field::scaled() const
{
    switch (column_->type) {
    case sqltype::Short: return load<std::int16_t>(data());
    case sqltype::Long: return load<std::int32_t>(data());
    case sqltype::Int64: return load<std::int64_t>(data());
    default: return 0;
    }
}

std::string Field::AsString() const
{
    if (IsNull())
        return {};
    const unsigned char* p = data();
    switch (column_->type) {
    case sqltype::Varying: {
        // A VARCHAR value is a 2-byte length followed by that many bytes.
        const auto length = load<std::uint16_t>(p);
        return fromEngine(column_->charset, std::string_view(reinterpret_cast<const char*>(p + 2), length));
    }
    case sqltype::Text:
        return fixedText(column_->charset, std::string_view(reinterpret_cast<const char*>(p), column_->length));
    case sqltype::Short:
    case sqltype::Long:
    case sqltype::Int64:
        return scaledText(scaled(), column_->scale);
    case sqltype::Float: return doubleText(load<float>(p));
    case sqltype::Double:
    case sqltype::DFloat: return doubleText(load<double>(p));
    case sqltype::TypeDate: return dateText(AsDate());
    case sqltype::TypeTime: return timeText(AsTime());
    case sqltype::Timestamp: {
        const Timestamp ts = AsTimestamp();
        return dateText(ts.date) + " " + timeText(ts.time);
    }
    case sqltype::Boolean: return *p ? "True" : "False";
    case sqltype::Blob: {
        // Blobs are read through blobs_ for this column and row. Only subtype 1 is converted from
        // its charset; other subtypes come back as raw bytes.
        const std::string bytes = blobs_->blobBytes(index_, row_);
        return column_->subType == 1 ? fromEngine(column_->charset, bytes) : bytes;
    }
    default:
        throw DbUsageError("Field \"" + Name() + "\" has SQL type " + std::to_string(column_->type) +
                           ", which cannot be read as text");
    }
}

std::int64_t Field::AsInt64() const
{
    if (IsNull())
        return 0;
    switch (column_->type) {
    case sqltype::Short:
    case sqltype::Long:
    case sqltype::Int64: {
        // Division truncates toward zero, so 199 at scale -2 (1.99) gives 1 and -199 gives -1.
        std::int64_t value = scaled();
        for (int s = column_->scale; s < 0; ++s)
            value /= 10;
        for (int s = column_->scale; s > 0; --s)
            value *= 10;
        return value;
    }
    case sqltype::Float:
    case sqltype::Double:
    // llround rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    case sqltype::DFloat: return static_cast<std::int64_t>(std::llround(AsDouble()));
    case sqltype::Boolean: return *data() ? 1 : 0;
    case sqltype::Varying:
    case sqltype::Text:
    case sqltype::Blob: {
        // The whole trimmed text must parse, so "12abc" and "" throw. from_chars also rejects a
        // leading plus sign.
        const std::string text = trimmed(AsString());
        std::int64_t value = 0;
        const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size())
            throw DbUsageError("Field \"" + Name() + "\": \"" + text + "\" is not an integer");
        return value;
    }
    default:
        throw DbUsageError("Field \"" + Name() + "\" cannot be read as an integer");
    }
}

int Field::AsInteger() const
{
    const std::int64_t value = AsInt64();
    // The range check runs after AsInt64, so a null field still gives 0 here.
    if (value < INT32_MIN || value > INT32_MAX)
        throw DbUsageError("Field \"" + Name() + "\": " + std::to_string(value) + " does not fit an integer");
    return static_cast<int>(value);
}

double Field::AsDouble() const
{
    if (IsNull())
        return 0.0;
    switch (column_->type) {
    case sqltype::Short:
    case sqltype::Long:
    case sqltype::Int64: {
        // With scale 0 the stored integer is already the value and is converted directly.
        if (column_->scale == 0)
            return static_cast<double>(scaled());
        // Through the decimal text, so the result is the double nearest to the exact value;
        // multiplying by a power of ten below one rounds twice (1.15 would read 1.1500000000000001).
        const std::string text = scaledText(scaled(), column_->scale);
        double value = 0;
        std::from_chars(text.data(), text.data() + text.size(), value);
        return value;
    }
    case sqltype::Float: return load<float>(data());
    case sqltype::Double:
    case sqltype::DFloat: return load<double>(data());
    case sqltype::Boolean: return *data() ? 1.0 : 0.0;
    case sqltype::Varying:
    case sqltype::Text:
    case sqltype::Blob: {
        const std::string text = trimmed(AsString());
        double value = 0;
        const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size())
            throw DbUsageError("Field \"" + Name() + "\": \"" + text + "\" is not a number");
        return value;
    }
    default:
        throw DbUsageError("Field \"" + Name() + "\" cannot be read as a number");
    }
}

bool Field::AsBoolean() const
{
    if (IsNull())
        return false;
    if (column_->type == sqltype::Boolean)
        return *data() != 0;
    // Other types go through AsInt64. NUMERIC 0.5 truncates to 0 and reads false, and text such as
    // "yes" throws DbUsageError.
    return AsInt64() != 0;
}

Date Field::AsDate() const
{
    if (IsNull())
        return {};
    switch (column_->type) {
    case sqltype::TypeDate: return decodeDate(load<ISC_DATE>(data()));
    // A timestamp read as a date drops its time part.
    case sqltype::Timestamp: return AsTimestamp().date;
    default: throw DbUsageError("Field \"" + Name() + "\" is not a date");
    }
}

Time Field::AsTime() const
{
    if (IsNull())
        return {};
    switch (column_->type) {
    case sqltype::TypeTime: return decodeTime(load<ISC_TIME>(data()));
    case sqltype::Timestamp: return AsTimestamp().time;
    default: throw DbUsageError("Field \"" + Name() + "\" is not a time");
    }
}

Timestamp Field::AsTimestamp() const
{
    if (IsNull())
        return {};
    switch (column_->type) {
    case sqltype::Timestamp: {
        const auto ts = load<ISC_TIMESTAMP>(data());
        return {decodeDate(ts.timestamp_date), decodeTime(ts.timestamp_time)};
    }
    // A DATE read as a timestamp gets a default time; a TIME gets a default date.
    case sqltype::TypeDate: return {AsDate(), {}};
    case sqltype::TypeTime: return {{}, AsTime()};
    default: throw DbUsageError("Field \"" + Name() + "\" is not a date or time");
    }
}

// Unlike the As* readers, a null becomes nullopt, so it is not mistaken for empty text or zero.
std::optional<std::string> Field::OptString() const
{
    return IsNull() ? std::nullopt : std::optional<std::string>(AsString());
}

std::optional<std::int64_t> Field::OptInt64() const
{
    return IsNull() ? std::nullopt : std::optional<std::int64_t>(AsInt64());
}

std::optional<double> Field::OptDouble() const
{
    return IsNull() ? std::nullopt : std::optional<double>(AsDouble());
}

std::optional<Timestamp> Field::OptTimestamp() const
{
    return IsNull() ? std::nullopt : std::optional<Timestamp>(AsTimestamp());
}

}  // namespace tolva::db
