/*
 * Picks a file path for a test's saved picture, preferring a developer-named folder over one
 * shared scratch folder.
 */
#include "tests/support/Pictures.h"

#include <cstdlib>

#include "tests/support/TempDir.h"

namespace tolva::test {

std::filesystem::path picturePath(const std::string& name)
{
    if (const char* folder = std::getenv("TOLVA_FORM_PICTURES"); folder && *folder) {
        std::filesystem::create_directories(folder);
        return std::filesystem::path(folder) / name;
    }
    // Static: made once, removed at normal program exit.
    static const TempDir scratch("tolva-pictures");
    return scratch.file(name);
}

}  // namespace tolva::test
