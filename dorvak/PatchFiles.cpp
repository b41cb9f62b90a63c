#include "dorvak/PatchFiles.h"

#include "common/config/Encryption.h"
#include "dorvak/PatchScript.h"
#include "platform/base/FileWrite.h"
#include "platform/base/Paths.h"
#include "platform/base/RunLock.h"
#include "platform/base/StrUtils.h"
#include "platform/base/TextEncoding.h"

#include "platform/base/Termination.h"

#include <crypto++/sha.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tolva::dorvak {

namespace {

std::string kindText(fs::file_type type)
{
    switch (type) {
    case fs::file_type::symlink: return "ein symbolischer Link";
    case fs::file_type::fifo: return "eine benannte Pipe (FIFO)";
    case fs::file_type::socket: return "ein Socket";
    case fs::file_type::block:
    case fs::file_type::character: return "eine Gerätedatei";
    case fs::file_type::directory: return "ein Ordner";
    default: return "keine gewöhnliche Datei";
    }
}

// What the operator does about a patch file that cannot run as it is.
constexpr const char* kRedeliver =
    "Holen Sie die Datei erneut vom Absender (oder erzeugen Sie sie mit Dorvak -ADDFILE neu) und starten Sie "
    "Dorvak erneut.";

// A file from outside, opened without blocking (a FIFO put in its place must not stop the
// program) and without following a link; -1 with errno set when it is no regular file.
int openRegular(const fs::path& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

std::string userName(uid_t uid)
{
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return "\"" + std::string(found->pw_name) + "\"";
    return "mit der Nummer " + std::to_string(uid);
}

// Whether members of the group other than the owner may exist: any group but the owner's own
// primary group that lists nobody else.
bool groupShared(gid_t gid, uid_t owner)
{
    std::vector<char> buffer(16384);
    struct passwd user {};
    struct passwd* foundUser = nullptr;
    if (::getpwuid_r(owner, &user, buffer.data(), buffer.size(), &foundUser) != 0 || !foundUser ||
        foundUser->pw_gid != gid)
        return true;
    const std::string ownerName = foundUser->pw_name;
    std::vector<char> groupBuffer(65536);
    struct group entry {};
    struct group* found = nullptr;
    if (::getgrgid_r(gid, &entry, groupBuffer.data(), groupBuffer.size(), &found) != 0 || !found)
        return true;
    for (char** member = found->gr_mem; member && *member; ++member)
        if (ownerName != *member)
            return true;
    return false;
}

// Why the running user may not trust what a file or folder with this status holds (someone else
// could have written it), or "".
std::string untrustedReason(const struct stat& st)
{
    const uid_t me = ::geteuid();
    if (st.st_uid != me && st.st_uid != 0)
        return "gehört dem Benutzer " + userName(st.st_uid) + ", nicht dem Benutzer " + userName(me) +
               ", der Dorvak startet, und nicht root";
    if (st.st_mode & S_IWOTH)
        return "jeder Benutzer darf hineinschreiben";
    if ((st.st_mode & S_IWGRP) && groupShared(st.st_gid, st.st_uid))
        return "die Gruppe mit der Nummer " + std::to_string(st.st_gid) + " darf hineinschreiben";
    return {};
}

// False when the file cannot be read or is no regular file; throws nothing (the reading ahead must
// not raise). With `untrusted`, a file someone else may have written is not read: its reason is
// set there (checked on the handle read, when it is opened and again after its last read).
bool readBytes(const fs::path& file, std::string& out, std::string* untrusted = nullptr)
{
    const int fd = openRegular(file);
    if (fd < 0)
        return false;
    struct stat st {};
    const auto trusted = [&] {
        if (!untrusted)
            return true;
        *untrusted = ::fstat(fd, &st) == 0 ? untrustedReason(st) : std::string(std::strerror(errno));
        return untrusted->empty();
    };
    if (!trusted()) {
        ::close(fd);
        return false;
    }
    // One read into a buffer of the file's size; the loop still takes a file that grows meanwhile.
    std::string bytes;
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
        bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t used = 0;
    for (;;) {
        if (used == bytes.size())
            bytes.resize(std::max<std::size_t>(4096, bytes.size() * 2));
        const ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        used += static_cast<std::size_t>(n);
    }
    const bool stillTrusted = trusted();
    ::close(fd);
    if (!stillTrusted)
        return false;
    bytes.resize(used);
    out = std::move(bytes);
    return true;
}

std::string untrustedFileText(const fs::path& file, const std::string& reason)
{
    return "Die Patch-Datei " + file.string() + " wird nicht ausgeführt: sie " + reason +
           ". Wer sie ändern kann, könnte mit ihr die Datenbank als Datenbank-Administrator ändern. Von ihr wurde "
           "nichts ausgeführt, sie bleibt liegen. Prüfen Sie die Datei; stammt sie aus sicherer Quelle, geben Sie sie dem "
           "Benutzer, der Dorvak startet (chown), nehmen Sie anderen das Schreibrecht (chmod go-w) und starten Sie "
           "Dorvak erneut.";
}

std::string readBytes(const fs::path& file, bool patchFile = false)
{
    std::string bytes;
    std::string untrusted;
    if (!readBytes(file, bytes, patchFile ? &untrusted : nullptr)) {
        if (!untrusted.empty())
            throw EPatchFileNotTrusted(untrustedFileText(file, untrusted));
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(file, ec);
        if (!ec && status.type() != fs::file_type::regular)
            throw EPatchFileNotRegular("Die Datei " + notRegularText(file, status.type()) +
                                       "; Dorvak liest nur gewöhnliche Dateien und folgt keinem Link. Von ihr wurde "
                                       "nichts ausgeführt. Ersetzen Sie den Eintrag durch die Datei selbst.");
        throw std::runtime_error("Die Datei " + file.string() + " kann nicht gelesen werden (" +
                                 std::strerror(errno) + "); von ihr wurde nichts ausgeführt.");
    }
    return bytes;
}

// Every entry of `folder` named UPD.CEP* (case ignored) except folders, whatever it is: a link is
// removed itself, never followed, so neither its target nor a dangling link's name survives.
// `folder` is the path used, `shown` the one messages name.
void removeOldPatchFiles(const fs::path& folder, const fs::path& shown)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        throw EPatchFolderError("The folder " + shown.string() + " cannot be listed: " + ec.message());
    std::vector<fs::path> old;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        std::error_code typeError;
        if (it->symlink_status(typeError).type() == fs::file_type::directory)
            continue;
        if (base::UpperCase(it->path().filename().string()).rfind("UPD.CEP", 0) == 0)
            old.push_back(it->path());
    }
    if (ec)
        throw EPatchFolderError("The folder " + shown.string() + " cannot be listed: " + ec.message());
    for (const fs::path& entry : old)
        fs::remove(entry);
}

