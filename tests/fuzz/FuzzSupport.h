#pragma once
// Helpers for the fuzz harnesses: inputs handed to code that reads files, and checks that end the
// run with a report (libFuzzer keeps the input that caused it).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace tolva::fuzz {

const std::filesystem::path& scratchDir();

inline void removeScratchDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(scratchDir(), ignored);
}

// A folder of this process below the temp directory, made on first use and removed at exit.
inline const std::filesystem::path& scratchDir()
{
    static const std::filesystem::path dir = [] {
        auto path = std::filesystem::temp_directory_path() / ("tolva-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        std::atexit(removeScratchDir);
        return path;
    }();
    return dir;
}

// Writes the bytes to <scratch>/<name> (replacing it) and returns the path.
inline std::filesystem::path writeInput(const std::string& name, std::string_view bytes)
{
    const auto path = scratchDir() / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// A property that must hold; a broken one aborts, so the fuzzer records the input.
inline void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

inline std::string_view asText(const std::uint8_t* data, std::size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace tolva::fuzz
