#include "dorvak/PatchRun.h"

#include "dorvak/PatchFiles.h"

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
    if (!files.empty())
        observer_.FilesFound(files.size());
    std::size_t left = files.size();
    for (const fs::path& file : files) {
        currentFile_ = file;
        currentSql_.clear();
        connection_.StartIfInactive();
        const std::string script = readPatchScript(file);
        std::size_t lineCount = 0;
        std::vector<ScriptStep> steps;
        try {
            steps = splitter_.Split(script, &lineCount);
        } catch (const EPatchScriptError&) {
            throw EPatchScriptError("The patch file " + file.string() + " holds no statements");
        }
        observer_.FileStarted(file, lineCount);
        for (const ScriptStep& step : steps) {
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
        connection_.Commit();
        deleteFile_(file);
        observer_.FileDone(--left);
    }
    currentSql_.clear();
    connection_.Commit();
}

}  // namespace tolva::dorvak