// The permission bits of a patch file already in the folder, if there is one.
std::optional<mode_t> patchFileMode(int folderFd)
{
    const fs::path held = fs::path("/proc/self/fd") / std::to_string(folderFd);
    std::error_code ec;
    for (fs::directory_iterator it(held, ec), end; !ec && it != end; it.increment(ec)) {
        if (base::UpperCase(it->path().filename().string()).rfind(kPatchFilePrefix, 0) != 0)
            continue;
        struct stat st {};
        if (::fstatat(folderFd, it->path().filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            return st.st_mode & 0777;
    }
    return std::nullopt;
}

// Sets the mode of a file just made in the folder, through a handle (no link is followed).
void setMode(int folderFd, const std::string& name, mode_t mode, const fs::path& shown)
{
    const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const bool done = fd >= 0 && ::fchmod(fd, mode) == 0;
    const int err = errno;
    if (fd >= 0)
        ::close(fd);
    if (!done)
        throw std::runtime_error("Die Rechte der Patch-Datei " + shown.string() + " können nicht gesetzt werden: " +
                                 std::strerror(err));
}

}  // namespace

fs::path patchFolder()
{
    if (const char* dir = std::getenv("TOLVA_PATCH_DIR"); dir && *dir)
        return fs::path(dir);
    return base::programDir();
}

std::string notRegularText(const fs::path& file, fs::file_type type)
{
    return file.string() + " ist " + kindText(type);
}

std::vector<fs::path> ListPatchFiles(const fs::path& folder, std::string_view namePrefix, std::error_code& ec,
                                     std::vector<std::string>* notRegular)
{
    const std::string prefix = base::UpperCase(namePrefix);
    std::vector<std::pair<std::string, fs::path>> found;
    ec.clear();
    fs::directory_iterator it(folder, ec);
    if (ec)
        return {};
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (base::UpperCase(name).compare(0, prefix.size(), prefix) != 0)
            continue;
        // The entry itself: a link is not followed, whatever it points to.
        std::error_code typeError;
        const fs::file_type type = it->symlink_status(typeError).type();
        if (type != fs::file_type::regular) {
            if (notRegular && !typeError && type != fs::file_type::directory)
                notRegular->push_back(notRegularText(it->path(), type));
            continue;
        }
        found.emplace_back(name, it->path());
    }
    if (ec)
        return {};
    if (notRegular)
        std::sort(notRegular->begin(), notRegular->end());
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        const std::string nameA = a.second.filename().string(), nameB = b.second.filename().string();
        if (const int order = base::AnsiCompareText(nameA, nameB); order != 0)
            return order < 0;
        return nameA < nameB;
    });
    std::vector<fs::path> files;
    files.reserve(found.size());
    for (auto& entry : found)
        files.push_back(std::move(entry.second));
    return files;
}

