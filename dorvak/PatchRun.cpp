#include "dorvak/PatchRun.h"

#include "dorvak/ErrorReport.h"

#include "dorvak/PatchFiles.h"
#include "platform/base/Termination.h"

namespace fs = std::filesystem;

namespace tolva::dorvak {

PatchRun::PatchRun(PatchConnection& connection, PatchRunObserver& observer)
    : connection_(connection), observer_(observer)
{
}

void PatchRun::removeFromDisk(const fs::path& file)
{
    std::error_code ec;
    fs::remove(file, ec);
    // A file that is gone already cannot run twice; one still there would.
    if (ec || fs::exists(fs::symlink_status(file, ec)))
        throw EPatchFileNotDeleted("The patch file " + file.string() +
                                   " ran and was committed, but could not be deleted" +
                                   (ec ? ": " + ec.message() : std::string()) +
                                   ". Remove it before the next run, or it runs again.");
}

void PatchRun::Run(const std::vector<fs::path>& files)
{
    splitter_.Reset();
    currentSql_.clear();
    currentFile_.clear();
    // Before the first statement: every file whole, and every file deletable once it ran; a run
    // that stopped at either would leave some scripts applied and the rest not.
    std::vector<std::string> scripts;
    scripts.reserve(files.size());
    for (const fs::path& file : files) {
        currentFile_ = file;
        scripts.push_back(readScript_(file));
        checkRemovable_(file);
    }
    if (!files.empty())
        observer_.FilesFound(files.size());
    std::size_t left = files.size();
    for (std::size_t index = 0; index < files.size(); ++index) {
        const fs::path& file = files[index];
        const std::string& script = scripts[index];
        currentFile_ = file;
        currentSql_.clear();
        base::throwIfTerminationRequested();
        connection_.StartIfInactive();
        std::size_t lineCount = 0;
        std::vector<ScriptStep> steps;
        try {
            steps = splitter_.Split(script, &lineCount);
        } catch (const EPatchScriptError&) {
            throw EPatchScriptError("The patch file " + file.string() + " holds no statements");
        }
        setFailingPatchFile(file);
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
        {
            // A signal now ends the program only after the delete: a committed file must not stay.
            base::UninterruptibleScope commitAndDelete;
            connection_.Commit();
            deleteFile_(file);
        }
        observer_.FileDone(--left);
    }
    currentSql_.clear();
    connection_.Commit();
    setFailingPatchFile({});
}

}  // namespace tolva::dorvak
