#pragma once
// A fresh folder below the system temp directory, removed with everything in it at destruction.
#include <filesystem>
#include <string>

namespace tolva::test {

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "tolva-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // path() / name
    std::filesystem::path file(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace tolva::test
