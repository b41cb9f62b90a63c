#pragma once
// Windows-1252 <-> UTF-8 at the file and database boundaries. Inside the program every string is
// UTF-8; files, ini values, scripts and database connections with lc_ctype WIN1252 carry cp1252.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tolva::base {

// A character that the target encoding cannot hold. Never replaced by "?" silently.
class EncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Every byte of Windows-1252 maps to a character; the five bytes that Windows leaves unassigned
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 controls of the same value, as Windows does.
std::string win1252ToUtf8(std::string_view bytes);
// The same into `out`, whose room is reused (a reader or writer converting text after text).
void win1252ToUtf8(std::string_view bytes, std::string& out);

// Throws EncodingError for a character outside Windows-1252 or for malformed UTF-8.
std::string utf8ToWin1252(std::string_view utf8);
// The same into `out`, whose room is reused; on an error `out` holds no useful text.
void utf8ToWin1252(std::string_view utf8, std::string& out);

// True when every character of the UTF-8 text can be written in Windows-1252.
bool isWin1252Representable(std::string_view utf8) noexcept;

// True when the bytes are well-formed UTF-8.
bool isValidUtf8(std::string_view bytes) noexcept;

// True when every byte is below 0x80: the same text in UTF-8 and in Windows-1252.
bool isAscii(std::string_view bytes) noexcept;

// Byte offset just past the first `characters` characters of UTF-8 text (its size when it is
// shorter); a cut never splits a character.
std::size_t utf8CharacterOffset(std::string_view utf8, std::size_t characters) noexcept;

// Appends the UTF-8 form of one code point.
void appendUtf8(std::string& out, char32_t cp);
// Decodes the code point at pos and advances pos past it; nullopt (pos unchanged) for malformed
// input (cut, overlong, surrogate or beyond U+10FFFF).
std::optional<char32_t> nextCodePoint(std::string_view s, std::size_t& pos);

}  // namespace tolva::base
