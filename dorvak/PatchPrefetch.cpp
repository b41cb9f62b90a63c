#include "dorvak/PatchPrefetch.h"

#include "platform/base/Termination.h"

#include <vector>

namespace fs = std::filesystem;

namespace tolva::dorvak {

PatchPrefetch::~PatchPrefetch() { Wait(); }

void PatchPrefetch::Start(const fs::path& folder)
{
    Wait();
    // Nothing here throws: with stack logging on, every exception raised leaves a report, and a
    // file the run refuses later must leave one, not two.
    thread_ = std::thread([this, folder] {
        std::error_code ec;
        for (const fs::path& file : ListPatchFiles(folder, kPatchFilePrefix, ec)) {
            if (base::terminationRequested())
                return;
            PatchFileContent content;
            if (!tryReadPatchFile(file, content))
                continue;  // the run reads it again and reports it
            std::lock_guard lock(mutex_);
            read_[file] = std::move(content);
        }
    });
}

void PatchPrefetch::Wait()
{
    if (thread_.joinable())
        thread_.join();
}

PatchFileContent PatchPrefetch::ReadFile(const fs::path& file)
{
    Wait();
    PatchFileContent ahead;
    {
        std::lock_guard lock(mutex_);
        const auto found = read_.find(file);
        if (found == read_.end())
            return readPatchFile(file);
        ahead = std::move(found->second);
        read_.erase(found);
    }
    // The same bytes passed the same checks when they were read ahead.
    if (!holdsBytes(file, ahead.bytes))
        return readPatchFile(file);
    ++takenAhead_;
    return ahead;
}

PatchPrefetch& processPatchPrefetch()
{
    static PatchPrefetch prefetch;
    return prefetch;
}

}  // namespace tolva::dorvak
