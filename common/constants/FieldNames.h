#pragma once
// Field names of the client database with their German captions, the caption list, and the
// process-wide values the patient windows share. The caption list holds each field name followed
// by its caption (entry 2k the k-th name, 2k + 1 its caption).
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::constants {

struct TfieldNames {
    std::string FieldName;
    std::string Caption;
};

// A station (or doctor) look-up result: its text and its kind (1 unless the look-up says otherwise).
struct TGetStation {
    std::string Text;
    int Kind = 1;
};

// The column the general-practitioner look-up selects.
inline constexpr const char* kFieldName_NAME = "NAME";

// "m2" -> "m²", then "m3" -> "m³" (case-sensitive, every occurrence).
std::string SuperscriptUnits(std::string s);

// The 96 pairs as the unit defines them (captions final), whether or not start-up has run.
const std::vector<TfieldNames>& DefinedFieldNames();
// The 96 pairs in caption-list order (empty before ReadFieldNames).
const std::vector<TfieldNames>& FieldNamePairs();
// The pair of a field name (ASCII case ignored); nullptr when there is none.
const TfieldNames* FindFieldName(std::string_view fieldName);
const std::vector<std::string>& CaptionList();
void AddtoList(const TfieldNames& Feld);
void ReReadFieldNames();
void ReadFieldNames();
void CreateGlobalHandles();
// The caption shown for a column: the caption of the field-name entry with that name, matched
// among the field names only; "WERT" (the list's first entry) when the name is unknown.
std::string CaptionForField(std::string_view fieldName);

// An Integer the GUI thread sets while the synchronisation threads read it. Reads and writes are
// atomic; copying copies the value, so the record stays a plain value type.
class SharedInt32 {
public:
    constexpr SharedInt32(std::int32_t value = 0) noexcept : value_(value) {}
    SharedInt32(const SharedInt32& other) noexcept : value_(other.load()) {}
    SharedInt32& operator=(const SharedInt32& other) noexcept {
        store(other.load());
        return *this;
    }
    SharedInt32& operator=(std::int32_t value) noexcept {
        store(value);
        return *this;
    }
    operator std::int32_t() const noexcept { return load(); }
    std::int32_t load() const noexcept { return value_.load(); }
    void store(std::int32_t value) noexcept { value_.store(value); }

private:
    std::atomic<std::int32_t> value_;
};

// The patient shown in the patient windows. -1 and kNoPatientID in CurrentPatientID both mean none.
struct TCurrentPatient {
    SharedInt32 CurrentPatientID = 0;
    SharedInt32 Second = 0;
    SharedInt32 PreviousPatientID = 0;
    SharedInt32 Fourth = 0;
    SharedInt32 FirstCaseID = 0;
    SharedInt32 CurrentCaseID = 0;
};
inline constexpr std::int32_t kNoPatientID = -2147483647;

struct TGlobalUserData {
    std::int32_t UserID = 0;
};

// Process-wide values of the patient windows; the flags are shared with the synchronisation threads.
struct PatientGlobals {
    TCurrentPatient CurrentPatient;
    std::atomic<bool> ApplicationClosing{false};
    std::atomic<bool> SystemShutdown{false};
    std::atomic<int> ReloadPending{0};
    TGlobalUserData CurrentUser;
    std::array<std::string, 3> PatientEventNames;
    std::string MsgVerstorben;
    std::string MsgAnzeigen;
    std::string SquareMetreRTF;      // RTF marker fragments; empty in these programs
    std::string CubicMillimetreRTF;
    std::vector<std::string> Strings;
    std::int32_t Integer1 = 0;
    std::int32_t Integer2 = 0;
};
PatientGlobals& Globals();

// The user ID that means "no user".
inline constexpr std::int32_t kNoUserID = -2147483647;

// The field-name unit's start-up: the two integers, the global handles, the caption list, no user,
// the option record's second integer -1, the empty fragments.
void StartFieldNames();

// Unread tables of the unit.
extern const std::array<const char*, 21> kDateRangeTexts;
extern const std::array<const char*, 21> kDateRangeTextsEnglish;
extern const std::array<const char*, 2> kEmptyAndDash;
// Index names of in-memory tables.
extern const std::array<const char*, 3> kAddressIndexNames;
const std::array<std::string, 40>& ProductionIndexNames();  // ten names, then with "_1", "_2", "_3"
extern const std::array<std::array<const char*, 6>, 4> kListIndexNames;

}  // namespace tolva::constants
