#include "dorvak/PatchRun.h"

#include "dorvak/ErrorReport.h"

#include "dorvak/PatchFiles.h"
#include "platform/base/StrUtils.h"
#include "platform/base/Termination.h"

#include <algorithm>
#include <set>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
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
            " Bytes nach ihrem Lauf nicht sicher beiseitelegen, sie liefe dann noch einmal. Es wurde kein "
            "Patch-Skript ausgeführt. Geben Sie ihr einen kürzeren Namen (etwa UPD.CEP_000001, in der Reihenfolge der "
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

PatchFileContent PatchRun::takeAtTurn(const fs::path& file, PatchFileContent&& checked, bool same)
{
    if (same)
        return std::move(checked);
    // Changed since it was read: what runs is what is there now, checked as any file is.
    PatchFileContent now = readPatchFile(file);
    checkRemovable_(file);
    return now;
}

namespace {

// A COMMIT run as a statement ("commit;" in lower case, "commit work") commits as a COMMIT line does.
bool isCommitStatement(const std::string& sql)
{
    const std::string text = base::UpperCase(base::Trim(sql));
    return text.rfind("COMMIT", 0) == 0 && (text.size() == 6 || static_cast<unsigned char>(text[6]) <= ' ');
}

std::string recordedPart(const PatchRecord& record)
{
    return "bis Zeile " + std::to_string(record.linesDone) + " von " + std::to_string(record.lineCount);
}

}  // namespace

std::optional<PatchRecord> PatchRun::findRecord(const PatchFileContent& content, const std::string& digest)
{
    if (std::optional<PatchRecord> record = connection_.FindRun(digest))
        return record;
    // An older Dorvak recorded the digest of the file's bytes; such a record is of a whole script.
    if (connection_.HasByteDigests())
        if (std::optional<PatchRecord> record = connection_.FindRun(patchDigest(content.bytes))) {
            record->lineCount = 0;
            return record;
        }
    return std::nullopt;
}

PatchRun::Plan PatchRun::plan(const fs::path& file, const PatchFileContent& content, StatementSplitter& splitter,
                              const std::string& knownDigest)
{
    Plan plan;
    plan.digest = knownDigest.empty() ? patchDigest(content.script) : knownDigest;
    plan.record = findRecord(content, plan.digest);
    if (plan.record && plan.record->Whole())
        plan.kind = Plan::Kind::Done;
    else if (plan.record)
        plan.kind = Plan::Kind::Continue;
    else if (const std::optional<PatchRecord> part = connection_.FindUnfinished(file.filename().string()))
        throw EPatchFileChanged(
            "Die Patch-Datei " + file.string() + " ist nicht mehr die, deren Skript ein früherer Lauf " +
            recordedPart(*part) + " ausgeführt und festgeschrieben hat (" + part->fileName +
            ", vermerkt in DORVAK_PATCH_RUN unter " + part->digest +
            "): ihr Inhalt hat sich seitdem geändert. Von ihr wurde nichts ausgeführt, sie bleibt liegen. Legen Sie "
            "die ursprüngliche Datei wieder hin, damit ihr Rest läuft; ist der Rest von Hand erledigt, löschen Sie "
            "den Vermerk (DELETE FROM DORVAK_PATCH_RUN WHERE DIGEST = '" + part->digest +
            "') und starten Sie Dorvak erneut.");
    // A script recorded in part goes on with the terminator its record names.
    if (plan.kind == Plan::Kind::Continue)
        splitter.SetTerminator(plan.record->terminator);
    plan.startTerminator = splitter.Terminator();
    bool unterminated = false;
    try {
        plan.steps = splitter.Split(content.script, &plan.lineCount,
                                    plan.kind == Plan::Kind::Continue ? plan.record->linesDone : 0, &unterminated);
    } catch (const EPatchScriptError&) {
        throw EPatchScriptError("Die Patch-Datei " + file.string() + " enthält keine Anweisung.");
    }
    plan.endTerminator = splitter.Terminator();
    // Its statements do not run: it ran before, whole.
    if (plan.kind == Plan::Kind::Done)
        return plan;
    if (plan.kind == Plan::Kind::Continue && plan.record->lineCount != plan.lineCount)
        throw EPatchFileChanged("Der Vermerk der Patch-Datei " + file.string() + " in DORVAK_PATCH_RUN (" +
                                plan.digest + ") passt nicht zu ihrem Skript; von ihr wurde nichts ausgeführt, die Datei "
                                "bleibt liegen. Prüfen Sie den Vermerk.");
    // A file cut short may end inside its last statement, and would run it in part.
    if (unterminated)
        throw EPatchScriptError(
            "Die Patch-Datei " + file.string() + " ist beschädigt: ihre letzte Anweisung endet nicht mit ihrem "
            "Abschlusszeichen \"" + splitter.Terminator() + "\" (die Datei ist wohl abgeschnitten). Von ihr wurde nichts "
            "ausgeführt, sie bleibt liegen. Holen Sie die Datei erneut vom Absender (oder erzeugen Sie sie mit Dorvak "
            "-ADDFILE neu, mit dem Abschlusszeichen hinter der letzten Anweisung) und starten Sie Dorvak erneut.");
    return plan;
}

