#pragma once
// The rights check of the product's functions, the process-wide user-rights record, the access
// settings list and the permission tables. In these programs nothing fills the rights list or the
// record, so every check refuses silently; the patient windows are the only callers.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolva::forms {

// The access kind, used as a bit number of a permission's mask.
enum class TAccessType : std::uint8_t { atView = 0, atInsert = 1, atEdit = 2, atDelete = 3 };

// The user-rights record: one-byte flags known only by their position (1-based).
struct TUserRights {
    static constexpr int kFlagCount = 32;
    static constexpr int kReducedRights = 1;        // first reduced-rights mode; silences refusals
    static constexpr int kMedicalDataVisible = 10;
    static constexpr int kClearedFlagA = 11;         // cleared by the rights check in either
    static constexpr int kClearedFlagB = 12;         // reduced-rights mode
    static constexpr int kClearedFlagC = 16;
    static constexpr int kPermission101 = 32;        // permission 101 may be viewed

    std::array<bool, kFlagCount> Flags{};
    bool& Flag(int position) { return Flags.at(static_cast<std::size_t>(position - 1)); }
    bool Flag(int position) const { return Flags.at(static_cast<std::size_t>(position - 1)); }
    bool MedicalDataVisible() const { return Flag(kMedicalDataVisible); }
};

// Permission ID -> mask; bit n grants access kind n. Empty in these programs.
std::map<int, std::uint32_t>& RightsList();
TUserRights& UserRights();

// Whether the current user may use the function in this way. Unlisted permissions are refused
// without a message. Side effect kept from the product: in either reduced-rights mode the record's
// flags 11, 12 and 16 are cleared. Refusals are shown in a message box captioned "Tolva".
bool CanUser(int permissionID, TAccessType accessType, bool showRefusal, std::uint8_t messageMode);

// The refusal text CanUser shows for a refused check (the first reduced-rights mode aside), or
// nullopt when it shows nothing.
std::optional<std::string> refusalMessage(TAccessType accessType, bool showRefusal, std::uint8_t messageMode);

// A global list of access settings; nothing here fills it.
class TAccess_Settings : public std::vector<void*> {};
TAccess_Settings& AccessSettings();

// Permission groups: the IDs and their letters, as the product lists them (read by nothing here).
struct PermissionGroup {
    const char* Ids;
    const char* Letters;
};
extern const std::array<PermissionGroup, 19> kPermissionGroups;
// Country and nationality column names by language.
extern const std::array<const char*, 13> kCountryColumns;
extern const std::array<const char*, 13> kNationalityColumns;
// Metadata probes of the product's views and tables (read by nothing here).
extern const std::array<const char*, 11> kMetadataProbes;

}  // namespace tolva::forms
