#pragma once
// The product's database event names: three per table number (insert, update, delete), in the
// product's order. The live-update codec, the server link and the constant tables share this one
// copy.
#include <array>
#include <string_view>

namespace tolva::sync {

inline constexpr std::array<std::string_view, 33> DatabaseEventNames{
    "INSERT_044", "UPDATE_044", "DEL_044", "INSERT_094", "UPDATE_094", "DEL_094",
    "INSERT_104", "UPDATE_104", "DEL_104", "INSERT_097", "UPDATE_097", "DEL_097",
    "INSERT_134", "UPDATE_134", "DEL_134", "INSERT_100", "UPDATE_100", "DEL_100",
    "INSERT_145", "UPDATE_145", "DEL_145", "INSERT_099", "UPDATE_099", "DEL_099",
    "INSERT_103", "UPDATE_103", "DEL_103", "INSERT_131", "UPDATE_131", "DEL_131",
    "INSERT_012", "UPDATE_012", "DEL_012"};

}  // namespace tolva::sync
