#pragma once
// The patch files on disk: "UPD.CEP_" followed by a number, each holding one enciphered script
// (Base64 text of the string cipher, one line, CR LF). No header, no checksum: whoever may write
// into the patch folder may change the database, so that folder must be kept as safe as the login.
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/RunLock.h"

namespace tolva::dorvak {

inline constexpr std::string_view kPatchFilePrefix = "UPD.CEP_";
inline constexpr std::string_view kPatchFolderName = "PatchFiles";
// The patch folder itself is locked for the whole of a run or a Create File; this file in it only
// where the file system keeps no locks on folders.
inline constexpr std::string_view kLockFileName = "Dorvak.lock";

// A patch folder that does not exist or cannot be listed.
class EPatchFolderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// Another process holds the patch folder's lock.
class EPatchRunBusy : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// A patch file that could not be deleted once it ran.
class EPatchFileNotDeletable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A patch file or folder someone other than the running user (or root) owns or may write: whoever
// may change a patch file may change the database.
class EPatchFileNotTrusted : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// Throws EPatchFileNotTrusted when the patch folder is owned by another user than the running one
// or root, or others may write into it (world-writable, or writable by a group that may hold more
// than its owner).
void checkPatchFolderTrusted(const std::filesystem::path& folder);

// The folder searched for patch files and below which PatchFiles is made: TOLVA_PATCH_DIR when set
// and not empty (an installed program's own folder is seldom writable), else the program's folder.
std::filesystem::path patchFolder();

// A patch file (or a file to encipher) that is no regular file: a link, a FIFO, a device ...
class EPatchFileNotRegular : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Regular files of `folder` whose names start with `namePrefix` (ASCII case ignored; an empty prefix
// takes every file), sorted by name without regard to case, as full paths. Links are not followed
// and not taken; with `notRegular` every matching entry that is no regular file (a link, a FIFO,
// a device, a socket; folders aside) is named there ("<path> ist ein symbolischer Link"). Throws
// EPatchFolderError when the folder does not exist or cannot be listed.
std::vector<std::filesystem::path> ListPatchFiles(const std::filesystem::path& folder, std::string_view namePrefix,
                                                  std::vector<std::string>* notRegular = nullptr);
// The same, with `ec` set (and no file) instead of the exception.
std::vector<std::filesystem::path> ListPatchFiles(const std::filesystem::path& folder, std::string_view namePrefix,
                                                  std::error_code& ec, std::vector<std::string>* notRegular = nullptr);
// "<path> ist <what it is>" for an entry that is no regular file.
std::string notRegularText(const std::filesystem::path& file, std::filesystem::file_type type);

// SHA-256 as lower-case hex (as sha256sum prints it): the database records it of a patch script's
// deciphered text (an older Dorvak of the file's bytes), so that the file's framing (CR LF or LF)
// does not count. Crypto++ takes the processor's SHA instructions where there are any.
std::string patchDigest(std::string_view bytes);

// "UPD.CEP_" + n with at least six digits.
std::string patchFileName(std::size_t n);

// A text file as its lines, each ended by CR LF (lines end at CR LF, CR or LF on disk), decoded
// from Windows-1252. Files are opened without blocking and without following a link. Throws
// EPatchFileNotRegular for anything but a regular file, std::runtime_error when it cannot be read.
std::string loadTextFile(const std::filesystem::path& file);

// The script inside a patch file, deciphered (UTF-8). Throws EPatchScriptError when the file holds
// anything but Base64 text, or is damaged: more than one line that is not blank, its line not
// closed by a line break (CR LF or LF), or its Base64 not whole groups of four;
// EPatchFileNotTrusted when it is owned by another user than the running one or root, or others
// may write it (the rule of checkPatchFolderTrusted); std::runtime_error when it cannot be read.
std::string readPatchScript(const std::filesystem::path& file);

// A patch file's bytes and the script they decipher to.
struct PatchFileContent {
    std::string bytes;
    std::string script;
};

// Reads and deciphers a patch file; false, and nothing raised, where readPatchScript would throw.
bool tryReadPatchFile(const std::filesystem::path& file, PatchFileContent& read);
// Reads and deciphers a patch file, throwing as readPatchScript.
PatchFileContent readPatchFile(const std::filesystem::path& file);

// A patch file that changed while it ran, or after: what ran is not what it holds now.
class EPatchFileChanged : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether `file` holds exactly `bytes` now; false when it cannot be read.
bool holdsBytes(const std::filesystem::path& file, std::string_view bytes);

// Throws EPatchFileNotDeletable when `file` could not be deleted: its folder not writable, it or
// its folder immutable or append-only, or a sticky folder that lets only the owner delete.
void checkRemovable(const std::filesystem::path& file);

// The patch folder's exclusive lock, taken at construction on the folder itself (RunLock.h): throws
// EPatchFolderError when the folder does not exist or cannot be locked, EPatchRunBusy when another
// process holds it.
class PatchFolderLock {
public:
    explicit PatchFolderLock(const std::filesystem::path& folder);

private:
    base::RunLock lock_;
};

// Writes the enciphered form of `script` as one line, CR LF.
void writePatchFile(const std::filesystem::path& file, std::string_view script);

// Turns every file of `source` (sorted as above) into PatchFiles/UPD.CEP_000000, ... below
// `target`, after removing every UPD.CEP* entry already there that is not a folder (links, dangling
// or not, included: the link goes, never its target). The files are made new: a name that is taken
// again meanwhile, or a link planted under it, fails the creation (std::runtime_error) instead of
// being followed or replaced. PatchFiles itself being a link is refused (EPatchFolderError) before
// anything is deleted or written: the link is not followed. `progress` is told each file done
// (1, 2, ...) after being told the count with 0. Returns the files written. The caller checks that
// `source` is an existing folder. Links and entries that are no regular files in `source` are not
// taken (a link could make a file only the operator may read into a patch file others can read);
// `skipped` names them. Each patch file gets the mode of the patch files the folder held before
// (without them, the umask's), never more than its source file's.
std::vector<std::filesystem::path> CreatePatchFiles(const std::filesystem::path& source,
                                                    const std::filesystem::path& target,
                                                    const std::function<void(std::size_t done, std::size_t count)>& progress = {},
                                                    std::vector<std::string>* skipped = nullptr);

}  // namespace tolva::dorvak
