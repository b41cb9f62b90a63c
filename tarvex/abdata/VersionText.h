#pragma once
// Text form of a database version number, as shown and compared by the update program.
#include <string>

namespace tolva::abdata {

// Shortest decimal text with "." as decimal point, padded with "0" to at least five characters:
// 1.29 -> "1.290", 1.3 -> "1.300", 1.294 -> "1.294"; a whole number gets its point: 2 -> "2.000".
std::string FormatVersion(double version);

}  // namespace tolva::abdata
