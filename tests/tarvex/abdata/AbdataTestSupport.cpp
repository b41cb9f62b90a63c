/*
 * Test helpers for abdata fixture files. TempDir makes a scratch folder for a test's lifetime and
 * writeFixture writes Win-1252 lines into it. cellsOf turns a parsed record into a map from field
 * code to Cell, so tests can compare it with the fixture text. yyyymmdd, dateOf and
 * canonicalDecimal convert between file text and field values, so both sides compare in one form.
 */
#include "tests/tarvex/abdata/AbdataTestSupport.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

#include "platform/base/TextEncoding.h"

namespace tolva::abdata::testing {

// Two random_device draws in the name keep parallel or leftover test folders from colliding;
// create_directories also creates any missing parents.
TempDir::TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("tolva-abdata-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
}

// The error_code overload makes cleanup failures silent, so a destructor never throws while a
// failed test unwinds.
TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// Each UTF-8 line is re-encoded to Win-1252 and ended with CRLF, or LF when lfOnly is set. The
// stream is checked once after all writes, so failing to open or write the file throws there.
std::filesystem::path writeFixture(const std::filesystem::path& folder, const std::string& fileName,
                                   const std::vector<std::string>& lines, bool lfOnly) {
    const std::filesystem::path path = folder / fileName;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const std::string& line : lines) out << base::utf8ToWin1252(line) << (lfOnly ? "\n" : "\r\n");
    if (!out) throw std::runtime_error("cannot write fixture " + path.string());
    return path;
}

// Formats as zero-padded YYYYMMDD; a four-digit year, month 3 and day 5 give the year followed by
// "0305".
std::string yyyymmdd(double dateValue) {
    const base::DateParts p = base::DecodeDate(base::DateTime(dateValue));
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", p.Year, p.Month, p.Day);
    return buf;
}

// Reads fixed slices at offsets 0–3, 4–5 and 6–7. std::stoi throws when a slice has no leading
// digits.
base::DateTime dateOf(const std::string& text) {
    return base::EncodeDate(std::stoi(text.substr(0, 4)), std::stoi(text.substr(4, 2)), std::stoi(text.substr(6, 2)));
}

namespace {

// to_chars without a format gives the shortest text that round-trips, so 2.50 and 2.5 both become
// "2.5".
std::string shortest(double v) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

// A raw string field counts as assigned only when non-empty; its value is always present.
Cell plain(const std::string& s) { return {s, !s.empty()}; }
Cell text(const TGenString& f) { return {f.AsOptional(), f.Assigned}; }
// Null is tracked apart from Assigned, so a field can be assigned yet carry no value (nullopt).
Cell integer(const TGenInteger& f) {
    return {f.IsNull ? std::nullopt : std::optional<std::string>(std::to_string(f.Value)), f.Assigned};
}
Cell decimal(const TGenDouble& f) {
    return {f.IsNull ? std::nullopt : std::optional<std::string>(shortest(f.Value)), f.Assigned};
}
Cell date(const TGenDouble& f) {
    return {f.IsNull ? std::nullopt : std::optional<std::string>(yyyymmdd(f.Value)), f.Assigned};
}

}  // namespace

// Normalizes decimal text from a fixture to the form decimal() produces, so "2.50" and a parsed
// 2.5 compare equal. The whole string must parse: trailing characters, a leading '+' or whitespace
// throw invalid_argument.
std::string canonicalDecimal(const std::string& fileText) {
    double v = 0;
    const auto res = std::from_chars(fileText.data(), fileText.data() + fileText.size(), v);
    if (res.ec != std::errc() || res.ptr != fileText.data() + fileText.size())
        throw std::invalid_argument("not a decimal: " + fileText);
    return shortest(v);
}

