#pragma once
// The header record ("00K") of a data file and its check before import.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/base/DateTime.h"

namespace tolva::abdata {

struct TKRec {
    bool Valid = false;
    std::string Name;       // file name without folder and extension
    std::string Title;      // header field 06
    std::string ValidDate;  // header field 03, "yyyymmdd"
    std::string SecondDate; // header field 04 as read (checked only when the call checks it)
    base::DateTime ValidDateValue;
    bool Complete = false;  // the header reached a non-empty field 06
    std::string Problem;    // why the header is not valid or not complete (for the log)
    std::int64_t Utf8Line = 0;  // the line that showed the file to be UTF-8 text (0: none)
};

// A header that has not reached its field 06 after this many lines is not a header.
inline constexpr int kMaxHeaderLines = 64;

// What the running import contributes to the check.
struct HeaderCheckContext {
    std::string FileExt;       // expected extension ("GES"/"UPD", no dot) when the call names none
    bool FirstImport = false;  // a first import does not check field 04
};

// Reads the header from the start of the file, line by line, and stops at field 06 or at the first
// field that fails its check: a first line other than "00K"; "00" other than "K"; 01 not the file's
// name upper-cased; 02 not the extension upper-cased; 03 not a date; 04 not a date (unless
// skipDate04 or a first import); 06 empty; no 06 within kMaxHeaderLines lines; a line the reader
// refuses (NUL bytes, overlong, UTF-8 text). A file ending before 06 passes with an empty title and Complete
// false. Fields 05 and 07 on are not read. Throws AbdataFileError when the file cannot be opened.
TKRec ReadFileHeader(const std::filesystem::path& path, bool skipDate04, std::string_view extension,
                     const HeaderCheckContext& context);

}  // namespace tolva::abdata
