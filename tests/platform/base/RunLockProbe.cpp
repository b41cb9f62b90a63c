// A second process for the run lock's tests: tries RunLock::Acquire once on <folder> <file name>
// and exits with the result's number (Held 0, Busy 1, ...), 100 on a usage error.
#include "platform/base/RunLock.h"

#include <string>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 100;
    tolva::base::RunLock lock;
    std::string detail;
    return static_cast<int>(lock.Acquire(argv[1], argv[2], detail));
}
