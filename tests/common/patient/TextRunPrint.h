/*
 * Google Test prints CharFormat and TextRun through these functions. A failed comparison then
 * shows each run's text in quotes, its font, its set style flags, its colour in hex, its size and
 * "super" or "sub" when raised.
 */
#pragma once
// Readable runs and formats in test failures.
#include <ostream>

#include "common/patient/RtfWriters.h"

namespace tolva::patient {

// The colour is printed in hex, then the stream goes back to decimal so that the size and any
// later output print in decimal.
inline void PrintTo(const CharFormat& f, std::ostream* os) {
    *os << "{font=\"" << f.FontName << "\"" << (f.Bold ? " bold" : "") << (f.Italic ? " italic" : "")
        << (f.Underline ? " underline" : "") << " colour=" << std::hex << f.Color << std::dec << " size=" << f.Size
        << (f.Align == VerticalAlign::Superscript ? " super" : f.Align == VerticalAlign::Subscript ? " sub" : "") << "}";
}

// Google Test finds these PrintTo overloads by argument-dependent lookup, because they sit in the
// same namespace as TextRun and CharFormat.
inline void PrintTo(const TextRun& r, std::ostream* os) {
    *os << "\"" << r.Text << "\" ";
    PrintTo(r.Format, os);
}

}  // namespace tolva::patient
