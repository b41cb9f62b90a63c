#include "common/constants/ConstantTables.h"

#include <sys/utsname.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>

#include "common/diagnostics/SystemSettings.h"
#include "platform/base/FormatSettings.h"

namespace tolva::constants {

SerialPorts probeSerialPorts(const std::function<bool(int)>& present) {
    SerialPorts ports;
    int count = 0;
    for (int n = 1; n <= 4; ++n) {
        const bool here = present(n);
        ports.PortPresent[n - 1] = here;
        ports.PortNumbers[n - 1] = 0;
        if (here) ports.PortNumbers[count++] = n;
        ports.AnyPortPresent = ports.AnyPortPresent || here;
    }
    return ports;
}

bool hostSerialPortPresent(int port) {
    std::ifstream type("/sys/class/tty/ttyS" + std::to_string(port - 1) + "/type");
    int value = 0;
    return type && (type >> value) && value != 0;
}

TGlobalRulesItem& TGlobalRulesList::Items(int index) {
    if (index < 0 || index > kMaxIndex) throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    while (index >= Count()) items_.push_back(std::make_unique<TGlobalRulesItem>());
    return *items_[static_cast<std::size_t>(index)];
}

void TGlobalRulesList::Clear() {
    while (!items_.empty()) items_.pop_back();
}

TDatamatrix_Configuration::TDatamatrix_Configuration(int kind) : Kind(kind) {
    Settings.fill(-1);
    for (int i = 0; i < 8; ++i) Fields.push_back(std::make_unique<TField_Item>());
}

std::uint32_t RegisterWindowMessage(std::string_view name) {
    // Registered messages live in 0xC000..0xFFFF; here the ids are the process's own.
    static std::mutex mutex;
    static std::map<std::string, std::uint32_t, std::less<>> ids;
    std::lock_guard lock(mutex);
    auto it = ids.find(name);
    if (it != ids.end()) return it->second;
    const auto id = static_cast<std::uint32_t>(0xC000 + ids.size());
    ids.emplace(std::string(name), id);
    return id;
}

base::DateTime endOfDayTime() {
    const char sep = base::formatSettings().TimeSeparator;
    const std::string text = std::string("23") + sep + "59" + sep + "59";
    // The string-to-time conversion splits at the separator in force, so the text always reads.
    int h = 0, m = 0, s = 0;
    char a = 0, b = 0;
    if (std::sscanf(text.c_str(), "%d%c%d%c%d", &h, &a, &m, &b, &s) != 5 || a != sep || b != sep)
        throw base::ConvertError("'" + text + "' is not a valid time");
    return base::EncodeTime(h, m, s, 0);
}

const std::array<const char*, 6> kTouchedResourceStrings = {
    "Der Drucker ist nicht verfügbar.\rSie können keine Rezepte ausdrucken.",
    "Es sind keine Drucker angeschlossen.\rSie können keine Rezepte ausdrucken.",
    "Sie haben für die Rezepte\rkeine Anzahl der Ausdrucke angegeben.\rEs werden keine Rezepte ausgedruckt.",
    "Dieses Rezept wurde bereits gedruckt.\rMöchten Sie es erneut ausdrucken?",
    "Dieses Rezept wurde ausgelassen.\rEntsprechend den gewählten Optionen, \rkönnen Sie es nicht drucken.",
    "Dieses Rezept wurde bei der Herstellung abgebrochen.\rEntsprechend den gewählten Optionen, können Sie es nicht drucken.",
};

namespace {

ConstantUnits& units() {
    static ConstantUnits u;
    return u;
}

OSVersionInfo hostVersion() {
    OSVersionInfo info;
    utsname name{};
    if (::uname(&name) == 0) {
        unsigned major = 0, minor = 0, build = 0;
        std::sscanf(name.release, "%u.%u.%u", &major, &minor, &build);
        info.dwMajorVersion = major;
        info.dwMinorVersion = minor;
        info.dwBuildNumber = build;
        info.szCSDVersion = name.version;
    }
    return info;
}

}  // namespace

const ConstantUnits& Constants() { return units(); }

void StartConstantUnits(std::function<bool(int)> portPresent) {
    ConstantUnits& u = units();
    u.EndOfDay = endOfDayTime();
    u.Ports = probeSerialPorts(portPresent ? portPresent : hostSerialPortPresent);
    diagnostics::WriteLimitedLog("Starting UseResourceStrings;");
    u.OSVersion = hostVersion();
    u.BackupMessage = RegisterWindowMessage("This is Tolva-Backup from Jx");
    u.GlobalRules.Clear();
    u.Bundeslaender.clear();
    u.Objects.clear();
    u.Datamatrix1 = std::make_unique<TDatamatrix_Configuration>(1);
    u.Datamatrix2 = std::make_unique<TDatamatrix_Configuration>(2);
    u.Strings.clear();
}

// ---- Tables ----

const std::array<const char*, 34> kSpreadsheetNumberFormats = {
    "General", "0", "0.00", "#,##0", "#,##0.00",
    "#,##0\\ _D_M;\\-#,##0\\ _D_M", "#,##0\\ _D_M;[Red]\\-#,##0\\ _D_M",
    "#,##0.00\\ _D_M;\\-#,##0.00\\ _D_M", "#,##0.00\\ _D_M;[Red]\\-#,##0.00\\ _D_M",
    "#,##0\\ \"DM\";\\-#,##0\\ \"DM\"", "#,##0\\ \"DM\";[Red]\\-#,##0\\ \"DM\"",
    "#,##0.00\\ \"DM\";\\-#,##0.00\\ \"DM\"", "#,##0.00\\ \"DM\";[Red]\\-#,##0.00\\ \"DM\"",
    "",  // the euro format: not given
    // "#\\ ??/??" is written in two pieces so that no compiler reads "??/" as a trigraph.
    "0%", "0.00%", "0.00E+00", "#\\ ?/?", "#\\ ?" "?/??", "dd/mm/yyyy", "dd/\\ mmm\\ yy", "dd/\\ mmm", "mmm\\ yy",
    "h:mm\\ AM/PM", "h:mm:ss\\ AM/PM", "hh:mm", "hh:mm:ss", "dd/mm/yyyy\\ hh:mm", "##0.0E+0", "mm:ss", "@",
    "", "", "",  // the accounting formats: not given
};

const std::array<const char*, 3> kStopBitNames = {"1", "1,5", "2"};
const std::array<const char*, 5> kParityNames = {"none", "odd", "even", "mark", "space"};
const std::array<const char*, 5> kValueSuffixes = {"S", "SI", "SR", "SIR", "@"};
const std::array<const char*, 26> kScaleActionNames = {
    "ActivateAction", "DeactivateAction", "ZeroAction", "TaraAction", "TaraOrZeroAction",
    "Combined_TaraOrZeroAction", "SendValueAction", "SendValueAction_Auto", "SendInstableValueAction",
    "SendValueAction_SR", "SendInstableValueAction_SR", "StopSendInstableValueAction", "InitAction",
    "ResetAction", "SetSmartBarAction", "ResetSmartBarAction", "ResetTargetAction", "SetTargetAction",
    "KeyLockAction", "KeyDeLockAction", "KeyPressAction", "SwitchAction", "DisplayAction", "UserInputAction",
    "OtherAction", "NoAction"};

namespace {
constexpr std::array<const char*, 7> kNoDevice = {"", "", "", "", "", "", ""};
constexpr std::array<const char*, 7> k2400_7E1 = {"2400", "7", "Gerade", "1", "256", "8192", ""};
constexpr std::array<const char*, 7> k19200_8N1 = {"19200", "8", "Keine", "1", "256", "8192", ""};
constexpr std::array<const char*, 7> k9600_8N1 = {"9600", "8", "Keine", "1", "256", "8192", ""};
constexpr std::array<const char*, 7> k9600_7O1 = {"9600", "7", "Ungerade", "1", "256", "8192", ""};
}  // namespace
const std::array<std::array<const char*, 7>, 11> kSerialDefaults = {
    kNoDevice, kNoDevice, k2400_7E1, k19200_8N1, k19200_8N1, k9600_8N1,
    k9600_7O1, k9600_7O1, k9600_8N1, k9600_8N1, k9600_8N1};

const std::array<const char*, 1> kDryFormWords = {"trocken"};
const std::array<const char*, 9> kLiquidFormWords = {"ampulle", "tropfen", "lösung", "flasche", "suspension",
                                                     "emulsion", "flüssigkeit", "fertigspritze", "liquidum"};
const std::array<Item_Type, 2> kInsuranceKinds = {{{"GKV", 1}, {"PKV", 2}}};
const std::array<Item_Type, 10> kProductGroups = {{{"Zytostatika", 0},
                                                   {"Monoklonale Antikörper", 800},
                                                   {"Calciumfolinat", 900},
                                                   {"Sonstige Zytostatika", 50},
                                                   {"Sonstige Lösungen", 100},
                                                   {"Antibiotika", 200},
                                                   {"Virustatika", 300},
                                                   {"Schmerztherapie ", 400},
                                                   {"Aseptische Zubereitung", 700},
                                                   {"Klassische Taxierung", 600}}};
const std::array<const char*, 2> kInsuranceNames = {"GKV", "PKV"};
const std::array<const char*, 7> kNameColumns = {"Bezeichnung", "Bezeichnung", "Wirkstoffname", "Bezeichnung",
                                                 "Staerke",     "Handelsname", "Bezeichnung"};

std::string sortSpecification(std::initializer_list<std::string_view> columns) {
    std::string spec;
    for (std::string_view c : columns) {
        if (!spec.empty()) spec += "\r\n";
        constexpr std::string_view desc = " desc";
        if (c.size() > desc.size() && c.substr(c.size() - desc.size()) == desc)
            spec += std::string(c.substr(0, c.size() - desc.size())) + ";desc";
        else
            spec += std::string(c) + ";asc";
    }
    return spec;
}

const SortTable& TaxRuleSort() {
    static const SortTable t{
        {"TAX_AS", "PRIVAT_KASSE", "KRANKENKASSE", "BUNDESLAND", "FULL_NAME"},
        {sortSpecification({"TAX_AS", "FULL_NAME", "KRANKENKASSE", "PRIVAT_KASSE", "BUNDESLAND"}),
         sortSpecification({"PRIVAT_KASSE", "KRANKENKASSE", "FULL_NAME", "BUNDESLAND", "TAX_AS"}),
         sortSpecification({"KRANKENKASSE", "PRIVAT_KASSE", "FULL_NAME", "BUNDESLAND", "TAX_AS"}),
         sortSpecification({"BUNDESLAND", "FULL_NAME", "KRANKENKASSE", "PRIVAT_KASSE", "TAX_AS"}),
         sortSpecification({"FULL_NAME", "KRANKENKASSE", "PRIVAT_KASSE", "BUNDESLAND", "TAX_AS"})}};
    return t;
}

const SortTable& TaxRulePriceSort() {
    static const SortTable t{
        {"GUELTIG_AB", "PRIVAT_KASSE", "KRANKENKASSE", "BUNDESLAND", "FULL_NAME", "PRICE_BASE", "TAX_AS"},
        {sortSpecification({"GUELTIG_AB desc", "PRICE_BASE", "TAX_AS", "FULL_NAME", "KRANKENKASSE", "PRIVAT_KASSE", "BUNDESLAND"}),
         sortSpecification({"PRIVAT_KASSE", "KRANKENKASSE", "FULL_NAME", "BUNDESLAND", "PRICE_BASE", "TAX_AS", "GUELTIG_AB desc"}),
         sortSpecification({"KRANKENKASSE", "PRIVAT_KASSE", "FULL_NAME", "BUNDESLAND", "PRICE_BASE", "TAX_AS", "GUELTIG_AB desc"}),
         sortSpecification({"BUNDESLAND", "FULL_NAME", "KRANKENKASSE", "PRIVAT_KASSE", "PRICE_BASE", "TAX_AS", "GUELTIG_AB desc"}),
         sortSpecification({"FULL_NAME", "KRANKENKASSE", "PRIVAT_KASSE", "BUNDESLAND", "PRICE_BASE", "TAX_AS", "GUELTIG_AB desc"}),
         sortSpecification({"PRICE_BASE", "TAX_AS", "FULL_NAME", "KRANKENKASSE", "PRIVAT_KASSE", "BUNDESLAND", "GUELTIG_AB desc"}),
         sortSpecification({"TAX_AS", "PRICE_BASE", "FULL_NAME", "KRANKENKASSE", "PRIVAT_KASSE", "BUNDESLAND", "GUELTIG_AB desc"})}};
    return t;
}

const SortTable& TaxRuleValiditySort() {
    static const SortTable t{
        {"GUELTIG_AB", "PRIVAT_KASSE", "KRANKENKASSE", "BUNDESLAND", "FULL_NAME"},
        {sortSpecification({"GUELTIG_AB desc", "FULL_NAME", "KRANKENKASSE", "PRIVAT_KASSE", "BUNDESLAND"}),
         sortSpecification({"PRIVAT_KASSE", "KRANKENKASSE", "FULL_NAME", "BUNDESLAND", "GUELTIG_AB desc"}),
         sortSpecification({"KRANKENKASSE", "PRIVAT_KASSE", "FULL_NAME", "BUNDESLAND", "GUELTIG_AB desc"}),
         sortSpecification({"BUNDESLAND", "FULL_NAME", "KRANKENKASSE", "PRIVAT_KASSE", "GUELTIG_AB desc"}),
         sortSpecification({"FULL_NAME", "KRANKENKASSE", "PRIVAT_KASSE", "BUNDESLAND", "GUELTIG_AB desc"})}};
    return t;
}

SortTable PatientSort(std::string_view x) {
    return SortTable{{"NAME", "VORNAME", "GEBURTSDATUM", "AUFNR", "MANUELL_PATIENTID", "PESEL"},
                     {sortSpecification({"NAME", "VORNAME", "GEBURTSDATUM", x, "ID"}),
                      sortSpecification({"VORNAME", "NAME", "GEBURTSDATUM", x, "ID"}),
                      sortSpecification({"GEBURTSDATUM", "NAME", "VORNAME", x, "ID"}),
                      sortSpecification({"AUFNR", "NAME", "VORNAME", "GEBURTSDATUM", x, "ID"}),
                      sortSpecification({x, "NAME", "VORNAME", "GEBURTSDATUM", "AUFNR", "ID"}),
                      sortSpecification({"PESEL", "NAME", "VORNAME", "GEBURTSDATUM", "ID"})}};
}

const SortTable& ToxicitySort() {
    static const SortTable t{{"DATUM", "Class_N"},
                             {sortSpecification({"DATUM", "Class_N", "ID"}), sortSpecification({"Class_N", "ID"})}};
    return t;
}

const SortTable& ProductionSort() {
    static const SortTable t{
        {"HERSTELLNUMMER", "HANDELSNAME", "REZEPT_TEXT", "HALTBARKEIT", "ARBEITSPLATZ_IDX"},
        {sortSpecification({"HERSTELLNUMMER"}), sortSpecification({"HANDELSNAME", "REZEPT_TEXT", "HALTBARKEIT", "ID"}),
         sortSpecification({"REZEPT_TEXT", "HANDELSNAME", "HALTBARKEIT", "ID"}),
         sortSpecification({"HALTBARKEIT", "HANDELSNAME", "REZEPT_TEXT", "HERSTELLNUMMER"}),
         sortSpecification({"ARBEITSPLATZ_IDX", "HERSTELLNUMMER"})}};
    return t;
}

const std::array<const char*, 3> kStockOrderClauses = {
    "HD.BEZEICHNUNG, S.Staerke, C.Verfallsdatum, C.Bezeichnung, C.Lagerbestand desc, S.MINDESTBESTAND, C.Preis",
    "C.Verfallsdatum desc, HD.BEZEICHNUNG, S.Staerke, C.Bezeichnung, C.Lagerbestand desc, S.MINDESTBESTAND, C.Preis",
    "C.Lagerbestand desc, HD.BEZEICHNUNG, S.Staerke, C.Bezeichnung, S.MINDESTBESTAND, C.Preis, C.Verfallsdatum desc"};
const std::array<const char*, 3> kPhysicianOrderSuffixes = {
    "", ", STATION_ARZT collate PXW_INTL", ", NAME collate PXW_INTL, VORNAME collate PXW_INTL, TITEL collate PXW_INTL"};
const std::array<const char*, 3> kAddressColumns = {"NAME", "VORNAME", "ORT"};
const std::array<const char*, 20> kMemIndexNames20 = {
    "ZeitIndex", "HandelsnameIndex", "HerstellStatusIndex", "APIndex", "PrioritaetIndex", "VorLoesenIndex",
    "PatientIndex", "StatIndex", "VerordnungIndex", "RezeptNummerIndex", "ZeitIndex_1", "HandelsnameIndex_1",
    "HerstellStatusIndex_1", "APIndex_1", "PrioritaetIndex_1", "VorLoesenIndex_1", "PatientIndex_1",
    "StatIndex_1", "VerordnungIndex_1", "ManRezeptNummerIndex"};
const std::array<const char*, 18> kMemIndexNames18 = {
    "ZeitIndex", "HandelsnameIndex", "VerordnungIndex", "PatientIndex", "HerstellStatusIndex", "APIndex",
    "PrioritaetIndex", "VorLoesenIndex", "StatIndex", "ZeitIndex_1", "HandelsnameIndex_1", "VerordnungIndex_1",
    "PatientIndex_1", "HerstellStatusIndex_1", "APIndex_1", "PrioritaetIndex_1", "VorLoesenIndex_1", "StatIndex_1"};

const std::array<std::array<const char*, 3>, 9> kSpecialPznTriples = {{
    {"09999117", "09999117", "09999117"}, {"06460872", "06460866", "09999092"},
    {"06460895", "06460889", "09999100"}, {"06460926", "06460903", "09999123"},
    {"06460949", "06460932", "09999169"}, {"06460961", "06460955", "09999146"},
    {"06460984", "06460978", "09999152"}, {"06461009", "06460990", "02567461"},
    {"06461021", "06461015", "02567478"},
}};

const char* const kSearchPatientsSource = "SEARCH_PATIENTS(:p0, :p1, :p2, :p3, :p4, :p5) D";
const char* const kHL7SearchPatientsSource = "HL7_SEARCH_PATIENTS(:p0, :p1, :p2, :p3, :p4) D";
const char* const kFirstPatientSearchEntry =
    "1; sPatName; D.NAME; SEARCH_PATIENTS(:p0, :p1, :p2, :p3, :p4, :p5) D; #; 0; 0; 1; 0";
const std::array<const char*, 6> kSearchColumns = {"NAME", "VORNAME", "GEBURTSDATUM", "AUFNR", "MANUELL_PATIENTID", "PESEL"};

const std::array<const char*, 29> kToxicityFields = {
    "LEUKOZYTEN", "GRANULOZYTEN", "THROMBOZYTEN", "HAEMOGLOBIN", "BLUTUNGEN", "ORALE_SYMPTOME",
    "UEBELKEIT_ERBRECHEN", "DURCHFALL", "BILIRUBIN", "SGOT_SGPT", "ALKALISCHE_PHOSPHATASE", "BUN_KREATININ",
    "PROTEINURIE", "HAEMATURIE", "KARNOFSKY_INDEX_WHO", "HAARAUSFALL", "LOKALREAKTION", "ALLERGISCHE_REAKTIONEN",
    "PERIPHERES_NERVENSYSTEM", "OBSTIPATION", "BEWUSSTSEIN", "SCHMERZEN", "INFEKTIONEN", "FIEBER", "LUNGE",
    "HERZ_RYTHMUS", "HERZ_FUNKTION", "HERZ_PERIKARDITIS", "HAUT"};
const std::array<const char*, 12> kMonthNames = {"Januar", "Februar", "März", "April", "Mai", "Juni", "Juli",
                                                 "August", "September", "Oktober", "November", "Dezember"};
const std::array<const char*, 7> kDayAbbreviations = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
const std::array<const char*, 11> kDialogButtonCaptions = {
    "", "OK", "Abbrechen", "&Hilfe", "&Ja", "&Nein", "S&chließen", "Abbrechen", "&Wiederholen", "&Ignorieren", "&Alle"};
const std::array<const char*, 4> kEditButtonKinds = {"gkCustom", "gkDefault", "gkDropDown", "gkEllipsis"};

const std::vector<StatisticsField> kStatisticsFields = {
    {1, "sHersteller"}, {2, "%p1"}, {3, "%p2"}, {4, "sPatient_Voll1"}, {5, "sPatient_Voll2"}, {6, "sPatName"},
    {7, "sPatVorname"}, {8, "sPatTitel"}, {9, "sPatGebDatum"}, {10, "sAufnr"}, {11, "sFallName"},
    {12, "sArztVoll1"}, {13, "%p3"}, {14, "sArztVoll2"}, {15, "sArztVoll3"}, {16, "sArztName"},
    {17, "sArztVorname"}, {18, "sArztTitel"}, {19, "sStation"}, {20, "sAbteilung"}, {21, "sKrankenhaus"},
    {22, "sWirkstoff"}, {23, "sHandelsname"}, {24, "sCharge"}, {28, "sRezept_Nummer"},
    {29, "sManRezept_Nummer"}, {30, "sSchema"}, {31, "sSchema_Klasse"}, {32, "sArbeitsplatz"},
    {33, "sVerabreichungs_Art"}, {34, "sApplikationsdatum"}, {35, "sHerstellungsdatum"}, {36, "sIst_Menge"},
    {37, "sSoll_Menge"}, {38, "sAnzahl"}, {39, "sWirkstoff2"}, {40, "sHandelsname2"}, {41, "sWirkstoff1_2"},
    {42, "sHandelsname1_2"}, {43, "sHandelsname_Kombi"}, {44, "sWirkstoff_Kombi"}, {45, "sIst_Menge2"},
    {46, "sSoll_Menge2"}, {47, "sCharge1"}, {48, "sCharge2"}, {49, "sApplikationsUhrZeit"},
    {50, "sHerstellungsUhrZeit"}, {51, "sStudie"}, {52, "sProduction_Count"}, {53, "sStation_Kst"},
    {54, "sAbteilung_Kst"}, {55, "sVerabreichungs_Art_Typ"}, {56, "sPatientID_KIS"}, {57, "sPreis"},
    {58, "sPreis2"}, {59, "sPreis_Gesamt"}, {60, "sDiagnose"}, {70, "sAuf_Datum_Last"}, {71, "sAuf_Zeit_Last"},
    {72, "sAuf_DatumZeit_Last"}, {73, "sEntl_Datum_Last"}, {74, "sEntl_Zeit_Last"}, {75, "sEntl_DatumZeit_Last"},
    {76, "sAuf_Datum"}, {77, "sAuf_Zeit"}, {78, "sAuf_DatumZeit"}, {79, "sEntl_Datum"}, {80, "sEntl_Zeit"},
    {81, "sEntl_DatumZeit"}, {83, "sAufgenommen_HL7"}, {84, "sKrankenkasse"}, {85, "sHandelsname_Artikel"},
    {86, "sArtikel_Handelsname"}, {87, "sWirkstoff_Artikel"}, {88, "sArtikel_Wirkstoff"}, {89, "sMedikament"},
    {90, "sHandelsname_Staerke_Artikel"}, {91, "sArtikel_Handelsname_Staerke"},
    {92, "sHandelsname_Staerke_Einheit_Artikel"}, {93, "sArtikel_Handelsname_Staerke_Einheit"},
    {94, "sPESEL_Long"}, {95, "sDurchschnittDauer"}, {96, "sSummeDauer"}, {97, "sAnbieter"},
    {98, "sAnbieter_2"}, {99, "sHerstellungsNr"}, {100, "sProductionPlace_ID"}, {101, "sProductionPlace"},
    {102, "sPatient_Voll3"}, {103, "sWard_OrderNo"}, {104, "sSection_OrderNo"}, {105, "sPatientID_Tolva"},
    {106, "sMedi_ID"}, {107, "sKunde_Von"}, {108, "sPhysician_Val"}, {109, "sPharmacist_Val"},
    {110, "sPatient_Address"}};
const char* const kEmptyCatalogueEntry =
    "-1; #; #; #; #; #; #; #; #; #; #; #; #; #; #; #; #; #; #; #; 0; 0; 0; 0; 0; 0; 0; 0; 0; 1";

namespace {
// Expands {a, b} pairs written as a range "a to b" (b > a) and single numbers (b == 0).
std::vector<int> numbers(std::initializer_list<std::pair<int, int>> parts) {
    std::vector<int> out;
    for (auto [from, to] : parts) {
        if (to == 0) {
            out.push_back(from);
        } else {
            for (int n = from; n <= to; ++n) out.push_back(n);
        }
    }
    return out;
}
}  // namespace

const std::vector<int>& ProductionCatalogueOrder() {
    static const std::vector<int> order = numbers(
        {{-1, 0}, {1, 0}, {99, 0}, {2, 0}, {3, 0}, {4, 0}, {110, 0}, {5, 0}, {102, 0}, {6, 0}, {7, 0}, {8, 0},
         {9, 0}, {84, 0}, {10, 0}, {70, 81}, {83, 0}, {11, 23}, {97, 0}, {98, 0}, {85, 0}, {86, 0}, {90, 0},
         {91, 0}, {92, 0}, {93, 0}, {87, 0}, {88, 0}, {39, 44}, {24, 0}, {47, 0}, {48, 0}, {28, 0}, {29, 0},
         {106, 0}, {30, 0}, {31, 0}, {60, 0}, {32, 0}, {33, 0}, {55, 0}, {34, 0}, {49, 0}, {35, 0}, {50, 0},
         {36, 0}, {37, 0}, {38, 0}, {45, 0}, {46, 0}, {95, 0}, {96, 0}, {51, 0}, {52, 0}, {53, 0}, {54, 0},
         {103, 0}, {104, 0}, {56, 0}, {94, 0}, {105, 0}, {57, 0}, {58, 0}, {59, 0}, {100, 0}, {101, 0},
         {107, 0}, {108, 0}, {109, 0}});
    return order;
}

const std::vector<int>& PrescriptionCatalogueOrder() {
    static const std::vector<int> order = numbers(
        {{-1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {110, 0}, {102, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {84, 0},
         {10, 0}, {70, 81}, {83, 0}, {11, 22}, {89, 0}, {87, 0}, {88, 0}, {28, 0}, {29, 0}, {106, 0}, {30, 0},
         {31, 0}, {60, 0}, {37, 0}, {38, 0}, {51, 0}, {34, 0}, {49, 0}, {53, 0}, {54, 0}, {103, 0}, {104, 0},
         {56, 0}, {94, 0}, {105, 0}, {107, 0}, {108, 0}, {109, 0}});
    return order;
}

const std::vector<int>& PatientCatalogueOrder() {
    static const std::vector<int> order = numbers(
        {{-1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {102, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {110, 0}, {84, 0},
         {11, 21}, {28, 0}, {29, 0}, {30, 0}, {31, 0}, {60, 0}, {51, 0}, {53, 0}, {54, 0}, {103, 0}, {104, 0},
         {56, 0}, {94, 0}, {105, 0}, {90, 0}, {91, 0}, {107, 0}, {108, 0}, {109, 0}});
    return order;
}

const std::array<const char*, 2> kStatisticsSeparators = {" ", ","};
const std::array<AggregateCaption, 10> kAggregateCaptions = {{
    {"COUNT_1", "Anzahl", "Anzahl"},
    {"SUM_1", "Ist [mg]", "Ist-Menge"},
    {"SUM_2", "Soll [mg]", "Soll-Menge"},
    {"AVG_1", "Ø Dauer", "Ø Dauer"},
    {"TSUM_1", "Dauer", "Dauer"},
    {"HN2_SUM_1", "Ist 2 [mg]", "Ist-Menge 2"},
    {"HN2_SUM_2", "Soll 2 [mg]", "Soll-Menge 2"},
    {"PREIS", "Preis [€]", "Preis"},
    {"PREIS_2", "Preis 2 [€]", "Preis 2"},
    {"PREIS_GESAMT", "ges. Preis [€]", "Preis-Gesamt"},
}};
const std::array<const char*, 2> kAppliedConditions = {"D6.APPLIZIERT = 1", "D6.APPLIZIERT = 0"};
const std::array<const char*, 2> kReturnConditions = {"D.IS_RETOURE = 0", "D.IS_RETOURE = 1"};
const std::array<std::array<const char*, 2>, 2> kVisitLookups = {{
    {"§_GETLAST_VISITNO_FORALL_Full_EX_$", "GETLAST_VISITNO_FORALL_Full_EX(%d, %d, %s, %s)"},
    {"§_GETLAST_VISITNO_FORALL_FullDIS_$", "GETLAST_VISITNO_FORALL_FullDIS(%d, %d, %d, %s, %s)"},
}};

}  // namespace tolva::constants
