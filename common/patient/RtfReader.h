#pragma once
// A reader for the subset of RTF that inserted fragments use: groups, the font and colour tables,
// bold, italic, underline, font, size and colour, super- and subscript, paragraphs, tabs, "\'hh"
// (Windows-1252) and "\uN" escapes. Unknown control words are ignored; groups marked "\*" and the
// destinations that hold no text (style sheet, info, pictures, objects) are skipped.
#include <string_view>
#include <vector>

#include "common/patient/RtfWriters.h"

namespace tolva::patient {

// The text of the fragment as runs of one format each (paragraph breaks "\n"; no empty runs; runs
// of equal format merged). A fragment without a font table leaves FontName empty; without "\fs"
// the size is RTF's default of 12 points; colour 0 of the table ("auto") is black.
std::vector<TextRun> ReadRtf(std::string_view rtf);

// Number of positions of runs, counted as a rich edit counts them: UTF-16 units (a character
// outside the Basic Multilingual Plane two, every other character and a paragraph break one).
int RunsLength(const std::vector<TextRun>& runs);

}  // namespace tolva::patient
