/*
 * Names each ABDATA kind through a table indexed by its enum value, and finds a kind from a name
 * by trying every kind in turn.
 */
#include "tarvex/abdata/AbdataKinds.h"

namespace tolva::abdata {

namespace {
constexpr std::array<std::string_view, 9> kNames = {"LAE_APO",  "ADR_APO", "DAR_APO", "WAR_APO",  "PAC_APO",
                                                    "PGR2_APO", "HA3",     "FG_HA3",  "TLG_HA3"};
}

// at() throws std::out_of_range for a value outside 0..8.
std::string_view kindName(AbdataKind kind) { return kNames.at(static_cast<std::size_t>(kindIndex(kind))); }

std::optional<AbdataKind> kindFromName(std::string_view name) {
    for (AbdataKind kind : kAllAbdataKinds)
        if (kindName(kind) == name) return kind;
    return std::nullopt;
}

}  // namespace tolva::abdata
