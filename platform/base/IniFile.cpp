#include "platform/base/IniFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/base/FormatSettings.h"
#include "platform/base/StrUtils.h"
#include "platform/base/Termination.h"
#include "platform/base/TextEncoding.h"

namespace tolva::base {
namespace {

// One line of the file as raw Windows-1252 bytes with its position, so that a write can replace
// exactly that line.
struct Line {
    enum class Kind { Other, Section, Key };
    Kind kind = Kind::Other;
    std::size_t start = 0;       // first byte of the line
    std::size_t contentEnd = 0;  // end of the text before CR LF / LF
    std::size_t end = 0;         // first byte of the next line
    std::string name;            // section or key name, UTF-8, trimmed
    std::size_t valueStart = 0;  // for a key: first byte after "=" and its blanks
    std::string value;           // for a key: UTF-8, trimmed, quotes removed
};

struct Parsed {
    std::string bytes;
    std::vector<Line> lines;
    bool utf8 = false;  // the file starts with a UTF-8 byte-order mark: its text is UTF-8
};

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::string decode(std::string_view raw, bool utf8) {
    return utf8 && isValidUtf8(raw) ? std::string(raw) : win1252ToUtf8(raw);
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view stripQuotes(std::string_view s) {
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
        return s.substr(1, s.size() - 2);
    return s;
}

Parsed parse(std::string bytes) {
    Parsed p;
    p.bytes = std::move(bytes);
    const std::string& b = p.bytes;
    // Editors that save "UTF-8 with BOM" put the mark before the first section's name.
    p.utf8 = std::string_view(b).substr(0, kUtf8Bom.size()) == kUtf8Bom;
    std::size_t pos = p.utf8 ? kUtf8Bom.size() : 0;
    while (pos < b.size()) {
        Line line;
        line.start = pos;
        std::size_t nl = b.find('\n', pos);
        line.end = nl == std::string::npos ? b.size() : nl + 1;
        std::size_t contentEnd = nl == std::string::npos ? b.size() : nl;
        if (contentEnd > pos && b[contentEnd - 1] == '\r') --contentEnd;
        line.contentEnd = contentEnd;
        const std::string_view raw(b.data() + pos, contentEnd - pos);
        const std::string_view text = trimBlanks(raw);
        if (!text.empty() && text.front() == '[') {
            const auto close = text.find(']');
            line.kind = Line::Kind::Section;
            line.name = decode(
                trimBlanks(text.substr(1, close == std::string_view::npos ? text.npos : close - 1)), p.utf8);
        } else if (!text.empty() && text.front() != ';') {
            const auto eq = raw.find('=');
            if (eq != std::string_view::npos) {
                const std::string_view key = trimBlanks(raw.substr(0, eq));
                if (!key.empty()) {
                    line.kind = Line::Kind::Key;
                    line.name = decode(key, p.utf8);
                    std::size_t vs = eq + 1;
                    while (vs < raw.size() && (raw[vs] == ' ' || raw[vs] == '\t')) ++vs;
                    line.valueStart = pos + vs;
                    line.value = decode(stripQuotes(trimBlanks(raw.substr(eq + 1))), p.utf8);
                }
            }
        }
        p.lines.push_back(std::move(line));
        pos = p.lines.back().end;
    }
    return p;
}

// Reads the file; a missing file is empty. An unreadable file is empty for reads
// (`forWrite` false) and an error for writes, which must not replace what they cannot see. Opened
// without blocking: a FIFO or a device in the ini's place would hold the open (and the program).
Parsed load(const std::filesystem::path& file, bool forWrite) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR || !forWrite) return parse({});
        throw IniFileError("Cannot read ini file " + file.string() + ": " + std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw IniFileError(notARegularFileText(file, st.st_mode));
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            if (forWrite) throw IniFileError("Cannot read ini file " + file.string() + ": " + std::strerror(err));
            return parse({});
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return parse(std::move(bytes));
}

// Index of the first key line with that name in any section of that name (the one reads see).
std::optional<std::size_t> findKey(const Parsed& p, std::string_view section, std::string_view key) {
    bool inSection = false;
    for (std::size_t i = 0; i < p.lines.size(); ++i) {
        const Line& line = p.lines[i];
        if (line.kind == Line::Kind::Section)
            inSection = AnsiSameText(line.name, section);
        else if (inSection && line.kind == Line::Kind::Key && AnsiSameText(line.name, key))
            return i;
    }
    return std::nullopt;
}

template <typename Visit>
void forEachKey(const Parsed& p, std::string_view section, Visit visit) {
    bool inSection = false;
    for (const Line& line : p.lines) {
        if (line.kind == Line::Kind::Section)
            inSection = AnsiSameText(line.name, section);
        else if (inSection && line.kind == Line::Kind::Key)
            visit(line);
    }
}

void checkName(std::string_view what, std::string_view text, std::string_view forbidden) {
    if (trimBlanks(text).empty()) throw IniFileError("Empty ini " + std::string(what) + " name");
    if (text.find_first_of(forbidden) != std::string_view::npos)
        throw IniFileError("Invalid ini " + std::string(what) + " name: " + std::string(text));
}

// What must follow `text` so that the next byte starts a line of its own: nothing after a line
// feed (or at the start), a line feed after a bare carriage return (completing CR LF), else `eol`.
std::string lineBreakAfter(std::string_view text, const std::string& eol) {
    if (text.empty() || text.back() == '\n' || text == kUtf8Bom) return {};
    if (text.back() == '\r') return "\n";
    return eol;
}

[[noreturn]] void writeFailed(const std::filesystem::path& file, int err) {
    throw IniFileError("Cannot write ini file " + file.string() + ": " + std::strerror(err));
}

// Removes the temporary file unless the rename has taken it over.
class TempFileGuard {
public:
    explicit TempFileGuard(std::string path) : path_(std::move(path)) {}
    ~TempFileGuard() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;

