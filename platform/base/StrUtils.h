#pragma once
// Delphi's small string routines on UTF-8 text. The plain forms (UpperCase, SameText) change only
// ASCII letters, as Delphi's do; the Ansi forms also fold the letters of Windows-1252 (umlauts,
// accented letters, Š Œ Ž Ÿ), which is what Windows did for names of files, ini keys and the like.
#include <string>
#include <string_view>

namespace tolva::base {

// Remove characters up to and including the blank (control characters too), as Delphi's Trim.
std::string Trim(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);

std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
bool SameText(std::string_view a, std::string_view b) noexcept;

std::string AnsiUpperCase(std::string_view utf8);
std::string AnsiLowerCase(std::string_view utf8);
bool AnsiSameText(std::string_view a, std::string_view b) noexcept;
// <0, 0, >0 comparing the case-folded texts code point by code point.
int AnsiCompareText(std::string_view a, std::string_view b) noexcept;

}  // namespace tolva::base
