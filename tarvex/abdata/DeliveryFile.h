#pragma once
// The files a run takes from a delivery (data files, structured files, the ProType list, update and
// price scripts) come from outside the program and may be changed by other tools while the run
// works: a copy still in progress, an editor or `rsync --inplace` writing in place, a file replaced
// under its name. A DeliveryFile is one such file opened, together with what the run's checks saw of
// it: its identity (device, inode, size, modification and change time). It is opened without
// blocking and only as a regular file (a FIFO or device must not hold the run in open()), compared
// at open with what an earlier look saw, and compared again through the same handle after the last
// read, before anything read from it is committed: a write in place changes the size or the times,
// and putting the modification time back (`touch -r`) still moves the change time.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace tolva::abdata {

// A data file that cannot be opened or read (English, for the log).
class AbdataFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A delivery file that is no longer the one the checks saw: replaced, or changed in place while or
// after it was read.
class DeliveryFileChanged : public AbdataFileError {
public:
    using AbdataFileError::AbdataFileError;
};

struct FileIdentity {
    dev_t Device = 0;
    ino_t Inode = 0;
    std::int64_t Size = 0;
    std::int64_t ModifiedNs = 0;  // modification time in nanoseconds since the epoch
    std::int64_t ChangedNs = 0;   // status change time, which nobody can set back
    bool operator==(const FileIdentity&) const = default;
};

class DeliveryFile {
public:
    // Opens `path` read-only without blocking (reads block again). Throws AbdataFileError when it
    // cannot be opened or is no regular file, DeliveryFileChanged when `expected` is given and the
    // file opened is not that one.
    explicit DeliveryFile(std::filesystem::path path, const std::optional<FileIdentity>& expected = std::nullopt);
    ~DeliveryFile();
    DeliveryFile(DeliveryFile&& other) noexcept;
    DeliveryFile& operator=(DeliveryFile&&) = delete;
    DeliveryFile(const DeliveryFile&) = delete;
    DeliveryFile& operator=(const DeliveryFile&) = delete;

    int descriptor() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }
    // What the file was when it was opened.
    const FileIdentity& identity() const { return identity_; }
    // True when the file behind the handle still has the identity it was opened with.
    bool unchanged() const;
    // After the last read: throws DeliveryFileChanged when the file changed since it was opened.
    void checkUnchanged() const;
    // The rest of the file from the current position, then checkUnchanged().
    std::string readToEnd();

    // The identity of what `path` names now (links followed), without opening it; nullopt when
    // nothing is there or it is no regular file.
    static std::optional<FileIdentity> look(const std::filesystem::path& path);

private:
    int fd_ = -1;
    std::filesystem::path path_;
    FileIdentity identity_;
};

// The whole content of a delivery file, checked at open and after the last read; the identity it
// had in `identity`. Throws AbdataFileError (DeliveryFileChanged when it changed while read).
std::string readDeliveryFile(const std::filesystem::path& path, FileIdentity* identity = nullptr);

}  // namespace tolva::abdata