    int& fd() { return fd_; }
    const std::string& path() const { return path_; }
    void release() { path_.clear(); }

private:
    std::string path_;
    int fd_ = -1;
};

// Rewrites the file where it is: for a file whose owner, group, permissions or further names a
// replacement would not keep. The part past the old end is written first, so that a full disk
// fails before any old byte changed (the file is cut back to its old length); then the changed
// part from the first differing byte; then the file is cut to its new length.
void writeInPlace(const std::filesystem::path& file, const std::filesystem::path& target, const std::string& bytes,
                  const std::string& oldBytes) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) writeFailed(file, errno);
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        throw IniFileError(notARegularFileText(file, opened.st_mode));
    }
    const auto writeAt = [fd](const char* data, std::size_t size, off_t offset) {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pwrite(fd, data + done, size - done, offset + static_cast<off_t>(done));
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    };
    const std::size_t oldSize = oldBytes.size();
    if (bytes.size() > oldSize &&
        !writeAt(bytes.data() + oldSize, bytes.size() - oldSize, static_cast<off_t>(oldSize))) {
        const int err = errno;
        (void)::ftruncate(fd, static_cast<off_t>(oldSize));
        ::close(fd);
        writeFailed(file, err);
    }
    std::size_t same = 0;
    const std::size_t common = std::min(bytes.size(), oldSize);
    while (same < common && bytes[same] == oldBytes[same]) ++same;
    bool ok = writeAt(bytes.data() + same, common - same, static_cast<off_t>(same));
    if (ok && bytes.size() < oldSize) ok = ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
    if (ok) ok = ::fsync(fd) == 0;
    const int err = errno;
    if (::close(fd) != 0 && ok) writeFailed(file, errno);
    if (!ok) writeFailed(file, err);
}

// A replacement is a new file: it keeps the old one's permissions (set below) but not further
// names (hard links) nor an access control list.
bool replacementLosesSomething(const std::filesystem::path& target, const struct stat& old) {
    if (old.st_nlink > 1) return true;
    return ::getxattr(target.c_str(), "system.posix_acl_access", nullptr, 0) > 0;
}

