#include "dorvak/PatchRun.h"

#include "dorvak/ErrorReport.h"

#include "dorvak/PatchFiles.h"
#include "platform/base/StrUtils.h"
#include "platform/base/Termination.h"

#include <algorithm>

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
    return "Die Patch-Datei " + file.string() + " lief und ist festgeschrieben, konnte aber nicht gelöscht werden" +
           (why.empty() ? std::string() : " (" + why + ")") +
           ". Ihr Inhalt ist in der Datenbank vermerkt: der nächste Lauf führt sie nicht noch einmal aus, sondern "
           "löscht sie. Geben Sie dem Benutzer, der Dorvak startet, das Recht dazu.";
}

}  // namespace

namespace {

constexpr std::string_view kAsidePrefix = ".Dorvak-";

// Refuses, before any statement, a name the run could not set aside after it ran.
void checkName(const fs::path& file)
{
    const std::string name = file.filename().string();
    if (name.size() > PatchRun::kMaxNameBytes)
        throw EPatchFileNotDeletable(
            "Der Name der Patch-Datei " + file.string() + " ist " + std::to_string(name.size()) +
            " Bytes lang; Dorvak kann eine Datei mit einem Namen über " + std::to_string(PatchRun::kMaxNameBytes) +
            " Bytes nach ihrem Lauf nicht sicher beiseitelegen, sie liefe dann noch einmal. Es wurde nichts "
            "ausgeführt. Geben Sie ihr einen kürzeren Namen (etwa UPD.CEP_000001, in der Reihenfolge der "
            "anderen) und starten Sie Dorvak erneut.");
}

}  // namespace

std::string PatchRun::asideName(const fs::path& file)
{
    return std::string(kAsidePrefix) + std::to_string(::getpid()) + "-" + file.filename().string();
}

void PatchRun::removeFromDisk(const fs::path& file, std::string_view bytesThatRan)
{
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    // Hidden and no patch file's name: a run never lists it.
    const fs::path aside = folder / asideName(file);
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
        checkName(file);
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
        const std::string digest = patchDigest(content.bytes);
        connection_.StartIfInactive();
        std::size_t lineCount = 0;
        std::vector<ScriptStep> steps;
        try {
            steps = splitter_.Split(script, &lineCount);
        } catch (const EPatchScriptError&) {
            throw EPatchScriptError("Die Patch-Datei " + file.string() + " enthält keine Anweisung.");
        }
        // Committed before (a run killed before it could delete the file, or the same script
        // delivered again): removed, not run; its SET TERM still carries to the next file.
        if (connection_.WasRun(digest)) {
            {
                base::UninterruptibleScope deleteWhole;
                deleteFile_(file, content.bytes);
            }
            observer_.Note("Die Patch-Datei " + file.string() +
                           " lief schon früher, ihr Inhalt ist in der Datenbank als festgeschrieben vermerkt. Sie "
                           "wurde nicht noch einmal ausgeführt, sondern gelöscht.");
            observer_.FileDone(--left);
            continue;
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
        // What ran is recorded with its statements: a run killed before the delete does not run
        // the file again.
        connection_.RecordRun(file.filename().string(), digest);
        {
            // A signal now ends the program only after the delete: a committed file must not stay.
            base::UninterruptibleScope commitAndDelete;
            connection_.Commit();
            // From here on a failure is no longer one whose changes were taken back.
            setFailingPatchFile({});
            deleteFile_(file, content.bytes);
        }
        observer_.FileDone(--left);
    }
    currentSql_.clear();
    connection_.Commit();
    setFailingPatchFile({});
}

void PatchRun::RemoveLeftovers(const fs::path& folder)
{
    std::error_code ec;
    std::vector<fs::path> asides;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(kAsidePrefix))
            continue;
        // ".Dorvak-<pid>-" and a patch file's name after it.
        const std::size_t dash = name.find('-', kAsidePrefix.size());
        if (dash == std::string::npos || dash == kAsidePrefix.size() ||
            name.find_first_not_of("0123456789", kAsidePrefix.size()) != dash ||
            base::UpperCase(name.substr(dash + 1)).rfind(kPatchFilePrefix, 0) != 0)
            continue;
        std::error_code typeError;
        if (it->symlink_status(typeError).type() == fs::file_type::regular)
            asides.push_back(it->path());
    }
    std::sort(asides.begin(), asides.end());
    for (const fs::path& aside : asides) {
        PatchFileContent content;
        if (!tryReadPatchFile(aside, content) && content.bytes.empty())
            continue;
        if (connection_.WasRun(patchDigest(content.bytes))) {
            if (::unlink(aside.c_str()) == 0 || errno == ENOENT) {
                observer_.Note("Die Datei " + aside.string() +
                               " blieb von einem abgebrochenen Lauf liegen; ihr Skript ist festgeschrieben. Sie "
                               "wurde gelöscht.");
                continue;
            }
            throw EPatchFileNotDeleted(notDeleted(aside, std::strerror(errno)));
        }
        observer_.Note("Die Datei " + aside.string() +
                       " blieb von einem früheren Lauf liegen; ihr Inhalt lief nie. Sie wurde nicht gelöscht: "
                       "prüfen Sie sie, und geben Sie ihr den Namen einer Patch-Datei, wenn sie laufen soll.");
    }
}

}  // namespace tolva::dorvak
