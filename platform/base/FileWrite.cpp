/*
 * Creates files only under names that are still free and walks a path down to a private folder
 * through open descriptors. writeNewFileAt opens with O_EXCL in a folder given by a descriptor,
 * writes every byte and removes the file again when writing or closing fails; writeNewFile does
 * the same through the current directory. makePrivateFolder starts at "/" and keeps each folder it
 * walks open in a FolderStack. It checks the owner and mode of each folder, puts the components of
 * each symbolic link in front of the steps still to take, and hands the last folder back as a
 * FolderHandle that owns its descriptor.
 */
#include "platform/base/FileWrite.h"

#include "platform/base/Termination.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolva::base {

bool writeNewFileAt(int folder, const std::string& name, std::string_view bytes, std::string& error, unsigned mode) {
    UninterruptibleScope whole;
    // O_EXCL fails on any existing entry, a link included; O_NOFOLLOW says so for the reader.
    const int fd =
        ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    // Nothing was created here, so nothing is removed; a taken name gives EEXIST's text.
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    // write may take fewer bytes than asked, so it loops; an interrupted call is retried. Empty
    // bytes leave an empty file.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = std::strerror(errno);
            ::close(fd);
            ::unlinkat(folder, name.c_str(), 0);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // close can report a failed earlier write, so a failing close also removes the file.
    if (::close(fd) != 0) {
        error = std::strerror(errno);
        ::unlinkat(folder, name.c_str(), 0);
        return false;
    }
    return true;
}

bool writeNewFile(const std::filesystem::path& file, std::string_view bytes, std::string& error, unsigned mode) {
    // AT_FDCWD resolves a relative path from the current directory; an absolute one ignores it.
    return writeNewFileAt(AT_FDCWD, file.string(), bytes, error, mode);
}

