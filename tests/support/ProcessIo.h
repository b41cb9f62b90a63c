#pragma once
// What a running process has done so far, as the kernel counts it.
#include <sys/types.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace tolva::test {

// Bytes the process has written so far (its database pages, its output, its log): a moment in a run
// is picked by how far it got, not by time.
inline std::uint64_t bytesWritten(pid_t pid)
{
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    for (std::string key; io >> key;) {
        std::uint64_t value = 0;
        io >> value;
        if (key == "wchar:")
            return value;
    }
    return 0;
}

} // namespace tolva::test
