/*
 * Creates an empty folder with a name unique to this process and object under the system temp
 * directory, and deletes it with all its contents when the object is destroyed; files in it are
 * written and read as raw bytes.
 */
#pragma once
// A fresh folder below the system temp directory, removed with everything in it at the end.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

namespace tolva::testing {

class TempDir {
public:
    TempDir() {
        // Shared by all instances, so with the process id no two folders get the same name.
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("tolva-base-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        // Clears anything an earlier process with the same pid left under this name.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        // Gives the owner full rights on the folder itself so its entries can be deleted; errors
        // are only collected, as a destructor must not throw.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    std::filesystem::path write(const std::string& name, std::string_view bytes) const {
        const auto file = path_ / name;
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

    static std::string read(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::filesystem::path path_;
};

}  // namespace tolva::testing
