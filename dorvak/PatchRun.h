#pragma once
// The patch run: every patch file in order is deciphered, split and executed on one connection.
// Each script that ran completely is committed and only then deleted, so a failure later never
// undoes the work of a script whose file is already gone; a file that cannot be deleted stops the
// run, because it would run again next time. The first failure ends the run: the exception leaves
// Run, the failing file and those after it stay, and the caller closes the connection (which rolls
// back the failing script's uncommitted work).
#include "dorvak/PatchFiles.h"
#include "dorvak/PatchScript.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tolva::dorvak {

// The statements' connection, as the run needs it.
class PatchConnection {
public:
    virtual ~PatchConnection() = default;
    virtual void StartIfInactive() = 0;
    // Runs one statement as it stands (a ":" is no parameter); starts the transaction when needed.
    virtual void Execute(const std::string& sql) = 0;
    // Commits when a transaction is active; otherwise nothing.
    virtual void Commit() = 0;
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
};

class EPatchFileNotDeleted : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PatchRun {
public:
    // Deletes a file that ran; throws when it cannot. The default removes it from the disk.
    using DeleteFile = std::function<void(const std::filesystem::path&)>;

    PatchRun(PatchConnection& connection, PatchRunObserver& observer);

    void SetDeleteFile(DeleteFile deleteFile) { deleteFile_ = std::move(deleteFile); }
    // Throws when a file could not be deleted after it ran; asked for every file before the first
    // statement. The default checks the disk.
    void SetCheckRemovable(DeleteFile check) { checkRemovable_ = std::move(check); }
    // Reads and deciphers a patch file, throwing as readPatchScript; the default is readPatchScript.
    using ReadScript = std::function<std::string(const std::filesystem::path&)>;
    void SetReadScript(ReadScript readScript) { readScript_ = std::move(readScript); }

    // Reads every file and checks it can be deleted, then runs them in the given order and commits
    // at the end. A damaged or undeletable file stops the run before any statement. The terminator
    // starts at ";" and carries from one file to the next. A termination signal stops the run
    // before the next statement with base::ETerminated.
    void Run(const std::vector<std::filesystem::path>& files);

    // The statement being executed, or the failing one after a failure; empty while a commit or a
    // delete runs, so that a report never names a statement that succeeded.
    const std::string& CurrentSql() const { return currentSql_; }
    const std::filesystem::path& CurrentFile() const { return currentFile_; }
    const StatementSplitter& Splitter() const { return splitter_; }

    static void removeFromDisk(const std::filesystem::path& file);

private:
    PatchConnection& connection_;
    PatchRunObserver& observer_;
    DeleteFile deleteFile_ = &PatchRun::removeFromDisk;
    DeleteFile checkRemovable_ = &checkRemovable;
    ReadScript readScript_ = &readPatchScript;
    StatementSplitter splitter_;
    std::string currentSql_;
    std::filesystem::path currentFile_;
};

}  // namespace tolva::dorvak
