#pragma once
// Reading and deciphering the patch files ahead of a silent run, on a thread of its own, while the
// program starts (the database check, the window, the start timer): a long script costs its
// deciphering before the first statement otherwise. The run still reads every file itself and
// takes a script read ahead only when the file holds the very bytes read then; a file replaced,
// changed or damaged meanwhile is deciphered (or refused) as it is now.
#include "dorvak/PatchFiles.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace tolva::dorvak {

class PatchPrefetch {
public:
    PatchPrefetch() = default;
    ~PatchPrefetch();
    PatchPrefetch(const PatchPrefetch&) = delete;
    PatchPrefetch& operator=(const PatchPrefetch&) = delete;

    // Lists the patch files of `folder` and reads them on a thread. Nothing it meets is raised or
    // reported: the run reads every file again and reports what is wrong with it then.
    void Start(const std::filesystem::path& folder);
    // Waits for the thread; what it read stays for ReadScript.
    void Wait();
    // The script of `file` as readPatchScript gives it, deciphered ahead when the file still holds
    // the bytes read then. Waits for the thread first.
    std::string ReadScript(const std::filesystem::path& file) { return ReadFile(file).script; }
    // The same with the bytes it was read from, as readPatchFile gives them.
    PatchFileContent ReadFile(const std::filesystem::path& file);
    // How many scripts ReadScript took from the reading ahead.
    std::size_t TakenAhead() const { return takenAhead_; }

private:
    std::thread thread_;
    std::mutex mutex_;
    std::map<std::filesystem::path, PatchFileContent> read_;
    std::size_t takenAhead_ = 0;
};

// The program's one reading ahead (started by a silent run, used by the patch window).
PatchPrefetch& processPatchPrefetch();

}  // namespace tolva::dorvak
