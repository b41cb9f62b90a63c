#include "tarvex/abdata/AbdataLineReader.h"

#include "platform/base/TextEncoding.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tolva::abdata {

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// One pass over a line's bytes, eight at a time: whether one is NUL and whether all are ASCII.
struct LineBytes {
    bool hasNul;
    bool ascii;
};

LineBytes scanBytes(std::string_view bytes) noexcept {
    std::uint64_t any = 0, zero = 0;
    const auto take = [&](std::size_t at) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + at, 8);
        any |= word;
        zero |= (word - kOnes) & ~word;  // the high bit of a byte is set when a word has a zero byte
    };
    if (bytes.size() >= 8) {
        for (std::size_t i = 0; i + 8 < bytes.size(); i += 8) take(i);
        take(bytes.size() - 8);  // the last eight bytes, overlapping the word before
    } else {
        for (const char c : bytes) {
            const auto b = static_cast<unsigned char>(c);
            any |= b;
            if (b == 0) zero |= 0x80;
        }
    }
    return {(zero & kHighBits) != 0, (any & kHighBits) == 0};
}

// Copies or decodes into a string whose room is reused from line to line; ASCII is the same in
// UTF-8.
void decodeInto(std::string_view bytes, bool ascii, std::string& out) {
    if (ascii)
        out.assign(bytes.data(), bytes.size());
    else
        base::win1252ToUtf8(bytes, out);
}

void splitInto(std::string_view rawLine, bool ascii, FieldLine& line) {
    if (rawLine.empty()) {
        line.field.assign(kEmptyLineField);
        line.value.clear();
        return;
    }
    // Windows-1252 is single-byte, so splitting the bytes equals splitting the characters.
    const std::size_t fieldLength = rawLine.size() < 2 ? rawLine.size() : 2;
    const std::string_view field = rawLine.substr(0, fieldLength), value = rawLine.substr(fieldLength);
    decodeInto(field, ascii || scanBytes(field).ascii, line.field);
    decodeInto(value, ascii || scanBytes(value).ascii, line.value);
}

}  // namespace

bool isUtf8Text(std::string_view bytes) {
    bool multiByte = false;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
        if (b >= 0xC2 && b <= 0xDF) length = 2;
        else if (b == 0xE0) length = 3, low = 0xA0;
        else if (b == 0xED) length = 3, high = 0x9F;
        else if (b >= 0xE1 && b <= 0xEF) length = 3;
        else if (b == 0xF0) length = 4, low = 0x90;
        else if (b == 0xF4) length = 4, high = 0x8F;
        else if (b >= 0xF1 && b <= 0xF3) length = 4;
        else return false;
        if (bytes.size() - i < length) return false;
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        if (second < low || second > high) return false;
        for (std::size_t k = 2; k < length; ++k)
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
        i += length;
        multiByte = true;
    }
    return multiByte;
}

FieldLine splitFieldLine(std::string_view rawLine) {
    FieldLine line;
    splitInto(rawLine, scanBytes(rawLine).ascii, line);
    return line;
}

AbdataLineReader::AbdataLineReader(const std::filesystem::path& path, const std::optional<FileIdentity>& expected)
    : path_(path) {
    file_.emplace(path, expected);
}

AbdataLineReader::~AbdataLineReader() = default;

AbdataLineReader::AbdataLineReader(std::istream& in) : in_(&in) {}