void PatchRun::commitUpTo(const fs::path& file, const Plan& plan, std::size_t linesDone, const std::string& terminator)
{
    PatchRecord record;
    record.digest = plan.digest;
    record.fileName = file.filename().string();
    record.linesDone = linesDone;
    record.lineCount = plan.lineCount;
    record.terminator = terminator;
    connection_.RecordRun(record);
    FailingPatchFile state{file, plan.lineCount, committedLines_, linesDone};
    setFailingPatchFile(state);
    connection_.Commit();
    committedLines_ = linesDone;
    setFailingPatchFile(FailingPatchFile{file, plan.lineCount, committedLines_, 0});
}

void PatchRun::runPlan(const fs::path& file, const PatchFileContent& content, Plan& plan)
{
    if (plan.kind == Plan::Kind::Done) {
        // Committed before (a run killed before it could delete the file, or the same script
        // delivered again): removed, not run; its SET TERM still carries to the next file.
        {
            base::UninterruptibleScope deleteWhole;
            deleteFile_(file, content.bytes);
        }
        observer_.Note("Die Patch-Datei " + file.string() +
                       " lief schon früher, ihr Skript ist in der Datenbank als festgeschrieben vermerkt (" +
                       plan.digest + "). Sie wurde nicht noch einmal ausgeführt, sondern gelöscht.");
        return;
    }
    committedLines_ = plan.kind == Plan::Kind::Continue ? plan.record->linesDone : 0;
    if (plan.kind == Plan::Kind::Continue)
        observer_.Note("Die Patch-Datei " + file.string() + " lief bei einem früheren Lauf " +
                       recordedPart(*plan.record) +
                       " und ist bis dahin festgeschrieben. Dorvak führt diesen Teil nicht noch einmal aus und setzt "
                       "nach Zeile " + std::to_string(plan.record->linesDone) + " fort.");
    setFailingPatchFile(FailingPatchFile{file, plan.lineCount, committedLines_, 0});
    observer_.FileStarted(file, plan.lineCount);
    // After the last statement a COMMIT commits the whole script: its record says so.
    std::size_t lastStatement = plan.steps.size();
    for (std::size_t i = plan.steps.size(); i-- > 0;)
        if (plan.steps[i].kind == ScriptStep::Kind::Execute) {
            lastStatement = i;
            break;
        }
    std::string terminator = plan.startTerminator;
    const auto linesAfter = [&](std::size_t index) {
        return index >= lastStatement || lastStatement == plan.steps.size() ? plan.lineCount
                                                                            : plan.lineCount - plan.steps[index].linesLeft;
    };
    for (std::size_t index = 0; index < plan.steps.size(); ++index) {
        const ScriptStep& step = plan.steps[index];
        base::throwIfTerminationRequested();
        switch (step.kind) {
            case ScriptStep::Kind::SetTerm:
                terminator = step.text;
                break;
            case ScriptStep::Kind::Commit:
                // A failure from here on is no statement's; the report must not name the last one.
                currentSql_.clear();
                commitUpTo(file, plan, linesAfter(index), terminator);
                break;
            case ScriptStep::Kind::Execute:
                if (isCommitStatement(step.text)) {
                    // The statement commits what ran before it: its record goes with it.
                    currentSql_.clear();
                    PatchRecord record{plan.digest, file.filename().string(), linesAfter(index), plan.lineCount,
                                       terminator};
                    connection_.RecordRun(record);
                    setFailingPatchFile(FailingPatchFile{file, plan.lineCount, committedLines_, record.linesDone});
                    currentSql_ = step.text;
                    connection_.Execute(step.text);
                    committedLines_ = record.linesDone;
                    setFailingPatchFile(FailingPatchFile{file, plan.lineCount, committedLines_, 0});
                    break;
                }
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
        // What ran is recorded with its statements: a run killed before the delete does not run
        // the file again.
        if (committedLines_ < plan.lineCount)
            commitUpTo(file, plan, plan.lineCount, terminator);
        else
            connection_.Commit();
        // From here on a failure is no longer one whose changes were taken back.
        setFailingPatchFile(FailingPatchFile{});
        deleteFile_(file, content.bytes);
    }
}

void PatchRun::Run(const std::vector<fs::path>& files)
{
    splitter_.Reset();
    currentSql_.clear();
    currentFile_.clear();
    // Before the first statement: every file whole, deletable once it ran, and what its turn will
    // do settled; a run that stopped at any of these would leave some scripts applied and the rest
    // not.
    std::vector<PatchFileContent> contents;
    contents.reserve(files.size());
    for (const fs::path& file : files) {
        currentFile_ = file;
        checkName(file);
        contents.push_back(readFile_(file));
        checkRemovable_(file);
    }
    std::vector<Plan> plans;
    plans.reserve(files.size());
    {
        StatementSplitter ahead = splitter_;
        for (std::size_t index = 0; index < files.size(); ++index) {
            currentFile_ = files[index];
            plans.push_back(plan(files[index], contents[index], ahead));
        }
    }
    if (!files.empty())
        observer_.FilesFound(files.size());
    std::set<std::string> ranNow;
    std::size_t left = files.size();
    for (std::size_t index = 0; index < files.size(); ++index) {
        const fs::path& file = files[index];
        currentFile_ = file;
        currentSql_.clear();
        base::throwIfTerminationRequested();
        const bool same = holdsBytes(file, contents[index].bytes);
        const PatchFileContent content = takeAtTurn(file, std::move(contents[index]), same);
        connection_.StartIfInactive();
        Plan& turn = plans[index];
        // Settled again at its turn when what it was settled on changed: its content, the
        // terminator carried to it, or the record (a file before it held the same script).
        if (same && !ranNow.contains(turn.digest) &&
            (turn.kind == Plan::Kind::Continue || turn.startTerminator == splitter_.Terminator()))
            splitter_.SetTerminator(turn.endTerminator);
        else
            turn = plan(file, content, splitter_, same ? turn.digest : std::string());
        ranNow.insert(turn.digest);
        runPlan(file, content, turn);
        observer_.FileDone(--left);
    }
    currentSql_.clear();
    connection_.Commit();
    setFailingPatchFile(FailingPatchFile{});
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
        // Only what a run of this user (or root) set aside: anything else is named and left alone.
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0)
            continue;
        if (!S_ISREG(st.st_mode)) {
            std::error_code typeError;
            observer_.Note("Im Patch-Ordner liegt " + notRegularText(it->path(), it->symlink_status(typeError).type()) +
                           " mit dem Namen einer Datei, die ein abgebrochener Lauf beiseitegelegt hätte. Dorvak hat "
                           "den Eintrag nicht angerührt; entfernen Sie ihn.");
            continue;
        }
        if (st.st_uid != ::geteuid() && st.st_uid != 0) {
            observer_.Note("Die Datei " + it->path().string() + " gehört dem Benutzer mit der Nummer " +
                           std::to_string(st.st_uid) +
                           "; ein Lauf von Dorvak als dieser Benutzer oder root hat sie nicht hinterlassen. Dorvak "
                           "hat sie nicht angerührt; prüfen Sie sie und entfernen Sie sie.");
            continue;
        }
        asides.push_back(it->path());
    }
    std::sort(asides.begin(), asides.end());
    for (const fs::path& aside : asides) {
        PatchFileContent content;
        if (!tryReadPatchFile(aside, content) && content.bytes.empty())
            continue;
        const std::optional<PatchRecord> record = findRecord(content, patchDigest(content.script));
        if (record && record->Whole()) {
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
