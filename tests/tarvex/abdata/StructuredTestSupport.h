#pragma once
// Structured data files and Tarvex.ini for the tests, written as the provider writes them
// (Windows-1252, CR LF). The structure is that of the schema's EXAMPLE tables: 01 PZN (text,
// required), 02 BEZEICHNUNG (text), 03 MENGE (NU1), 04 PREIS (MPG), 05 GUELTIG_BIS (DT8).
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tolva::abdata::testing {

struct StructuredRecord {
    char kind = 'I';  // 'I', 'U', 'D'
    std::vector<std::pair<std::string, std::string>> fields;  // field number, value (UTF-8)
};

// One structured data file's lines.
struct StructuredFile {
    std::string name = "EXAMPLE";
    std::string extension = "UPD";
    std::string validDate = "20240101";
    bool with00F = true;  // definition blocks "00F" + 01..07; otherwise 01..08
    std::vector<StructuredRecord> records;

    // Header, definitions (of kExampleFields), records and an end record whose counts agree.
    std::vector<std::string> lines() const;
    // Writes <folder>/<name>.<extension> (Windows-1252, CR LF) and returns its path.
    std::filesystem::path write(const std::filesystem::path& folder) const;
};

// The EXAMPLE structure as [EXAMPLE] / [EXAMPLE_nn] sections, with the file listed as FILE_01.
// `names` replaces the five column names (e.g. to name a column the database does not have).
std::string exampleIni(const std::vector<std::string>& names = {"PZN", "Bezeichnung", "MENGE", "PREIS", "GUELTIG_BIS"},
                       const std::string& fileName = "EXAMPLE");

// Writes text as Windows-1252 bytes (lines already ended).
void writeText(const std::filesystem::path& path, const std::string& text);

}  // namespace tolva::abdata::testing