FolderHandle::FolderHandle(FolderHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_))
{
}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept
{
    // Guards self-move, which would otherwise close the descriptor it then keeps.
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

FolderHandle::~FolderHandle()
{
    if (fd_ >= 0)
        ::close(fd_);
}

namespace {

// The folders of a walk down a path, each held open so that the next step is taken in the folder
// that was checked, not in whatever the path names by then.
class FolderStack {
public:
    ~FolderStack()
    {
        // Closes every folder still held, so each return through fail releases them all; a
        // released descriptor is no longer in the list.
        for (const int fd : fds_)
            ::close(fd);
    }
    int top() const { return fds_.back(); }
    void push(int fd) { fds_.push_back(fd); }
    void pop()
    {
        // The bottom entry, the root, is never popped, so ".." at "/" stays at "/".
        if (fds_.size() > 1) {
            ::close(fds_.back());
            fds_.pop_back();
        }
    }
    void toRoot()
    {
        while (fds_.size() > 1)
            pop();
    }
    // The top folder's descriptor, from now on the caller's to close.
    int release()
    {
        // Takes the top out of the list so the destructor does not close it; the list is never
        // empty here, since the root is pushed first.
        const int fd = fds_.back();
        fds_.pop_back();
        return fd;
    }

private:
    std::vector<int> fds_;
};

// The superuser or the effective user, not the real one.
bool trustedOwner(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

// Why another user could change the folder `st` describes; empty when nobody can.
std::string untrustedFolder(const struct stat& st, const std::filesystem::path& shown)
{
    if (!S_ISDIR(st.st_mode))
        return shown.string() + " is no folder";
    if (!trustedOwner(st.st_uid))
        return shown.string() + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    // Group or other write is allowed only on a sticky folder, where others cannot remove or
    // rename this user's entries: /tmp (mode 1777) passes.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)
        return shown.string() + " may be written by other users";
    return {};
}

struct Step {
    std::string name;
    // Components of `base` must already exist; only those of `relative` are made.
    bool make = false;  // a component of `relative`: made when missing
};

}  // namespace

std::optional<FolderHandle> makePrivateFolder(const std::filesystem::path& base, const std::filesystem::path& relative,
                                              std::string& error)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path start = base.is_absolute() ? base : fs::absolute(base, ec);
    // An empty base, or one that cannot be made absolute, leaves no place to start.
    if (base.empty() || ec) {
        error = "no folder to start from";
        return std::nullopt;
    }
    std::deque<Step> steps;
    // relative_path drops the root, leaving only names for the walk.
    for (const auto& part : start.relative_path())
        steps.push_back({part.string(), false});
    for (const auto& part : relative) {
        // A ".." in `relative` is refused, while one in `base` or in a link target pops a held
        // folder.
        if (part == "..") {
            error = relative.string() + " leaves its folder";
            return std::nullopt;
        }
        steps.push_back({part.string(), true});
    }
    const fs::path wanted = start / relative;
    const auto fail = [&](const std::string& why) {
        error = "Cannot use " + wanted.string() + " as a private folder: " + why;
        return std::nullopt;
    };

    FolderStack folders;
    fs::path at = "/";
    // The walk starts at "/" and checks it like any other folder on the way.
    const int root = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0)
        return fail(std::string("/: ") + std::strerror(errno));
    folders.push(root);
    struct stat st {};
    if (::fstat(root, &st) != 0)
        return fail(std::string("/: ") + std::strerror(errno));
    if (const std::string why = untrustedFolder(st, at); !why.empty())
        return fail(why);

    int links = 0;
    while (!steps.empty()) {
        const Step step = std::move(steps.front());
        steps.pop_front();
        // Empty names (from "a//b" or a trailing slash) and "." change nothing.
        if (step.name.empty() || step.name == ".")
            continue;
        if (step.name == "..") {
            // Going back to the held parent instead of opening ".." returns to the folder actually
            // walked through, even after a link.
            folders.pop();
            at = at.parent_path();
            continue;
        }
        const fs::path next = at / step.name;
        // The entry itself is looked at, a link not followed.
        if (::fstatat(folders.top(), step.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || !step.make)
                return fail(next.string() + ": " + std::strerror(errno));
            // EEXIST is accepted when another process made the folder in between; it is then
            // stat'ed again and goes through the same checks.
            if (::mkdirat(folders.top(), step.name.c_str(), 0700) != 0 && errno != EEXIST)
                return fail(next.string() + ": " + std::strerror(errno));
            if (::fstatat(folders.top(), step.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return fail(next.string() + ": " + std::strerror(errno));
        }
        if (S_ISLNK(st.st_mode)) {
            // A link that only the superuser or this user can have made, in a folder only they can
            // change, leads where they meant it to.
            if (!trustedOwner(st.st_uid))
                return fail(next.string() + " is a symbolic link of another user (uid " + std::to_string(st.st_uid) +
                            ")");
            // More than 40 links fails as a loop would.
            if (++links > 40)
                return fail(next.string() + ": " + std::strerror(ELOOP));
            // One byte beyond the reported size, 4096 when none is reported, so a target that
            // fills the buffer is recognised as cut off.
            std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1);
            const ssize_t n = ::readlinkat(folders.top(), step.name.c_str(), target.data(), target.size());
            if (n < 0 || static_cast<std::size_t>(n) >= target.size())
                return fail(next.string() + ": the link cannot be read");
            const fs::path to(std::string(target.data(), static_cast<std::size_t>(n)));
            std::vector<Step> expanded;
            for (const auto& part : to.relative_path())
                expanded.push_back({part.string(), false});
            // The target's components are taken next, with make false, so a link never has folders
            // made; a relative target starts in the folder holding the link, still on top.
            steps.insert(steps.begin(), expanded.begin(), expanded.end());
            if (to.is_absolute()) {
                folders.toRoot();
                at = "/";
            }
            continue;
        }
        // O_NOFOLLOW refuses the entry if it was swapped for a link after the fstatat; O_DIRECTORY
        // refuses anything but a folder.
        const int fd = ::openat(folders.top(), step.name.c_str(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return fail(next.string() + ": " + std::strerror(errno));
        folders.push(fd);
        at = next;
        // The checks are made on the open descriptor, so they describe the folder actually held.
        if (::fstat(fd, &st) != 0)
            return fail(next.string() + ": " + std::strerror(errno));
        if (const std::string why = untrustedFolder(st, at); !why.empty())
            return fail(why);
    }
    if (::fstat(folders.top(), &st) != 0)
        return fail(at.string() + ": " + std::strerror(errno));
    // The folder itself must be this user's; one owned by the superuser is refused here although
    // it passed on the way.
    if (st.st_uid != ::geteuid())
        return fail(at.string() + " belongs to another user (uid " + std::to_string(st.st_uid) + ")");
    // Only a different mode is changed, and through the descriptor, never through a path.
    if ((st.st_mode & 07777) != 0700 && ::fchmod(folders.top(), 0700) != 0)
        return fail(at.string() + ": " + std::strerror(errno));
    // The folder checked is the one on top of the walk: after "<link>/.." it is not the one the
    // text of the path names, so it is handed on open and named by the way it was reached.
    return FolderHandle(folders.release(), at);
}

}  // namespace tolva::base