// The new content normally goes to a temporary file beside the target and replaces it by rename,
// so that a write that stops part-way (full disk, size limit, crash) leaves the shared ini as it
// was. A file the replacement could not give back to its owner and group (a shared ini written by
// one of its group), or in a folder where no file can be made, is rewritten in place instead.
void writeAll(const std::filesystem::path& file, const std::string& bytes, const std::string& oldBytes) {
    UninterruptibleScope whole;
    // Through a link the target is replaced, not the link.
    std::error_code ec;
    std::filesystem::path target = file;
    if (std::filesystem::is_symlink(file, ec)) {
        const auto resolved = std::filesystem::weakly_canonical(file, ec);
        if (ec) writeFailed(file, ec.value());
        target = resolved;
    }
    struct stat old {};
    const bool existed = ::stat(target.c_str(), &old) == 0;
    if (existed && !S_ISREG(old.st_mode)) writeFailed(file, EISDIR);
    // A read-only ini stays refused.
    if (existed && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        writeFailed(file, errno);
    if (existed && replacementLosesSomething(target, old)) return writeInPlace(file, target, bytes, oldBytes);

    // Created like any new file (the umask applies), then given the old file's permissions.
    int fd = -1;
    std::string tempName;
    for (unsigned attempt = 0; fd < 0; ++attempt) {
        tempName = (target.parent_path() / ("." + target.filename().string() + "." +
                                            std::to_string(::getpid()) + "-" + std::to_string(attempt)))
                       .string();
        fd = ::open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || (errno == EEXIST && attempt < 100)) continue;
        // A folder we may not write, holding a file we may.
        if (existed && (errno == EACCES || errno == EPERM)) return writeInPlace(file, target, bytes, oldBytes);
        writeFailed(file, errno);
    }
    TempFileGuard temp(tempName);
    temp.fd() = fd;
    if (existed && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
        // Anyone may hand the group to one of their own groups; only the superuser the owner.
        const uid_t owner = old.st_uid != ::geteuid() ? old.st_uid : static_cast<uid_t>(-1);
        if (::fchown(fd, owner, old.st_gid) != 0) {
            ::close(fd);
            temp.fd() = -1;
            return writeInPlace(file, target, bytes, oldBytes);
        }
    }
    // After fchown, which clears the set-id bits.
    if (existed && ::fchmod(fd, old.st_mode & 07777) != 0) writeFailed(file, errno);

    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            writeFailed(file, errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) writeFailed(file, errno);
    const int closed = ::close(fd);
    temp.fd() = -1;
    if (closed != 0) writeFailed(file, errno);
    if (::rename(temp.path().c_str(), target.c_str()) != 0) writeFailed(file, errno);
    temp.release();
    // The rename itself reaches the disk with the folder; the file is already complete either way.
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

}  // namespace

std::string notARegularFileText(const std::filesystem::path& file, unsigned mode) {
    const char* kind = S_ISDIR(mode)                    ? "ein Ordner"
                       : S_ISFIFO(mode)                 ? "eine Pipe (FIFO)"
                       : S_ISCHR(mode) || S_ISBLK(mode) ? "eine Gerätedatei"
                       : S_ISSOCK(mode)                 ? "ein Socket"
                                                        : "nichts Lesbares";
    return "Die Datei " + file.string() + " ist keine gewöhnliche Datei, sondern " + kind +
           ". Das Programm liest sie nicht und hat nichts in sie geschrieben. Legen Sie an ihrer Stelle die "
           "richtige Datei ab und starten Sie erneut.";
}

IniFile::IniFile(std::filesystem::path fileName) : fileName_(std::move(fileName)) {}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const {
    const Parsed p = load(fileName_, false);
    if (const auto i = findKey(p, section, key)) return p.lines[*i].value;
    return std::string(defaultValue);
}

