#pragma once
// Files that come from outside the program (data files, structured files, update and price scripts,
// PROTYP.GES) are opened without blocking and read only when they are regular files: a FIFO or a
// device laid in the update folder must not hold the run in open(). Their identity (device, inode,
// size, modification time) tells whether the file a run takes is still the one it checked.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tolva::abdata {

struct FileIdentity {
    dev_t Device = 0;
    ino_t Inode = 0;
    std::int64_t Size = 0;
    std::int64_t ModifiedNs = 0;  // modification time in nanoseconds since the epoch
    bool operator==(const FileIdentity&) const = default;
};

// Opens `path` read-only without blocking; returns the descriptor (blocking reads again) when it is a
// regular file, its identity in `identity`. Throws AbdataFileError (English, for the log) when it
// cannot be opened or is no regular file.
int openRegularFile(const std::filesystem::path& path, FileIdentity* identity = nullptr);

// The whole content of a regular file, opened as above; throws AbdataFileError.
std::string readRegularFile(const std::filesystem::path& path, FileIdentity* identity = nullptr);

// The identity of what `path` names now (links followed); nullopt when nothing is there or it is no
// regular file. Does not open the file.
std::optional<FileIdentity> regularFileIdentity(const std::filesystem::path& path);

}  // namespace tolva::abdata
