/*
 * Converts text between UTF-8 and Windows-1252 and checks text in either form. nextCodePoint is
 * the single UTF-8 decoder: utf8ToWin1252, isWin1252Representable and isValidUtf8 all walk text
 * with it. toWin1252Byte maps each decoded code point back through the same 32-entry table that
 * win1252ToUtf8 uses forwards, so both directions agree on bytes 0x80..0x9F. The buffer forms
 * first size their output for the longest possible result, write through a raw pointer, and then
 * cut the string to the length actually written.
 */
#include "platform/base/TextEncoding.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

namespace tolva::base {
namespace {

// Code points of bytes 0x80..0x9F; the rest of Windows-1252 equals Latin-1.
constexpr std::array<char32_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

// The length is chosen by range. Example: U+00E9 is below 0x800, so it takes two bytes: 0xC0|0x03
// = 0xC3 and 0x80|0x29 = 0xA9. No range check is made here.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Requires pos < s.size(), because s[pos] is read before any bound check. The lead byte's high
// bits give the length and its low bits the first payload bits; each continuation byte must be
// 10xxxxxx and adds six bits. Example: E2 82 AC gives 0x2, then (0x2<<6)|0x02 = 0x82, then
// (0x82<<6)|0x2C = 0x20AC. pos moves only on success.
std::optional<char32_t> nextCodePoint(std::string_view s, size_t& pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    int len = 0;
    char32_t cp = 0;
    if (b0 < 0x80) {
        ++pos;
        return b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        // This case covers a lone continuation byte (10xxxxxx) and any lead byte from 0xF8 up.
        return std::nullopt;
    }
    // The sequence is cut short by the end of the text.
    if (pos + len > s.size()) return std::nullopt;
    for (int i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Reject overlong forms, surrogates and values beyond Unicode.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        return std::nullopt;
    pos += len;
    return cp;
}

namespace {

// ASCII and 0xA0..0xFF map to the byte of the same value. Everything else is a linear search of
// the 32-entry table, where the index plus 0x80 gives the byte. A code point in 0x80..0x9F is
// found only if the table holds it.
std::optional<char> toWin1252Byte(char32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(cp);
    for (size_t i = 0; i < kHigh.size(); ++i)
        if (kHigh[i] == cp) return static_cast<char>(0x80 + i);
    return std::nullopt;
}

}  // namespace

void win1252ToUtf8(std::string_view bytes, std::string& out) {
    // Written in place into room for the longest result (three bytes a character), then cut.
    out.resize(bytes.size() * 3);
    char* p = out.data();
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes 0x80..0x9F go through the table, and every other byte is its own code point. Every
        // table entry is below U+10000, so no result needs the four-byte form.
        const char32_t cp = b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : b;
        if (cp < 0x80) {
            *p++ = c;
        } else if (cp < 0x800) {
            *p++ = static_cast<char>(0xC0 | (cp >> 6));
            *p++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            *p++ = static_cast<char>(0xE0 | (cp >> 12));
            *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *p++ = static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    // p - out.data() is the count actually written. This resize only shrinks the string, so the
    // written bytes stay.
    out.resize(static_cast<std::size_t>(p - out.data()));
}

std::string win1252ToUtf8(std::string_view bytes) {
    std::string out;
    win1252ToUtf8(bytes, out);
    return out;
}

void utf8ToWin1252(std::string_view utf8, std::string& out) {
    // Never longer than the UTF-8 text: written in place, then cut.
    out.resize(utf8.size());
    char* p = out.data();
    size_t pos = 0;
    while (pos < utf8.size()) {
        const auto b0 = static_cast<unsigned char>(utf8[pos]);
        // ASCII is copied directly, which skips the decoder in the common case.
        if (b0 < 0x80) {
            *p++ = static_cast<char>(b0);
            ++pos;
            continue;
        }
        // at keeps the character's start for the error message, because nextCodePoint moves pos
        // past the character on success.
        const size_t at = pos;
        const auto cp = nextCodePoint(utf8, pos);
        if (!cp) throw EncodingError("malformed UTF-8 at byte " + std::to_string(at));
        const auto b = toWin1252Byte(*cp);
        if (!b) {
            // The message quotes the character as its UTF-8 bytes and gives its code point as at
            // least four upper-case hex digits, e.g. "Ā" (U+0100).
            throw EncodingError("the character \"" + std::string(utf8.substr(at, pos - at)) +
                                "\" (U+" + [&] {
                                    char buf[16];
                                    std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(*cp));
                                    return std::string(buf);
                                }() + ") cannot be written in Windows-1252");
        }
        *p++ = *b;
    }
    out.resize(static_cast<std::size_t>(p - out.data()));
}

std::string utf8ToWin1252(std::string_view utf8) {
    std::string out;
    utf8ToWin1252(utf8, out);
    return out;
}

bool isAscii(std::string_view bytes) noexcept {
    // Eight bytes at a time: texts are checked for every bound value and every line read.
    std::size_t i = 0;
    std::uint64_t any = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word;
        // memcpy loads eight bytes without an aligned pointer cast.
        std::memcpy(&word, bytes.data() + i, 8);
        any |= word;
    }
    // The remaining size % 8 bytes are checked one at a time.
    for (; i < bytes.size(); ++i) any |= static_cast<unsigned char>(bytes[i]);
    // OR-ing keeps every set high bit. The mask tests bit 7 in each of the eight byte lanes, so
    // the byte order of the load does not matter.
    return (any & 0x8080808080808080ull) == 0;
}

bool isWin1252Representable(std::string_view utf8) noexcept {
    size_t pos = 0;
    while (pos < utf8.size()) {
        const auto cp = nextCodePoint(utf8, pos);
        // The walk stops at the first malformed sequence or unmappable character, so malformed
        // UTF-8 counts as not representable.
        if (!cp || !toWin1252Byte(*cp)) return false;
    }
    return true;
}

bool isValidUtf8(std::string_view bytes) noexcept {
    size_t pos = 0;
    while (pos < bytes.size())
        if (!nextCodePoint(bytes, pos)) return false;
    return true;
}

// A character is counted as one byte plus the continuation bytes (10xxxxxx) that follow it;
// nothing is validated. Example: "aé€" with characters = 2 steps over 'a' and the two bytes of é,
// and returns 3.
std::size_t utf8CharacterOffset(std::string_view utf8, std::size_t characters) noexcept {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < characters && pos < utf8.size(); ++n) {
        ++pos;
        while (pos < utf8.size() && (static_cast<unsigned char>(utf8[pos]) & 0xC0) == 0x80) ++pos;
    }
    return pos;
}

}  // namespace tolva::base
