#pragma once
// The patch run: every patch file in order is deciphered, split and executed on one connection.
// Each script that ran completely is committed and only then deleted, so a failure later never
// undoes the work of a script whose file is already gone; a file that cannot be deleted stops the
// run, because it would run again next time. What runs is what the file holds at its turn, and a
// file is deleted only while it holds the bytes that ran: one changed during its own run is not
// committed and stays. The first failure ends the run: the exception leaves
// Run, the failing file and those after it stay, and the caller closes the connection (which rolls
// back the failing script's uncommitted work).
#include "dorvak/PatchFiles.h"
#include "dorvak/PatchScript.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::dorvak {

// What the database records of a script that ran, whole or up to a COMMIT: the digest of its
// deciphered text, its file's name, and how far it got (lines of the trimmed script, and the
// terminator in effect there). A record of an older Dorvak holds the digest of the file's bytes
// and stands for the whole script (lineCount 0).
struct PatchRecord {
    std::string digest;
    std::string fileName;
    std::size_t linesDone = 0;
    std::size_t lineCount = 0;
    std::string terminator;
    bool Whole() const { return lineCount == 0 || linesDone >= lineCount; }
};

// The statements' connection, as the run needs it.
class PatchConnection {
public:
    virtual ~PatchConnection() = default;
    virtual void StartIfInactive() = 0;
    // Runs one statement as it stands (a ":" is no parameter); starts the transaction when needed.
    virtual void Execute(const std::string& sql) = 0;
    // Commits when a transaction is active; otherwise nothing.
    virtual void Commit() = 0;
    // The database's record of what ran (committed): the record of this digest, if any.
    virtual std::optional<PatchRecord> FindRun(const std::string& digest) = 0;
    // A script recorded under this file name that ran only in part, if any.
    virtual std::optional<PatchRecord> FindUnfinished(const std::string& fileName) = 0;
    // Whether records of an older Dorvak (digests of the files' bytes) are there.
    virtual bool HasByteDigests() = 0;
    // Writes (or moves on) the record of a script in the open transaction, so that it is committed
    // with the statements it describes.
    virtual void RecordRun(const PatchRecord& record) = 0;
};

// What the window shows of a run; every call is optional.
class PatchRunObserver {
public:
    virtual ~PatchRunObserver() = default;
    virtual void FilesFound(std::size_t /*count*/) {}
    virtual void FileStarted(const std::filesystem::path& /*file*/, std::size_t /*lineCount*/) {}
    virtual void LinesLeft(std::size_t /*left*/) {}
    virtual void FileDone(std::size_t /*filesLeft*/) {}
    // Between files: let the window repaint and handle its events.
    virtual void ProcessMessages() {}
    // Something the operator must read although the run goes on (a file that ran before, a
    // leftover removed); German.
    virtual void Note(const std::string& /*text*/) {}
};

class EPatchFileNotDeleted : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PatchRun {
public:
    // Deletes a file that ran, given the bytes that ran; throws when it cannot, or when the file
    // holds other bytes now. The default is removeFromDisk.
    using DeleteFile = std::function<void(const std::filesystem::path&, std::string_view bytesThatRan)>;
    using CheckRemovable = std::function<void(const std::filesystem::path&)>;

    PatchRun(PatchConnection& connection, PatchRunObserver& observer);

    void SetDeleteFile(DeleteFile deleteFile) { deleteFile_ = std::move(deleteFile); }
    // Throws when a file could not be deleted after it ran; asked for every file before the first
    // statement, and again for a file changed before its turn. The default checks the disk.
    void SetCheckRemovable(CheckRemovable check) { checkRemovable_ = std::move(check); }
    // Reads and deciphers a patch file before the first statement, throwing as readPatchScript;
    // the default is readPatchFile.
    using ReadFile = std::function<PatchFileContent(const std::filesystem::path&)>;
    void SetReadFile(ReadFile readFile) { readFile_ = std::move(readFile); }

