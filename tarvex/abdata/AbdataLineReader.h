#pragma once
// Streaming reader of ABDATA data files: one line at a time, never the whole file. Lines end with
// CR LF or LF alone; the bytes are Windows-1252 and come out as UTF-8. Values are not trimmed.
// A line longer than kMaxLineLength or one holding a NUL byte makes the file unreadable
// (AbdataFileError): such a file is no ABDATA text file. So does a line whose bytes above 0x7F all
// form well-formed UTF-8 sequences (AbdataEncodingError): the file was written as UTF-8 (with or
// without a byte-order mark), and decoding it as Windows-1252 would store "MÃ¼ller" for "Müller".
// Windows-1252 text meets that rule only where every character above 0x7F of a line is one of
// "Â".."ß" followed directly by one of "€".."¿" (or a rarer triple), with no other such character
// on the line; German master data do not write that, a UTF-8 file does on every line that has an
// umlaut.
#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tarvex/abdata/DeliveryFile.h"

namespace tolva::abdata {

// A data file written as UTF-8: `line` (1-based) is the first line that shows it.
class AbdataEncodingError : public AbdataFileError {
public:
    AbdataEncodingError(const std::string& what, std::int64_t line) : AbdataFileError(what), line_(line) {}
    std::int64_t line() const { return line_; }

private:
    std::int64_t line_;
};

// True when `bytes` hold bytes above 0x7F and every one of them belongs to a well-formed UTF-8
// sequence (shortest form, no surrogate, nothing above U+10FFFF).
bool isUtf8Text(std::string_view bytes);

// A line split into its two-character field number and the rest as value.
struct FieldLine {
    std::string field;
    std::string value;
};

// The same as views, valid until the next read: into the reader's buffer, or into its decoded
// text where the line holds bytes above 0x7F.
struct FieldView {
    std::string_view field;
    std::string_view value;
};

// The longest line a data file may have: ABDATA lines are a field number and one value. A longer
// line (a file without line breaks) makes the file damaged instead of filling the memory.
inline constexpr std::size_t kMaxLineLength = 1 << 22;

// Field number of an empty line; the parsers and the header reader skip such lines.
inline constexpr std::string_view kEmptyLineField = "-1";

// Splits one raw (Windows-1252) line and decodes both parts. A line of one character has that
// character as field number and an empty value; an empty line gives field "-1".
FieldLine splitFieldLine(std::string_view rawLine);

class AbdataLineReader {
public:
    // Reads a delivery file (DeliveryFile.h): AbdataFileError when it cannot be opened or is no
    // regular file, DeliveryFileChanged when `expected` is given and the file is not that one.
    explicit AbdataLineReader(const std::filesystem::path& path,
                              const std::optional<FileIdentity>& expected = std::nullopt);
    ~AbdataLineReader();
    // Reads from a stream the caller keeps alive (in-memory tests, pipes).
    explicit AbdataLineReader(std::istream& in);

    AbdataLineReader(const AbdataLineReader&) = delete;
    AbdataLineReader& operator=(const AbdataLineReader&) = delete;

    // The next line without its line end, still Windows-1252. False at the end of the file.
    bool readRawLine(std::string& rawLine);
    // The next line split into field number and decoded value. False at the end of the file.
    bool readFieldLine(FieldLine& line);
    // The same without copying an ASCII line (the parsers read every line this way).
    bool readFieldView(FieldView& line);

    // 1-based number of the line last read; 0 before the first.
    std::int64_t lineNumber() const { return lineNumber_; }
    const std::filesystem::path& path() const { return path_; }
    // The file's identity as it was opened (a file of its own only).
    const FileIdentity& identity() const { return file_->identity(); }
    // After the last read: DeliveryFileChanged when the file changed since it was opened.
    void checkUnchanged() const
    {
        if (file_) file_->checkUnchanged();
    }
    // Bytes taken from a file of its own so far, and how many of them were looked at for a line
    // end: each byte is read and looked at once, however long its line.
    std::uint64_t bytesRead() const { return bytesRead_; }
    std::uint64_t bytesScanned() const { return bytesScanned_; }

private:
    // The next line's bytes without the line end, valid until the next read. Throws
    // AbdataFileError for a line longer than kMaxLineLength or holding a NUL byte.
    bool nextLine(std::string_view& line);
    void checkLength(std::size_t length) const;
    // Notes whether the line is ASCII; throws AbdataFileError when it holds a NUL byte,
    // AbdataEncodingError when it is UTF-8 text.
    void checkBytes(std::string_view line, bool hasNul, bool ascii);
    void refill();

    std::optional<DeliveryFile> file_;  // a file of its own
    std::istream* in_ = nullptr;        // or a caller's stream
    std::filesystem::path path_;
    std::string buffer_;
    std::int64_t lineNumber_ = 0;
    // A file of its own is read in large blocks; a caller's stream line by line, so that it is
    // left just after the last line read.
    std::vector<char> block_;
    std::size_t begin_ = 0, end_ = 0;
    std::size_t scanned_ = 0;  // block_ up to here holds no line end after begin_
    bool atEnd_ = false;
    std::uint64_t bytesRead_ = 0, bytesScanned_ = 0;
    bool lineAscii_ = true;  // the last line checked holds ASCII only
    // The bytes of the line being read so far, or'ed word by word: high bits and zero-byte flags.
    std::uint64_t lineAny_ = 0, lineZero_ = 0;
    FieldLine decoded_;      // a non-ASCII line's field views point here
};

}  // namespace tolva::abdata
