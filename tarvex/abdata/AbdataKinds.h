#pragma once
// The nine ABDATA kinds that the update run imports by fixed rules, in their fixed order. The
// index is the table index of the table writer.
#include <array>
#include <optional>
#include <string_view>

namespace tolva::abdata {

enum class AbdataKind : int {
    LAE_APO = 0,
    ADR_APO = 1,
    DAR_APO = 2,
    WAR_APO = 3,
    PAC_APO = 4,
    PGR2_APO = 5,
    HA3 = 6,
    FG_HA3 = 7,
    TLG_HA3 = 8,
};

inline constexpr std::array<AbdataKind, 9> kAllAbdataKinds = {
    AbdataKind::LAE_APO, AbdataKind::ADR_APO, AbdataKind::DAR_APO, AbdataKind::WAR_APO, AbdataKind::PAC_APO,
    AbdataKind::PGR2_APO, AbdataKind::HA3, AbdataKind::FG_HA3, AbdataKind::TLG_HA3};

constexpr int kindIndex(AbdataKind kind) { return static_cast<int>(kind); }

// "LAE_APO" ... "TLG_HA3": the file name without extension and the key in ABDATA_VERSION.
std::string_view kindName(AbdataKind kind);

// Exact, case-sensitive match of a kind name.
std::optional<AbdataKind> kindFromName(std::string_view name);

// Write operation handed to the table writer, with the writer's codes.
enum class AbdataOperation : int { Insert = 0, Delete = 1, Update = 2 };

}  // namespace tolva::abdata