int IniFile::ReadInteger(std::string_view section, std::string_view key, int defaultValue) const {
    const std::string text = ReadString(section, key, "");
    if (text.empty()) return defaultValue;
    return StrToIntDef(text, defaultValue);
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

std::vector<std::string> IniFile::ReadSections() const {
    const Parsed p = load(fileName_, false);
    std::vector<std::string> names;
    for (const Line& line : p.lines) {
        if (line.kind != Line::Kind::Section) continue;
        bool known = false;
        for (const auto& n : names) known = known || AnsiSameText(n, line.name);
        if (!known) names.push_back(line.name);
    }
    return names;
}

std::vector<std::string> IniFile::ReadSection(std::string_view section) const {
    const Parsed p = load(fileName_, false);
    std::vector<std::string> keys;
    forEachKey(p, section, [&](const Line& line) {
        for (const auto& k : keys)
            if (AnsiSameText(k, line.name)) return;
        keys.push_back(line.name);
    });
    return keys;
}

std::vector<std::string> IniFile::ReadSectionValues(std::string_view section) const {
    const Parsed p = load(fileName_, false);
    std::vector<std::string> keys;
    std::vector<std::string> values;
    forEachKey(p, section, [&](const Line& line) {
        for (const auto& k : keys)
            if (AnsiSameText(k, line.name)) return;
        keys.push_back(line.name);
        values.push_back(line.name + "=" + line.value);
    });
    return values;
}

bool IniFile::SectionExists(std::string_view section) const {
    const Parsed p = load(fileName_, false);
    for (const Line& line : p.lines)
        if (line.kind == Line::Kind::Section && AnsiSameText(line.name, section)) return true;
    return false;
}

bool IniFile::ValueExists(std::string_view section, std::string_view key) const {
    return findKey(load(fileName_, false), section, key).has_value();
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    // A line break would split the entry and damage the lines after it.
    checkName("section", section, "]\r\n");
    checkName("key", key, "=\r\n");
    if (value.find_first_of("\r\n") != std::string_view::npos)
        throw IniFileError("Ini value with a line break for key " + std::string(key));
    Parsed p = load(fileName_, true);
    const auto encode = [&](std::string_view text) { return p.utf8 ? std::string(text) : utf8ToWin1252(text); };
    const std::string rawSection = encode(trimBlanks(section));
    const std::string rawKey = encode(trimBlanks(key));
    const std::string rawValue = encode(value);
    const std::string& b = p.bytes;
    const auto firstLf = b.find('\n');
    const std::string eol = firstLf == std::string::npos || (firstLf > 0 && b[firstLf - 1] == '\r')
                                ? "\r\n"
                                : "\n";
    std::string out;
    if (const auto i = findKey(p, section, key)) {
        // The key's own spelling and the blanks around "=" stay; only the value changes.
        const Line& line = p.lines[*i];
        out = b.substr(0, line.valueStart) + rawValue + b.substr(line.contentEnd);
    } else {
        // After the last key of the first section of that name, else a new section at the end.
        std::optional<std::size_t> insertAfter;
        bool inSection = false;
        for (std::size_t i = 0; i < p.lines.size(); ++i) {
            const Line& line = p.lines[i];
            if (line.kind == Line::Kind::Section) {
                if (insertAfter) break;
                inSection = AnsiSameText(line.name, section);
                if (inSection) insertAfter = i;
            } else if (inSection && line.kind == Line::Kind::Key) {
                insertAfter = i;
            }
        }
        const std::string entry = rawKey + "=" + rawValue + eol;
        if (insertAfter) {
            const Line& line = p.lines[*insertAfter];
            out = b.substr(0, line.end) + lineBreakAfter(b.substr(0, line.end), eol) + entry + b.substr(line.end);
        } else {
            out = b;
            out += lineBreakAfter(out, eol);
            out += "[" + rawSection + "]" + eol + entry;
        }
    }
    std::error_code ec;
    if (out == b && std::filesystem::exists(fileName_, ec)) return;
    writeAll(fileName_, out, b);
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
    WriteString(section, key, IntToStr(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

}  // namespace tolva::base
