#pragma once
// Constant tables of the larger compounding application that the shared library carries, and the
// start-up values their units set. No routine of these programs reads the tables; the start-up
// effects run in each program's ordered start-up. Tables the product does not give completely are
// declared with what is known; nothing is made up for the rest.
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/DateTime.h"

namespace tolva::constants {

// ---- Start-up values ----

struct SerialPorts {
    std::array<bool, 4> PortPresent{};          // COM1..COM4
    std::array<std::int32_t, 4> PortNumbers{};  // present port numbers, packed from the start
    bool AnyPortPresent = false;
};
// Probes COM1..COM4 with `present(n)`, packing the numbers of the present ports.
SerialPorts probeSerialPorts(const std::function<bool(int port)>& present);
// This host's answer for COMn: the serial device ttyS(n-1) exists and the kernel knows a UART
// behind it (its sysfs type is not 0). The port itself is not opened.
bool hostSerialPortPresent(int port);

struct OSVersionInfo {
    std::uint32_t dwOSVersionInfoSize = 148;
    std::uint32_t dwMajorVersion = 0;
    std::uint32_t dwMinorVersion = 0;
    std::uint32_t dwBuildNumber = 0;
    std::uint32_t dwPlatformId = 0;
    std::string szCSDVersion;
};

class TGlobalRulesItem {
public:
    std::int32_t Value1 = 10000;
    std::uint8_t Value2 = 9;
    std::int32_t Value3 = 0;
    std::int32_t Value4 = 0;
    std::vector<std::string> Strings;
};

// Item access grows the list on demand. An index that is negative or beyond kMaxIndex is refused
// (std::out_of_range) instead of appending without bound.
class TGlobalRulesList {
public:
    static constexpr int kMaxIndex = 65535;
    TGlobalRulesItem& Items(int index);
    int Count() const { return static_cast<int>(items_.size()); }
    void Clear();

private:
    std::vector<std::unique_ptr<TGlobalRulesItem>> items_;
};

// The federal-state list owns its items.
struct TBundeslandItem {};
using TBundeslandList = std::vector<std::unique_ptr<TBundeslandItem>>;

class TField_Item {
public:
    std::int32_t Value = -1;
};

class TDatamatrix_Configuration {
public:
    explicit TDatamatrix_Configuration(int kind);
    std::array<std::int32_t, 8> Settings;
    bool Flag = false;
    char Separator = '/';
    std::vector<std::unique_ptr<TField_Item>> Fields;  // eight items
    std::int32_t Setting9 = 100;
    bool Flag2 = false;
    bool Flag3 = false;
    int Kind;
};

// What the constant units leave behind at start-up.
struct ConstantUnits {
    base::DateTime EndOfDay;
    SerialPorts Ports;
    OSVersionInfo OSVersion;
    std::uint32_t BackupMessage = 0;  // the registered "This is Tolva-Backup from Jx" message
    TGlobalRulesList GlobalRules;
    TBundeslandList Bundeslaender;
    std::vector<void*> Objects;
    std::unique_ptr<TDatamatrix_Configuration> Datamatrix1;
    std::unique_ptr<TDatamatrix_Configuration> Datamatrix2;
    std::vector<std::string> Strings;
};

// Runs the units' start-up effects once per call (the serial probe through `portPresent`, the
// host's by default) and returns what they set. The end-of-day time is read with the time
// separator in force now.
void StartConstantUnits(std::function<bool(int)> portPresent = hostSerialPortPresent);
const ConstantUnits& Constants();
// "23" + TimeSeparator + "59" + TimeSeparator + "59" as a time.
base::DateTime endOfDayTime();
// Identifier of the registered backup message; the same name gives the same id within a process.
std::uint32_t RegisterWindowMessage(std::string_view name);
// Texts the units load and discard at start-up.
extern const std::array<const char*, 6> kTouchedResourceStrings;

// ---- Tables ----

// Spreadsheet number formats; 13 and 31..33 are not given by the product and stay empty.
extern const std::array<const char*, 34> kSpreadsheetNumberFormats;
extern const std::array<const char*, 3> kStopBitNames;
extern const std::array<const char*, 5> kParityNames;
extern const std::array<const char*, 5> kValueSuffixes;
extern const std::array<const char*, 26> kScaleActionNames;
// 11 device entries of 7 texts (baud, data bits, parity, stop bits, input and output buffer, "").
extern const std::array<std::array<const char*, 7>, 11> kSerialDefaults;

extern const std::array<const char*, 1> kDryFormWords;
extern const std::array<const char*, 9> kLiquidFormWords;
struct Item_Type {
    const char* Text;
    std::int32_t Number;
};
extern const std::array<Item_Type, 2> kInsuranceKinds;
extern const std::array<Item_Type, 10> kProductGroups;
extern const std::array<const char*, 2> kInsuranceNames;
extern const std::array<const char*, 7> kNameColumns;

// A sort order: one line "COLUMN;asc" or "COLUMN;desc" per column, lines joined by CRLF.
std::string sortSpecification(std::initializer_list<std::string_view> columns);
struct SortTable {
    std::vector<std::string> Columns;
    std::vector<std::string> Specifications;  // one per column
};
const SortTable& TaxRuleSort();
const SortTable& TaxRulePriceSort();
const SortTable& TaxRuleValiditySort();
// X is "KIS_ID" in the patient-search unit and "MANUELL_PATIENTID" elsewhere.
SortTable PatientSort(std::string_view x);
const SortTable& ToxicitySort();
const SortTable& ProductionSort();
extern const std::array<const char*, 3> kStockOrderClauses;
extern const std::array<const char*, 3> kPhysicianOrderSuffixes;
extern const std::array<const char*, 3> kAddressColumns;
extern const std::array<const char*, 20> kMemIndexNames20;
extern const std::array<const char*, 18> kMemIndexNames18;

// Tax-rule special articles: nine PZN triples.
extern const std::array<std::array<const char*, 3>, 9> kSpecialPznTriples;

// Patient search: only the first database entry is given exactly.
extern const char* const kSearchPatientsSource;
extern const char* const kHL7SearchPatientsSource;
extern const char* const kFirstPatientSearchEntry;
extern const std::array<const char*, 6> kSearchColumns;

extern const std::array<const char*, 29> kToxicityFields;
extern const std::array<const char*, 12> kMonthNames;
extern const std::array<const char*, 7> kDayAbbreviations;
extern const std::array<const char*, 11> kDialogButtonCaptions;
extern const std::array<const char*, 4> kEditButtonKinds;

// Statistics: field numbers with their caption names, the empty catalogue entry and the order of
// the three catalogues (-1 for the empty entry). The entries' remaining fields are not given.
struct StatisticsField {
    int Number;
    const char* CaptionName;
};
extern const std::vector<StatisticsField> kStatisticsFields;
extern const char* const kEmptyCatalogueEntry;
const std::vector<int>& ProductionCatalogueOrder();
const std::vector<int>& PrescriptionCatalogueOrder();
const std::vector<int>& PatientCatalogueOrder();
extern const std::array<const char*, 2> kStatisticsSeparators;
// Captions of the aggregate result columns by alias: short and long caption.
struct AggregateCaption {
    const char* Alias;
    const char* Short;
    const char* Long;
};
extern const std::array<AggregateCaption, 10> kAggregateCaptions;
extern const std::array<const char*, 2> kAppliedConditions;
extern const std::array<const char*, 2> kReturnConditions;
// Visit look-ups: (marker, procedure template). The templates take numbers and texts by printf
// placeholders; a caller must bind values instead of formatting outside text into them.
extern const std::array<std::array<const char*, 2>, 2> kVisitLookups;

}  // namespace tolva::constants