// Keys are the record's field codes as they appear in the file. std::map orders them, so the
// listing order below does not matter.
std::map<std::string, Cell> cellsOf(AbdataKind kind, const TAbdataRecords& r) {
    switch (kind) {
        case AbdataKind::LAE_APO:
            return {{"01", plain(r.LAE_APO.LAE_APO_KEY)}, {"02", plain(r.LAE_APO.BEZEICHNUNG)}};
        case AbdataKind::ADR_APO:
            return {{"01", plain(r.ADR_APO.ADR_APO_KEY)},
                    {"02", plain(r.ADR_APO.BEZEICHNUNG)},
                    {"07", plain(r.ADR_APO.LAE_APO_IDX)}};
        case AbdataKind::DAR_APO:
            return {{"01", plain(r.DAR_APO.DAR_APO_KEY)},
                    {"02", plain(r.DAR_APO.KURZFORM)},
                    {"03", plain(r.DAR_APO.BEZEICHNUNG)}};
        case AbdataKind::WAR_APO:
            return {{"01", plain(r.WAR_APO.WAR_APO_KEY)}, {"02", plain(r.WAR_APO.BEZEICHNUNG)}};
        // Prices, flags and statuses are compared as integers, the two GDat fields as YYYYMMDD
        // dates, and identifiers and names as text.
        case AbdataKind::PAC_APO: {
            const TPAC_APO& p = r.PAC_APO;
            return {{"01", text(p.PZN)},
                    {"64", integer(p.ARTIKELTYP)},
                    {"26", text(p.KURZNAME)},
                    {"31", text(p.LANGNAME)},
                    {"44", text(p.ADR_ANBIETER_IDX)},
                    {"66", text(p.ADR_HERSTELLER_IDX)},
                    {"45", text(p.DAR_APO_IDX)},
                    {"47", text(p.WAR_APO_IDX)},
                    {"02", integer(p.APO_EK)},
                    {"04", integer(p.APO_VK)},
                    {"07", integer(p.AMPreisV_AMG)},
                    {"76", integer(p.AMPreisV_SGB)},
                    {"78", integer(p.Bedingte_Erstatt_FAM)},
                    {"18", integer(p.GROSSHANDEL_EK)},
                    {"I1", date(p.GDat_VERTRIEBSSTATUS)},
                    {"21", date(p.GDat_PREISE)},
                    {"77", integer(p.HM_ZUM_VERBRAUCH)},
                    {"92", integer(p.GENERIKUM)},
                    {"24", integer(p.KRANKENHAUS_EK)},
                    {"81", integer(p.LIFESTYLE)},
                    {"37", integer(p.MWST)},
                    {"39", text(p.MENGE_PACKUNGSGROESSE)},
                    {"72", integer(p.RAB_APO)},
                    {"74", integer(p.RABWERT_ANBIETER)},
                    {"85", integer(p.RABWERT_GENERIKUM)},
                    {"86", integer(p.RABWERT_PREISMORA)},
                    {"23", integer(p.IMPORT_REIMPORT)},
                    {"55", integer(p.VERTRIEBSSTATUS)},
                    {"52", integer(p.VERKEHRSSTATUS)},
                    {"88", integer(p.ZUZFREI_31SGB_FEB)},
                    {"97", integer(p.FESTBETRAG)},
                    {"A0", integer(p.RABWERT_130A_2_SGB)}};
        }
        case AbdataKind::PGR2_APO:
            return {{"01", text(r.PGR2_APO.PZN)},
                    {"03", text(r.PGR2_APO.EINHEIT)},
                    {"05", integer(r.PGR2_APO.TYP)},
                    {"06", text(r.PGR2_APO.MENGE_PACKUNGSGROESSE)}};
        // HA3 records are read from the H3_PREIS member of the record union, and prices and
        // quantities go through decimal's shortest form.
        case AbdataKind::HA3: {
            const TH3_PREIS& h = r.H3_PREIS;
            return {{"01", text(h.PZN)},
                    {"04", decimal(h.PZN_PREIS)},
                    {"02", decimal(h.MG_PREIS)},
                    {"06", text(h.KEY_STO_BEZUGSSTOFF)},
                    {"07", text(h.BEZUGSTOFF_NAME)},
                    {"08", text(h.EINHEIT)},
                    {"09", decimal(h.BEZUGSTOFFMENGE_PZN)},
                    {"10", decimal(h.MOLARE_MASSE)},
                    {"11", text(h.KEY_TLG)},
                    {"12", text(h.ZAEHLER_TLUG)},
                    {"13", text(h.KEY_FG)},
                    {"14", integer(h.ERMITTLUNG_ZG_PREIS)}};
        }
        case AbdataKind::FG_HA3:
            return {{"01", text(r.H3_FAM_GRUPPE.KEY_FG)}, {"02", decimal(r.H3_FAM_GRUPPE.FAKTOR_VERWURFSLIMIT)}};
        case AbdataKind::TLG_HA3:
            return {{"01", text(r.H3_TL_GRUPPE.KEY_TLG)},
                    {"02", text(r.H3_TL_GRUPPE.ZAEHLER_TLUG)},
                    {"03", decimal(r.H3_TL_GRUPPE.EINHEIT_ABGETEILT)},
                    {"04", decimal(r.H3_TL_GRUPPE.MG_PREIS)}};
    }
    // Reached only for a kind value outside the listed cases; the caller then gets an empty map.
    return {};
}

}  // namespace tolva::abdata::testing
