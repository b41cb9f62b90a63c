#pragma once
// Field names of the client database with their German captions, the caption list, and the
// process-wide values the patient windows share.
#include <string>

namespace tolva::constants {

// A station (or doctor) look-up result: its text and its kind (1 unless the look-up says otherwise).
struct TGetStation {
    std::string Text;
    int Kind = 1;
};

// The column the general-practitioner look-up selects.
inline constexpr const char* kFieldName_NAME = "NAME";

}  // namespace tolva::constants
