#pragma once
// Ini files with the semantics of the Windows profile-file functions, so that a shared, hand-kept
// product ini reads and writes here exactly as it did there:
//  - section and key names match without regard to case (Windows-1252 letters included);
//  - blanks around names and values are trimmed; one pair of matching quotes ("..." or '...')
//    around a value is removed; there are no inline comments (";" inside a value is text);
//  - lines whose first non-blank character is ";" are comments; lines without "=" are ignored;
//  - the first occurrence of a key wins; a key that is present with an empty value reads as "";
//  - a missing or unreadable file reads as an empty file (every read yields its default); something
//    that is no regular file (a folder, a FIFO, a device) is refused with IniFileError, for reads
//    as for writes, and never waited on (the file is opened without blocking).
// The file is Windows-1252 on disk, or UTF-8 when it starts with a UTF-8 byte-order mark (which is
// skipped and kept); names and values are UTF-8 in this interface. A key or section added after a
// last line without a line break (or ending in a bare CR) starts a line of its own.
//
// Like the Windows functions, every call goes to the file: reads see what other writers have
// written, and a write changes the file before it returns. A write replaces one line in place, or
// inserts the key after the last key of its section, or appends a new section at the end of the
// file; every other byte of the file (line ends, comments, blank lines, key order) stays as it was.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolva::base {

// A write that could not be done (read-only file, missing folder, full disk, a name or value that
// cannot be stored). A failed write leaves the file as it was: the new content is written to a
// temporary file in the same folder, which then replaces the file with its permissions, owner and
// group. Where a replacement cannot keep them (a file of another owner, shared by a group; a folder
// the writer may not write; a hard link; an access control list) the file is rewritten in place,
// its growth written first, so that a full disk still fails before any old byte changed.
class IniFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The operator's German text for a file that is no regular file, naming what it is instead
// (`mode`: st_mode).
std::string notARegularFileText(const std::filesystem::path& file, unsigned mode);

class IniFile {
public:
    explicit IniFile(std::filesystem::path fileName);

    const std::filesystem::path& FileName() const noexcept { return fileName_; }

    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;
    // StrToIntDef of the value ("$" and "0x" hexadecimal accepted); the default when the key is
    // missing, empty or not an integer.
    int ReadInteger(std::string_view section, std::string_view key, int defaultValue) const;
    // ReadInteger(section, key, defaultValue ? 1 : 0) != 0, as Windows does.
    bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;

    // Section names in file order, each name once (first spelling).
    std::vector<std::string> ReadSections() const;
    // Key names of the section in file order, each name once (first spelling).
    std::vector<std::string> ReadSection(std::string_view section) const;
    // "Key=Value" for each key of the section in file order (the value as ReadString gives it).
    std::vector<std::string> ReadSectionValues(std::string_view section) const;
    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;

    // Throw IniFileError when the file cannot be written, and EncodingError (TextEncoding.h) for a
    // value outside Windows-1252. Creates the file when it is missing (not its folder).
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, int value);
    void WriteBool(std::string_view section, std::string_view key, bool value);

private:
    std::filesystem::path fileName_;
};

}  // namespace tolva::base
