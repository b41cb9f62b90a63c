#pragma once
// The fixed 265-byte record exchanged with the application server, in both directions, back to
// back with nothing before or after it:
//
//   offset   0  1 byte    text length L (0..255)
//   offset   1  255 bytes the text: L bytes, then zero fill
//   offset 256  1 byte    key length K (0..8)
//   offset 257  8 bytes   the database key: K bytes, then zero fill
//
// Texts here are the bytes on the wire (Windows-1252); the link converts at its boundary.
#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tolva::db {

inline constexpr std::size_t ServerRecordSize = 265;
inline constexpr std::size_t ServerRecordTextMax = 255;
inline constexpr std::size_t ServerRecordKeyMax = 8;

using TServerMessageRecord = std::array<unsigned char, ServerRecordSize>;

// A text or key that does not fit, or a received record whose length bytes are out of range.
class ERecordFormatError : public std::length_error {
public:
    using std::length_error::length_error;
};

// Throws ERecordFormatError for a text over 255 bytes: a cut text would lose its terminator and
// arrive as a different message. The key is the first 8 bytes of databaseKey.
TServerMessageRecord BuildServerRecord(std::string_view text, std::string_view databaseKey);

// The L significant text bytes; every length byte is valid.
std::string ServerRecordText(const TServerMessageRecord& record);

// The K significant key bytes; throws ERecordFormatError when K is over 8.
std::string ServerRecordKey(const TServerMessageRecord& record);

}  // namespace tolva::db