std::vector<fs::path> ListPatchFiles(const fs::path& folder, std::string_view namePrefix,
                                     std::vector<std::string>* notRegular)
{
    std::error_code ec;
    std::vector<fs::path> files = ListPatchFiles(folder, namePrefix, ec, notRegular);
    // A mistyped folder or an unmounted share is no folder without patches.
    if (ec)
        throw EPatchFolderError("The folder " + folder.string() + " cannot be listed: " + ec.message());
    return files;
}

std::string patchFileName(std::size_t n)
{
    char digits[32];
    std::snprintf(digits, sizeof digits, "%06zu", n);
    return std::string(kPatchFilePrefix) + digits;
}

std::string loadTextFile(const fs::path& file)
{
    std::string text;
    for (const std::string& line : splitLines(base::win1252ToUtf8(readBytes(file))))
        text += line + "\r\n";
    return text;
}

namespace {

// Why a file's content is no patch file to run.
struct PatchFileFault {
    bool notBase64 = false;  // not an enciphered patch script at all
    std::string damage;      // a patch file cut short or wrapped, else empty
    bool any() const { return notBase64 || !damage.empty(); }
};

PatchFileFault patchFileFault(const std::string& content)
{
    // One pass over what may be megabytes: Base64 characters and blanks (every byte up to 0x20)
    // only; the lines (runs of characters other than CR and LF that hold more than blanks) and the
    // characters above the blanks counted.
    enum : unsigned char { Other, Blank, LineEnd, Data };
    static const auto kind = [] {
        std::array<unsigned char, 256> table{};
        for (int c = 0; c <= 0x20; ++c)
            table[c] = Blank;
        table['\r'] = table['\n'] = LineEnd;
        for (const char c : std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="))
            table[static_cast<unsigned char>(c)] = Data;
        return table;
    }();
    std::size_t lines = 0, characters = 0;
    bool inLine = false;
    for (const char c : content) {
        switch (kind[static_cast<unsigned char>(c)]) {
        case Other:
            return {true, {}};
        case LineEnd:
            inLine = false;
            break;
        case Data:
            ++characters;
            lines += !inLine;
            inLine = true;
            break;
        default:
            break;
        }
    }
    // Cut short, the Base64 line would still decipher, to the first part of the script, and run.
    if (content.empty() || content.back() != '\n')
        return {false, "ihre Zeile endet nicht mit einem Zeilenumbruch: sie ist abgeschnitten"};
    // The format is one line: a Base64 text wrapped over several lines and cut at a line end is
    // closed by a line break and made of whole groups, yet holds only the first part of the script.
    if (lines > 1)
        return {false, "sie hat " + std::to_string(lines) + " Zeilen statt einer: ein Mail-Programm oder Editor hat "
                        "sie umbrochen"};
    if (characters % 4 != 0)
        return {false, "ihr Base64-Text besteht nicht aus ganzen Gruppen von vier Zeichen: sie ist abgeschnitten"};
    return {};
}

void checkPatchFileContent(const fs::path& file, const std::string& content)
{
    const PatchFileFault fault = patchFileFault(content);
    if (fault.notBase64)
        throw EPatchScriptError("Die Datei " + file.string() +
                                " ist kein verschlüsseltes Patch-Skript; von ihr wurde nichts ausgeführt, sie bleibt liegen. " +
                                kRedeliver);
    if (!fault.damage.empty())
        throw EPatchScriptError("Die Patch-Datei " + file.string() + " ist beschädigt (" + fault.damage +
                                "); von ihr wurde nichts ausgeführt, sie bleibt liegen. " + kRedeliver);
}

}  // namespace

PatchFileContent readPatchFile(const fs::path& file)
{
    PatchFileContent read;
    read.bytes = readBytes(file, true);
    checkPatchFileContent(file, read.bytes);
    read.script = config::DecryptText(read.bytes);
    return read;
}

std::string readPatchScript(const fs::path& file) { return readPatchFile(file).script; }

bool holdsBytes(const fs::path& file, std::string_view bytes)
{
    const int fd = openRegular(file);
    if (fd < 0)
        return false;
    // Piece by piece: megabytes of fresh memory cost more to map than to compare.
    char buffer[64 * 1024];
    std::size_t at = 0;
    bool same = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            same = n == 0 && at == bytes.size();
            break;
        }
        const auto got = static_cast<std::size_t>(n);
        if (got > bytes.size() - at || std::memcmp(buffer, bytes.data() + at, got) != 0) {
            same = false;
            break;
        }
        at += got;
    }
    ::close(fd);
    return same;
}

