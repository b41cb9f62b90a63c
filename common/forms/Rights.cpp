/*
 * The rights check reads a permission's mask from RightsList, narrows the result by the flags of
 * the shared UserRights record and the global reduced-rights option, and then shows
 * refusalMessage's text unless the first reduced-rights mode is on. The three accessors create
 * their objects on first use and return the same instance on every call. The tables at the end are
 * constant data.
 */
#include "common/forms/Rights.h"

#include <algorithm>
#include <initializer_list>

#include "common/config/GlobalProgProperties.h"
#include "common/diagnostics/SystemSettings.h"
#include "platform/vcl/Dialogs.h"

namespace tolva::forms {

std::map<int, std::uint32_t>& RightsList() {
    static std::map<int, std::uint32_t> list;
    return list;
}

TUserRights& UserRights() {
    static TUserRights rights;
    return rights;
}

TAccess_Settings& AccessSettings() {
    static TAccess_Settings settings;
    return settings;
}

namespace {

bool oneOf(int id, std::initializer_list<int> ids) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

void clearReducedRightsFlags(TUserRights& rights) {
    rights.Flag(TUserRights::kClearedFlagA) = false;
    rights.Flag(TUserRights::kClearedFlagB) = false;
    rights.Flag(TUserRights::kClearedFlagC) = false;
}

}  // namespace

std::optional<std::string> refusalMessage(TAccessType accessType, bool showRefusal, std::uint8_t messageMode) {
    // A view refusal depends only on showRefusal and ignores messageMode.
    if (accessType == TAccessType::atView) {
        if (showRefusal) return std::string("Sie besitzen keine Benutzerrechte, um diese Daten einzusehen.");
        return std::nullopt;
    }
    static const char* const insertText = "Achtung: Sie besitzen keine Benutzerrechte, um Daten einzufügen.";
    static const char* const editText = "Achtung: Sie besitzen keine Benutzerrechte, um Daten zu bearbeiten.";
    static const char* const deleteText = "Achtung: Sie besitzen keine Benutzerrechte, um Daten zu löschen.";
    // For insert, edit and delete, showRefusal is not consulted. Mode 0 or 3 always gives a
    // kind-specific text, mode 1 gives a general one, and any other mode gives none. For example,
    // atEdit with mode 0 gets the edit text plus the read-only sentence, while mode 3 gets the
    // edit text alone.
    switch (messageMode) {
    case 0:
    case 3:
        switch (accessType) {
        case TAccessType::atInsert: return std::string(insertText);
        case TAccessType::atEdit:
            if (messageMode == 3) return std::string(editText);
            return std::string(editText) + "\rDie Daten werden daher nur zum Lesen angezeigt (schreibgeschützt).";
        default: return std::string(deleteText);
        }
    case 1: return std::string("Sie besitzen keine Benutzerrechte, um diese Aktion auszuführen.");
    default: return std::nullopt;
    }
}

bool CanUser(int permissionID, TAccessType accessType, bool showRefusal, std::uint8_t messageMode) {
    diagnostics::WriteLimitedLog("Starting CanUser(const PermissionID: integer; const AccessType: TAccessType;");
    const auto& list = RightsList();
    const auto entry = list.find(permissionID);
    // Returns before the message block, so an unlisted permission never shows a refusal.
    if (entry == list.end()) return false;

    const int kind = static_cast<int>(accessType);
    // Bit n of the mask grants access kind n. With mask 5 (binary 101), atView and atEdit are
    // granted, but atInsert (bit 1) is not.
    bool result = ((entry->second >> (kind % 32)) & 1u) != 0;

    TUserRights& rights = UserRights();
    // Permission 67 is refused whatever its mask holds; the refusal message still follows unless
    // the first reduced-rights mode is set.
    if (permissionID == 67) {
        result = false;
    } else if (rights.Flag(TUserRights::kReducedRights)) {
        clearReducedRightsFlags(rights);
        // In the first mode, the IDs of the first list are refused for every access kind. Any ID
        // outside the second list is refused for insert, edit and delete (kinds 1 to 3) but keeps
        // its view right.
        if (oneOf(permissionID, {75, 78, 104, 109, 116, 117, 118, 127, 131}) ||
            (!oneOf(permissionID, {15, 17, 18, 91, 99, 100, 135}) && kind >= 1 && kind <= 3))
            result = false;
    } else if (config::GlobalOption().ReducedRightsMode2) {
        clearReducedRightsFlags(rights);
        if (oneOf(permissionID, {16, 109, 117, 118, 127, 131})) result = false;
    }

    // Returns before the message block, so this refusal is always silent.
    if (!rights.Flag(TUserRights::kPermission101) && permissionID == 101 && accessType == TAccessType::atView)
        return false;

    // The flag is read after clearReducedRightsFlags ran, which leaves position 1 untouched, so
    // the first mode still silences the message here.
    if (!result && !rights.Flag(TUserRights::kReducedRights)) {
        if (auto text = refusalMessage(accessType, showRefusal, messageMode))
            vcl::MessageBox(*text, "Tolva", vcl::MB_ICONEXCLAMATION | vcl::MB_OK);
    }
    return result;
}

const std::array<PermissionGroup, 19> kPermissionGroups = {{
    {"0, 1, 2, 3, 124", "a, b, c, d, e"},
    {"4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 138", "a, b, c, d, e, f, g, h, i, j, k, l"},
    {"15, 16, 17, 18, 87, 91, 99, 100, 104, 109, 116, 117, 118, 127, 131, 135, 137",
     "a, c, j, b, e, f, g, h, i, i0, d, i1, i2, i3, i4, h1, h2"},
    {"19, 20, 21, 22, 23, 24, 130", "a, c, b, d, e, f, e1"},
    {"25, 26, 27, 28, 30, 31, 32, 33, 34, 35, 36", "a, b, c, e, g, d, h, f, j, k, l"},
    {"37, 92, 38, 39, 40, 84, 103, 41, 29, 114, 115, 126, 129, 139, 140, 141, 142",
     "a, b, c, d, e, f, g, h, i, f1, f2, f0, f01, e1"},
    {"42, 94, 95, 96", "a, d, b, c"},
    {"43", "a"},
    {"44, 45", "a, b,"},
    {"46, 93, 102, 47, 48, 49, 50, 86, 113", "a, b, c, d, e, g, f, g, h"},
    {"51", "a"},
    {"52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 88, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 81, 82, 83, "
     "105, 106, 111, 112, 125, 128",
     "a, b, c, d, e, f, g, h, i, j, k, k1, l, n, o, p, q, r, s, t, u, v, w, x, m, b1, i1, v1, v2, m1, l1, v3, m2"},
    {"75, 101, 136", "a, b, c"},
    {"76, 77", "a, b"},
    {"78, 79, 80, 119, 120, 121, 89", "a, b, f, g, c, d, e"},
    {"85, 97, 98", "b, a, c"},
    {"107, 108, 110", "a, b, c"},
    {"122, 123", "b, a"},
    {"132, 133, 134", "a, b, c"},
}};

// Both tables are indexed by the same position. Positions 0 and 11 use the unsuffixed column, and
// most other positions use the _EN column.
const std::array<const char*, 13> kCountryColumns = {"LAND", "LAND_EN", "LAND_FR", "LAND_PL", "LAND_EN",
                                                     "LAND_EN", "LAND_EN", "LAND_EN", "LAND_EN", "LAND_EN",
                                                     "LAND_EN", "LAND", "LAND_EN"};
const std::array<const char*, 13> kNationalityColumns = {
    "NATIONALITY", "NATIONALITY_EN", "NATIONALITY_FR", "NATIONALITY_PL", "NATIONALITY_EN",
    "NATIONALITY_EN", "NATIONALITY_EN", "NATIONALITY_EN", "NATIONALITY_EN", "NATIONALITY_EN",
    "NATIONALITY_EN", "NATIONALITY", "NATIONALITY_EN"};

// The macro splices the relation name into the query by adjacent string-literal concatenation. It
// is undefined right after the table, so it is not visible to later code. The last probe looks for
// a field of a table rather than a relation, hence its own text.
#define TOLVA_RELATION_PROBE(name) "select * from rdb$relations where rdb$relation_name = '" name "'"
const std::array<const char*, 11> kMetadataProbes = {
    TOLVA_RELATION_PROBE("VIEW_SELECTED_PATIENTS"),
    TOLVA_RELATION_PROBE("VIEW_SELECTED_ARZT"),
    TOLVA_RELATION_PROBE("VIEW_PRODUCTION_DAY_DETAILS"),
    TOLVA_RELATION_PROBE("VIEW_PRODUCTION_BY_DAY"),
    TOLVA_RELATION_PROBE("VIEW_NOT_PRODUCED_BY_DAY"),
    TOLVA_RELATION_PROBE("VIEW_NOT_PRODUCED_DAY_DETAILS"),
    TOLVA_RELATION_PROBE("VIEW_ALLPRODUCEDSTATES_BY_DAY"),
    TOLVA_RELATION_PROBE("ARZT_MULTIPLE_SELECT"),
    TOLVA_RELATION_PROBE("PATIENT_MULTIPLE_SELECT"),
    TOLVA_RELATION_PROBE("PHARMACY_NAMES"),
    "select * from rdb$relation_Fields where rdb$relation_name = 'TAX_AS' AND RDB$FIELD_NAME = 'PZN'",
};
#undef TOLVA_RELATION_PROBE

}  // namespace tolva::forms
