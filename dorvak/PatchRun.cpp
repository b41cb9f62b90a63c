#include "dorvak/PatchRun.h"

#include "dorvak/ErrorReport.h"

#include "dorvak/PatchFiles.h"
#include "platform/base/Termination.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tolva::dorvak {

PatchRun::PatchRun(PatchConnection& connection, PatchRunObserver& observer)
    : connection_(connection), observer_(observer)
{
}

namespace {

std::string notDeleted(const fs::path& file, const std::string& why)
{
    return "The patch file " + file.string() + " ran and was committed, but could not be deleted" +
           (why.empty() ? std::string() : ": " + why) + ". Remove it before the next run, or it runs again.";
}

}  // namespace

void PatchRun::removeFromDisk(const fs::path& file, std::string_view bytesThatRan)
{
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    // Hidden and no patch file's name: a run never lists it.
    const fs::path aside = folder / (".Dorvak-" + std::to_string(::getpid()) + "-" + file.filename().string());
    if (::rename(file.c_str(), aside.c_str()) != 0) {
        const int err = errno;
        // A file that is gone already cannot run twice; one still there would.
        std::error_code ec;
        if (err == ENOENT && !fs::exists(fs::symlink_status(file, ec)))
            return;
        throw EPatchFileNotDeleted(notDeleted(file, std::strerror(err)));
    }
    if (holdsBytes(aside, bytesThatRan)) {
        if (::unlink(aside.c_str()) != 0 && errno != ENOENT)
            throw EPatchFileNotDeleted(notDeleted(file, aside.string() + ": " + std::strerror(errno)));
        return;
    }
    // Written after its statements ran: these bytes never ran, so they go back under their name,
    // unless a file has taken that name meanwhile.
    bool putBack = ::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) == 0;
    if (!putBack && (errno == EINVAL || errno == ENOSYS))  // a file system without that flag
        putBack = ::link(aside.c_str(), file.c_str()) == 0 && ::unlink(aside.c_str()) == 0;
    const std::string keptAs = putBack ? file.string() : aside.string();
    throw EPatchFileChanged("Die Patch-Datei " + file.string() +
                            " wurde geändert, nachdem ihr Skript gelaufen war. Was lief, ist festgeschrieben; der "
                            "neue Inhalt lief nicht und wurde nicht gelöscht, er liegt in " + keptAs +
                            ". Prüfen Sie die Datei, bevor Sie das Update erneut starten.");
}

PatchFileContent PatchRun::takeAtTurn(const fs::path& file, PatchFileContent&& checked)
{
    if (holdsBytes(file, checked.bytes))
        return std::move(checked);
    // Changed since it was read: what runs is what is there now, checked as any file is.
    PatchFileContent now = readPatchFile(file);
    checkRemovable_(file);
    return now;
}

void PatchRun::Run(const std::vector<fs::path>& files)
{
    splitter_.Reset();
    currentSql_.clear();
    currentFile_.clear();
    // Before the first statement: every file whole, and every file deletable once it ran; a run
    // that stopped at either would leave some scripts applied and the rest not.
    std::vector<PatchFileContent> contents;
    contents.reserve(files.size());
    for (const fs::path& file : files) {
        currentFile_ = file;
        contents.push_back(readFile_(file));
        checkRemovable_(file);
    }
    if (!files.empty())
        observer_.FilesFound(files.size());
    std::size_t left = files.size();
    for (std::size_t index = 0; index < files.size(); ++index) {
        const fs::path& file = files[index];
        currentFile_ = file;
        currentSql_.clear();
        base::throwIfTerminationRequested();
        setFailingPatchFile(file);
        const PatchFileContent content = takeAtTurn(file, std::move(contents[index]));
        const std::string& script = content.script;
        connection_.StartIfInactive();
        std::size_t lineCount = 0;
        std::vector<ScriptStep> steps;
        try {
            steps = splitter_.Split(script, &lineCount);
        } catch (const EPatchScriptError&) {
            throw EPatchScriptError("Die Patch-Datei " + file.string() + " enthält keine Anweisung.");
        }
        observer_.FileStarted(file, lineCount);
        for (const ScriptStep& step : steps) {
            base::throwIfTerminationRequested();
            switch (step.kind) {
                case ScriptStep::Kind::SetTerm:
                    break;
                case ScriptStep::Kind::Commit:
                    // A failure from here on is no statement's; the report must not name the last one.
                    currentSql_.clear();
                    connection_.Commit();
                    break;
                case ScriptStep::Kind::Execute:
                    currentSql_ = step.text;
                    connection_.Execute(step.text);
                    break;
            }
            observer_.LinesLeft(step.linesLeft);
        }
        observer_.LinesLeft(0);
        observer_.ProcessMessages();
        currentSql_.clear();
        base::throwIfTerminationRequested();
        // Changed while its statements ran: what ran is not what the file holds, so its work is not
        // committed (the caller's rollback) and the file stays for the next run.
        if (!holdsBytes(file, content.bytes))
            throw EPatchFileChanged("Die Patch-Datei " + file.string() +
                                    " wurde geändert, während ihr Skript lief. Seine Anweisungen wurden nicht "
                                    "festgeschrieben (außer was eine COMMIT-Zeile darin schon festgeschrieben hatte), "
                                    "die Datei bleibt liegen. Prüfen Sie sie und starten Sie das Update erneut.");
        {
            // A signal now ends the program only after the delete: a committed file must not stay.
            base::UninterruptibleScope commitAndDelete;
            connection_.Commit();
            deleteFile_(file, content.bytes);
        }
        observer_.FileDone(--left);
    }
    currentSql_.clear();
    connection_.Commit();
    setFailingPatchFile({});
}

}  // namespace tolva::dorvak
