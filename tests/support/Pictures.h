#pragma once
// Pictures of windows that tests save for a developer to look at.
#include <filesystem>
#include <string>

namespace tolva::test {

// Where a test saves the picture `name`: in the folder $TOLVA_FORM_PICTURES names (made when
// missing), where the developer asked to keep them; otherwise in a temporary folder of this test
// program that goes with it.
std::filesystem::path picturePath(const std::string& name);

}  // namespace tolva::test