bool tryReadPatchFile(const fs::path& file, PatchFileContent& read)
{
    std::string untrusted;
    if (!readBytes(file, read.bytes, &untrusted) || patchFileFault(read.bytes).any())
        return false;
    read.script = config::DecryptText(read.bytes);
    return true;
}

std::string patchDigest(std::string_view bytes)
{
    CryptoPP::SHA256 hash;
    std::array<unsigned char, CryptoPP::SHA256::DIGESTSIZE> digest{};
    hash.CalculateDigest(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (const unsigned char b : digest) {
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    return text;
}

void writePatchFile(const fs::path& file, std::string_view script)
{
    base::UninterruptibleScope whole;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << config::EncryptText(script) << "\r\n";
    out.close();
    if (!out)
        throw std::runtime_error("Cannot write the file " + file.string());
}

void checkRemovable(const fs::path& file)
{
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    const auto refuse = [&](const std::string& why) {
        throw EPatchFileNotDeletable("Die Patch-Datei " + file.string() +
                                     " könnte nach ihrem Lauf nicht gelöscht werden (" + why +
                                     ") und liefe dann noch einmal; es wurde kein Patch-Skript ausgeführt. Geben Sie dem "
                                     "Benutzer, der Dorvak startet, das Recht, sie zu löschen, und starten Sie "
                                     "Dorvak erneut.");
    };
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        refuse(folder.string() + ": " + std::strerror(errno));
    // Immutable and append-only entries refuse even the superuser.
    const auto flagged = [](const fs::path& path, int extra) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | extra);
        if (fd < 0)
            return false;
        int flags = 0;
        const bool known = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        ::close(fd);
        return known && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
    };
    if (flagged(folder, O_DIRECTORY))
        refuse("der Ordner " + folder.string() + " ist unveränderlich oder nur zum Anhängen markiert");
    if (flagged(file, 0))
        refuse("sie ist unveränderlich oder nur zum Anhängen markiert");
    // In a sticky folder only the owner of the file or of the folder may delete.
    struct stat dir {}, entry {};
    if (::stat(folder.c_str(), &dir) == 0 && (dir.st_mode & S_ISVTX) && ::geteuid() != 0 &&
        ::lstat(file.c_str(), &entry) == 0 && dir.st_uid != ::geteuid() && entry.st_uid != ::geteuid())
        refuse("im Ordner " + folder.string() + " darf nur der Eigentümer der Datei sie löschen");
}

