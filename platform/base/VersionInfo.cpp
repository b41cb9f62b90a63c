/*
 * Finds and decodes the version block in any file. readVersionInfo scans the file in overlapping
 * chunks for the marker that marker() unmasks, and passes each hit to blockAt. blockAt reads the
 * length after the marker, bounds it by the file size and the layout limits, and hands the payload
 * to parsePayload. Fd reads with pread at explicit offsets, so the scan and the block reads share
 * no file position. Reader decodes little-endian fields and checks bounds before each read. The
 * first hit that parses wins, and a false marker only moves the scan on.
 */
#include "platform/base/VersionInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/base/Paths.h"
#include "platform/base/StrUtils.h"
#include "platform/base/VersionBlock.h"

namespace tolva::base {
namespace {

namespace vb = versionblock;

class Fd {
public:
    // A failed open leaves -1, which get() reports and the destructor skips. O_CLOEXEC keeps the
    // descriptor out of programs started by exec.
    explicit Fd(const std::filesystem::path& file) : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

    // Reads exactly n bytes at offset; false on a short read or an error.
    bool readAt(std::uint64_t offset, std::size_t n, std::string& out) const {
        out.resize(n);
        std::size_t done = 0;
        while (done < n) {
            const ssize_t r = ::pread(fd_, out.data() + done, n - done,
                                      static_cast<off_t>(offset + done));
            // r == 0 means the file ended before n bytes were read; r < 0 means an error.
            if (r <= 0) return false;
            done += static_cast<std::size_t>(r);
        }
        return true;
    }

private:
    int fd_;
};

// Reads fields from the front of a view and checks the bytes left before touching them. A failed
// u16 or u32 leaves both the position and the value unchanged.
class Reader {
public:
    explicit Reader(std::string_view data) : data_(data) {}
    bool u16(std::uint16_t& v) {
        if (data_.size() - pos_ < 2) return false;
        v = static_cast<std::uint16_t>(byte(0) | (byte(1) << 8));
        pos_ += 2;
        return true;
    }
    bool u32(std::uint32_t& v) {
        if (data_.size() - pos_ < 4) return false;
        v = byte(0) | (byte(1) << 8) | (byte(2) << 16) | (static_cast<std::uint32_t>(byte(3)) << 24);
        pos_ += 4;
        return true;
    }
    bool text(std::string& s) {
        std::uint16_t len;
        if (!u16(len) || data_.size() - pos_ < len) return false;
        s.assign(data_.substr(pos_, len));
        pos_ += len;
        return true;
    }
    bool atEnd() const { return pos_ == data_.size(); }

private:
    std::uint32_t byte(std::size_t k) const { return static_cast<unsigned char>(data_[pos_ + k]); }
    std::string_view data_;
    std::size_t pos_ = 0;
};

std::optional<VersionInfo> parsePayload(std::string_view payload) {
    Reader r(payload);
    VersionInfo info;
    std::uint16_t layout, count;
    auto version = [&](VersionNumber& v) {
        return r.u16(v.Major) && r.u16(v.Minor) && r.u16(v.Release) && r.u16(v.Build);
    };
    // Only layout kLayout is understood. Any other layout makes the block unreadable rather than
    // misread.
    if (!r.u16(layout) || layout != vb::kLayout) return std::nullopt;
    if (!version(info.FileVersion) || !version(info.ProductVersion) || !r.u32(info.FileFlags) ||
        !r.u16(info.Language) || !r.u16(info.CodePage) || !r.u16(count))
        return std::nullopt;
    // count comes from the block itself, but each text is bounded by the payload size, so an
    // inflated count fails at the first short read.
    for (unsigned i = 0; i < count; ++i) {
        std::string key, value;
        if (!r.text(key) || !r.text(value)) return std::nullopt;
        info.Strings.emplace_back(std::move(key), std::move(value));
    }
    // Bytes left after the last string reject the block, so the stored length must match the
    // content exactly.
    if (!r.atEnd()) return std::nullopt;
    return info;
}

std::string marker() {
    std::string m;
    // XOR with the same mask undoes the masking byte by byte.
    for (unsigned char c : vb::kMaskedMarker) m += static_cast<char>(c ^ vb::kMarkerMask);
    return m;
}

// The block whose marker starts at `offset`, when a complete and well-formed one is there.
std::optional<VersionInfo> blockAt(const Fd& fd, std::uint64_t fileSize, std::uint64_t offset) {
    // The u32 length follows the 16-byte marker.
    const std::uint64_t lengthAt = offset + vb::kMarkerSize;
    if (fileSize < lengthAt + 4) return std::nullopt;
    std::string bytes;
    if (!fd.readAt(lengthAt, 4, bytes)) return std::nullopt;
    std::uint32_t length = 0;
    Reader(bytes).u32(length);
    // The subtraction cannot wrap, because fileSize >= lengthAt + 4 was checked above. A length
    // below the fixed part or above 64 KiB rejects the hit before any payload is read.
    if (length < vb::kFixedPayloadSize || length > vb::kMaxPayload ||
        fileSize - (lengthAt + 4) < length)
        return std::nullopt;
    if (!fd.readAt(lengthAt + 4, length, bytes)) return std::nullopt;
    return parsePayload(bytes);
}

}  // namespace

std::string VersionNumber::text() const {
    return std::to_string(Major) + "." + std::to_string(Minor) + "." + std::to_string(Release) +
           "." + std::to_string(Build);
}

std::optional<std::string> VersionInfo::value(std::string_view key) const {
    for (const auto& [k, v] : Strings)
        if (SameText(k, key)) return v;
    return std::nullopt;
}

std::string VersionInfo::translationBlock() const {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04x%04x", static_cast<unsigned>(Language),
                  static_cast<unsigned>(CodePage));
    return buf;
}

std::optional<VersionInfo> readVersionInfo(const std::filesystem::path& file) {
    Fd fd(file);
    if (fd.get() < 0) return std::nullopt;
    struct stat st {};
    // Only regular files are scanned; a directory or device gives nullopt.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);
    const std::string m = marker();
    constexpr std::size_t kChunk = 1 << 20;
    // Chunks overlap by the marker size less one byte so that no marker is split unseen.
    std::string chunk;
    for (std::uint64_t start = 0; start < fileSize;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, fileSize - start));
        if (!fd.readAt(start, n, chunk)) return std::nullopt;
        // Searching again from hit + 1 lets a marker that overlaps a false one, or any later
        // marker, still be tried.
        for (std::size_t hit = chunk.find(m); hit != std::string::npos; hit = chunk.find(m, hit + 1))
            if (auto info = blockAt(fd, fileSize, start + hit)) return info;
        // The final chunk ends the loop here, so its tail is not read again.
        if (start + n >= fileSize) break;
        // The scan steps back m.size() - 1 bytes, so a marker that starts in the last 15 bytes of
        // one chunk is seen whole in the next. Example: with 1 MiB chunks, the second chunk starts
        // at 1048576 - 15 = 1048561.
        start += n - (m.size() - 1);
    }
    return std::nullopt;
}

const std::optional<VersionInfo>& runningProgramVersionInfo() {
    // A function-local static: the first call reads the file, and concurrent first calls wait for
    // that initialization to finish.
    static const std::optional<VersionInfo> info = readVersionInfo(programPath());
    return info;
}

}  // namespace tolva::base
