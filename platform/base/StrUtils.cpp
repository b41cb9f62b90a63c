/*
 * Trims, changes case and compares UTF-8 text the way Delphi's routines do. The plain forms work
 * byte by byte on ASCII letters. The Ansi forms decode code points, map them through the
 * Windows-1252 letter pairs and encode them again. Malformed bytes pass through that decoding and
 * encoding unchanged.
 */
#include "platform/base/StrUtils.h"

#include "platform/base/TextEncoding.h"

#include <cstdint>

namespace tolva::base {
namespace {

// Covers bytes 0 to 32; UTF-8 bytes are 0x80 or above, so multi-byte characters are never cut.
bool isTrimmed(unsigned char c) { return c <= ' '; }

// Malformed bytes are taken one by one as lone-surrogate markers so that comparing and case
// mapping never fail and keep such bytes as they are.
char32_t nextChar(std::string_view s, std::size_t& i) {
    if (auto cp = nextCodePoint(s, i)) return *cp;
    // The byte at i is taken alone: a stray 0xE4 becomes 0xDCE4, and i moves one byte on.
    return 0xDC00 + static_cast<unsigned char>(s[i++]);
}

void appendChar(std::string& out, char32_t cp) {
    // Only the malformed-byte markers fall in this range, since bytes below 0x80 always decode;
    // 0xDCE4 is written back as the single byte 0xE4.
    if (cp >= 0xDC80 && cp <= 0xDCFF)
        out += static_cast<char>(cp - 0xDC00);
    else
        appendUtf8(out, cp);
}

// The letter pairs of Windows-1252.
char32_t ansiLower(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    // Latin-1 capitals, without × (0xD7): Ä 0xC4 maps to ä 0xE4.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    switch (c) {
        case 0x160: return 0x161;  // Š
        case 0x152: return 0x153;  // Œ
        case 0x17D: return 0x17E;  // Ž
        // Ÿ has its small letter at 0xFF, outside the +32 pattern.
        case 0x178: return 0xFF;   // Ÿ
        default: return c;
    }
}

char32_t ansiUpper(char32_t c) {
    if (c >= 'a' && c <= 'z') return c - 32;
    // ß (0xDF) lies below this range and stays as it is; ÷ (0xF7) is excluded.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
    switch (c) {
        case 0x161: return 0x160;
        case 0x153: return 0x152;
        case 0x17E: return 0x17D;
        case 0xFF: return 0x178;
        default: return c;
    }
}

template <typename Map>
std::string mapCodePoints(std::string_view s, Map map) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) appendChar(out, map(nextChar(s, i)));
    return out;
}

}  // namespace

std::string Trim(std::string_view text) { return TrimRight(TrimLeft(text)); }

std::string TrimLeft(std::string_view text) {
    std::size_t b = 0;
    while (b < text.size() && isTrimmed(static_cast<unsigned char>(text[b]))) ++b;
    return std::string(text.substr(b));
}

std::string TrimRight(std::string_view text) {
    std::size_t e = text.size();
    while (e > 0 && isTrimmed(static_cast<unsigned char>(text[e - 1]))) --e;
    return std::string(text.substr(0, e));
}

std::string UpperCase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
}

std::string LowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

bool SameText(std::string_view a, std::string_view b) noexcept {
    // Texts of different byte length never match; only ASCII letters fold, so "Ä" and "ä" differ.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

std::string AnsiUpperCase(std::string_view utf8) { return mapCodePoints(utf8, ansiUpper); }
std::string AnsiLowerCase(std::string_view utf8) { return mapCodePoints(utf8, ansiLower); }

int AnsiCompareText(std::string_view a, std::string_view b) noexcept {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const char32_t x = ansiLower(nextChar(a, i));
        const char32_t y = ansiLower(nextChar(b, j));
        // Order is by code point after lower-casing, not by locale: "ä" (0xE4) sorts after "z"
        // (0x7A).
        if (x != y) return x < y ? -1 : 1;
    }
    // When one text is a prefix of the other, the longer one is greater: "ab" against "abc" gives
    // -1.
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

bool AnsiSameText(std::string_view a, std::string_view b) noexcept {
    return AnsiCompareText(a, b) == 0;
}

}  // namespace tolva::base