void checkPatchFolderTrusted(const fs::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;  // listing it fails and names it
    struct stat st {};
    const std::string reason = ::fstat(fd, &st) == 0 ? untrustedReason(st) : std::string();
    ::close(fd);
    if (!reason.empty())
        throw EPatchFileNotTrusted("Der Patch-Ordner " + folder.string() + " ist nicht sicher: er " + reason +
                                   ". Wer dort Dateien hinlegen, umbenennen oder löschen kann, könnte die Datenbank "
                                   "als Datenbank-Administrator ändern. Es wurde kein Patch-Skript ausgeführt, die Patch-Dateien "
                                   "bleiben liegen. Geben Sie den Ordner dem Benutzer, der Dorvak startet (chown), "
                                   "nehmen Sie anderen das Schreibrecht (chmod go-w) und starten Sie Dorvak erneut.");
}

PatchFolderLock::PatchFolderLock(const fs::path& folder)
{
    std::string detail;
    switch (lock_.Acquire(folder, kLockFileName, detail)) {
    case base::RunLock::Result::Held:
        return;
    case base::RunLock::Result::Busy:
        throw EPatchRunBusy("Den Ordner " + folder.string() +
                            " hält schon ein anderes Programm gesperrt (ein anderer Dorvak oder ein Tarvex, der "
                            "denselben Ordner benutzt); es wurde kein Patch-Skript ausgeführt." +
                            lock_.BusyHolderText() +
                            " Warten Sie, bis es fertig ist, und starten Sie Dorvak dann erneut.");
    case base::RunLock::Result::NoFolder:
        throw EPatchFolderError("The patch folder " + detail);
    default:
        throw EPatchFolderError(detail);
    }
}

std::vector<fs::path> CreatePatchFiles(const fs::path& source, const fs::path& target,
                                       const std::function<void(std::size_t, std::size_t)>& progress,
                                       std::vector<std::string>* skipped)
{
    const fs::path folder = target / kPatchFolderName;
    const auto refuseLink = [&] {
        throw EPatchFolderError("Der Ordner " + folder.string() +
                                " ist ein symbolischer Link. Dorvak folgt ihm nicht und hat keine Patch-Dateien "
                                "erstellt oder gelöscht. Ersetzen Sie den Link durch einen Ordner und versuchen Sie "
                                "es erneut.");
    };
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(folder, ec)))
        refuseLink();
    fs::create_directories(folder);
    // The folder is used through this handle only: a link put in its place meanwhile is refused
    // here, and one put there later is never followed.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            refuseLink();
        throw EPatchFolderError("The folder " + folder.string() + " cannot be opened: " + std::strerror(errno));
    }
    struct CloseFolder {
        int fd;
        ~CloseFolder() { ::close(fd); }
    } closeFolder{folderFd};
    const fs::path held = fs::path("/proc/self/fd") / std::to_string(folderFd);
    // The patch files made before give the mode (a shared folder's group rights); without them the
    // umask does.
    const std::optional<mode_t> folderMode = patchFileMode(folderFd);
    removeOldPatchFiles(held, folder);

    const std::vector<fs::path> sources = ListPatchFiles(source, "", skipped);
    if (progress)
        progress(0, sources.size());
    std::vector<fs::path> written;
    for (std::size_t n = 0; n < sources.size(); ++n) {
        const fs::path file = folder / patchFileName(n);
        const std::string bytes = config::EncryptText(loadTextFile(sources[n])) + "\r\n";
        // Never readable by more than the source: a file only its owner may read stays so.
        struct stat sourceStat {};
        if (::lstat(sources[n].c_str(), &sourceStat) != 0)
            throw std::runtime_error("Die Datei " + sources[n].string() + " kann nicht gelesen werden: " +
                                     std::strerror(errno));
        const mode_t sourceMode = sourceStat.st_mode & 0666;
        std::string error;
        if (!base::writeNewFile(held / patchFileName(n), bytes, error, sourceMode))
            throw std::runtime_error("Die Patch-Datei " + file.string() + " kann nicht erstellt werden: " + error);
        if (folderMode)
            setMode(folderFd, patchFileName(n), *folderMode & sourceMode, file);
        written.push_back(file);
        if (progress)
            progress(n + 1, sources.size());
    }
    return written;
}

}  // namespace tolva::dorvak