    // Reads every file and checks it can be deleted, then runs them in the given order and commits
    // at the end. A damaged or undeletable file stops the run before any statement. At its turn a
    // file is compared with what was read: a changed file runs as it is then, checked again (a
    // damaged one stops the run and stays). A file that changes while its statements run stops the
    // run before its commit (EPatchFileChanged) and stays. The terminator starts at ";" and carries
    // from one file to the next. A termination signal stops the run before the next statement with
    // base::ETerminated.
    // Each script that runs is recorded (name, digest of its deciphered text, how far it got) in
    // every transaction that commits any part of it: at each COMMIT line (and COMMIT statement) and
    // at its end. A script recorded whole does not run again: its file is deleted and the observer
    // told. A script recorded in part goes on after its recorded part (the observer is told); a
    // file whose name a part is recorded under but whose content differs is refused
    // (EPatchFileChanged). A script whose last statement lacks its terminator, and a name the
    // set-aside step cannot handle, stop the run before any statement.
    void Run(const std::vector<std::filesystem::path>& files);

    // Files a run set aside in `folder` (".Dorvak-<pid>-UPD.CEP_*") and did not delete because it
    // was killed: each one whose bytes are recorded as committed is deleted; any other (new content
    // that never ran) stays and is named. Call while holding the folder's lock, before Run.
    void RemoveLeftovers(const std::filesystem::path& folder);

    // The statement being executed, or the failing one after a failure; empty while a commit or a
    // delete runs, so that a report never names a statement that succeeded.
    const std::string& CurrentSql() const { return currentSql_; }
    const std::filesystem::path& CurrentFile() const { return currentFile_; }
    const StatementSplitter& Splitter() const { return splitter_; }

    // Moves the file aside under a private name in its folder (what is written under its name
    // meanwhile is not taken along), deletes it there when it holds `bytesThatRan`, and otherwise
    // puts it back and throws EPatchFileChanged: bytes that did not run are never deleted. A file
    // that is gone already counts as deleted; it cannot run twice.
    static void removeFromDisk(const std::filesystem::path& file, std::string_view bytesThatRan);
    // The name removeFromDisk gives a file while it sets it aside.
    static std::string asideName(const std::filesystem::path& file);
    // The longest patch file name in bytes that the set-aside name still holds (a name's limit is
    // 255 bytes; the prefix takes up to 19 of them).
    static constexpr std::size_t kMaxNameBytes = 255 - 19;

private:
    // What a file's turn does, settled from its content, the database's record and the splitter.
    struct Plan {
        enum class Kind { Run, Continue, Done } kind = Kind::Run;
        std::string digest;
        std::optional<PatchRecord> record;
        std::vector<ScriptStep> steps;
        std::size_t lineCount = 0;
        std::string startTerminator;  // in effect before the first step
        std::string endTerminator;    // after the script
    };
    Plan plan(const std::filesystem::path& file, const PatchFileContent& content, StatementSplitter& splitter,
              const std::string& knownDigest = {});
    std::optional<PatchRecord> findRecord(const PatchFileContent& content, const std::string& digest);
    void runPlan(const std::filesystem::path& file, const PatchFileContent& content, Plan& plan);
    void commitUpTo(const std::filesystem::path& file, const Plan& plan, std::size_t linesDone,
                    const std::string& terminator);
    PatchFileContent takeAtTurn(const std::filesystem::path& file, PatchFileContent&& checked, bool same);

    PatchConnection& connection_;
    PatchRunObserver& observer_;
    DeleteFile deleteFile_ = &PatchRun::removeFromDisk;
    CheckRemovable checkRemovable_ = &checkRemovable;
    ReadFile readFile_ = &readPatchFile;
    StatementSplitter splitter_;
    std::string currentSql_;
    std::filesystem::path currentFile_;
    std::size_t committedLines_ = 0;  // of the current file's script
};

}  // namespace tolva::dorvak