void AbdataLineReader::refill() {
    constexpr std::size_t kBlock = 1 << 16;
    // Keep the unfinished line; a line longer than the block makes the buffer grow.
    if (end_ > begin_) std::memmove(block_.data(), block_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    scanned_ -= begin_;
    begin_ = 0;
    if (block_.size() < end_ + kBlock) block_.resize(end_ + kBlock);
    ssize_t n;
    do n = ::read(file_->descriptor(), block_.data() + end_, kBlock);
    while (n < 0 && errno == EINTR);
    if (n < 0) throw AbdataFileError("Cannot read the data file '" + path_.string() + "'");
    end_ += static_cast<std::size_t>(n);
    bytesRead_ += static_cast<std::uint64_t>(n);
    if (n == 0) atEnd_ = true;
}

void AbdataLineReader::checkLength(std::size_t length) const {
    if (length > kMaxLineLength)
        throw AbdataFileError("The data file '" + path_.string() + "' has a line longer than " +
                              std::to_string(kMaxLineLength) + " bytes after line " + std::to_string(lineNumber_));
}

void AbdataLineReader::checkBytes(std::string_view line, bool hasNul, bool ascii) {
    lineAscii_ = ascii;
    if (hasNul)
        throw AbdataFileError("The data file '" + path_.string() + "' holds NUL bytes in line " +
                              std::to_string(lineNumber_ + 1) + ": no text file");
    if (!ascii && isUtf8Text(line))
        throw AbdataEncodingError("The data file '" + path_.string() + "' holds UTF-8 text in line " +
                                      std::to_string(lineNumber_ + 1) + ": no Windows-1252 ABDATA file",
                                  lineNumber_ + 1);
}

bool AbdataLineReader::nextLine(std::string_view& line) {
    if (!file_) {
        if (!std::getline(*in_, buffer_)) {
            if (in_->bad()) throw AbdataFileError("Cannot read the data file '" + path_.string() + "'");
            return false;
        }
        line = buffer_;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        checkLength(line.size());
        const LineBytes bytes = scanBytes(line);
        checkBytes(line, bytes.hasNul, bytes.ascii);
        ++lineNumber_;
        return true;
    }
    for (;;) {
        // One pass over the bytes that came with the last refill finds the line end and notes
        // NUL and non-ASCII bytes, so that a long line costs its length once, not once per block.
        const char* const data = block_.data();
        const char* const from = data + begin_;
        const std::size_t scanFrom = scanned_;
        std::size_t i = scanFrom;
        std::size_t lf = end_;
        for (; i + 8 <= end_; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, data + i, 8);
            const std::uint64_t newline = word ^ (kOnes * '\n');
            // The lowest flagged byte of a word is its first zero byte (flags above it can be false).
            const std::uint64_t lineEnd = (newline - kOnes) & ~newline & kHighBits;
            if (lineEnd) {
                const std::size_t bytes = static_cast<std::size_t>(__builtin_ctzll(lineEnd)) / 8;
                // Only the bytes before the line end count; the others read as 0x01 for the checks.
                const std::uint64_t keep = bytes ? ~std::uint64_t{0} >> (64 - 8 * bytes) : 0;
                word = (word & keep) | (kOnes & ~keep);
                lf = i + bytes;
            }
            lineAny_ |= word;
            lineZero_ |= (word - kOnes) & ~word;
            if (lineEnd) break;
        }
        if (lf == end_) {
            for (; i < end_; ++i) {
                const auto b = static_cast<unsigned char>(data[i]);
                if (b == '\n') {
                    lf = i;
                    break;
                }
                lineAny_ |= b;
                if (b == 0) lineZero_ |= 0x80;
            }
        }
        bytesScanned_ += (lf < end_ ? lf + 1 : end_) - scanFrom;
        if (lf < end_) {
            line = std::string_view(from, lf - begin_);
            begin_ = lf + 1;
            scanned_ = begin_;
            break;
        }
        scanned_ = end_;
        if (end_ - begin_ > kMaxLineLength + 1) checkLength(end_ - begin_);
        if (atEnd_) {
            // The last line may lack its line end.
            if (begin_ == end_) return false;
            line = std::string_view(from, end_ - begin_);
            begin_ = end_;
            scanned_ = end_;
            break;
        }
        refill();
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxLineLength) checkLength(line.size());
    const bool hasNul = (lineZero_ & kHighBits) != 0, ascii = (lineAny_ & kHighBits) == 0;
    lineAny_ = lineZero_ = 0;
    // A plain ASCII line (nearly all of them) passes its checks without a call.
    if (hasNul || !ascii) checkBytes(line, hasNul, ascii);
    else lineAscii_ = true;
    ++lineNumber_;
    return true;
}

bool AbdataLineReader::readRawLine(std::string& rawLine) {
    std::string_view line;
    if (!nextLine(line)) return false;
    rawLine.assign(line);
    return true;
}

bool AbdataLineReader::readFieldView(FieldView& line) {
    std::string_view raw;
    if (!nextLine(raw)) return false;
    if (raw.empty()) {
        line = {kEmptyLineField, {}};
    } else if (lineAscii_) {
        const std::size_t fieldLength = raw.size() < 2 ? raw.size() : 2;
        line = {raw.substr(0, fieldLength), raw.substr(fieldLength)};
    } else {
        splitInto(raw, false, decoded_);
        line = {decoded_.field, decoded_.value};
    }
    return true;
}

bool AbdataLineReader::readFieldLine(FieldLine& line) {
    std::string_view raw;
    if (!nextLine(raw)) return false;
    splitInto(raw, lineAscii_, line);
    return true;
}

}  // namespace tolva::abdata
