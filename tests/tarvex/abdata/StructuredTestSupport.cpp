/*
 * Builds the structured data files and the matching Tarvex.ini text for the tests from one field
 * table, so a file's definitions and the ini agree unless a test edits them. StructuredFile::lines
 * lays out a 9-line header, then one 8-line definition per table entry, then each record as an
 * "00"+kind line followed by its field lines, and finally an end record whose counts are derived
 * from the records. write and exampleIni both pass their text to writeText, which stores it as
 * Windows-1252.
 */
#include "tests/tarvex/abdata/StructuredTestSupport.h"

#include <fstream>
#include <stdexcept>

#include "platform/base/TextEncoding.h"

namespace tolva::abdata::testing {
namespace {

struct ExampleField {
    const char* no;
    const char* name;
    const char* notNull;  // definition field 04: "0" does not allow nulls
    const char* code;
    const char* width;
    const char* decimals;
};

const ExampleField kExampleFields[] = {
    {"01", "PZN", "0", "FTX", "20", "0"},         {"02", "BEZEICHNUNG", "1", "FTX", "255", "0"},
    {"03", "MENGE", "1", "NU1", "10", "0"},       {"04", "PREIS", "1", "MPG", "12", "2"},
    {"05", "GUELTIG_BIS", "1", "DT8", "8", "0"},
};

}  // namespace

std::vector<std::string> StructuredFile::lines() const
{
    // Header fields 03 and 04 both take validDate, and field 08 holds "5", which matches the five
    // table entries.
    std::vector<std::string> out = {"00K", "01" + name, "02" + extension, "03" + validDate, "04" + validDate,
                                    "0501", "06Strukturierte Testlieferung", "07ABDATA", "085"};
    for (const ExampleField& f : kExampleFields) {
        if (with00F) out.push_back("00F");
        out.push_back(std::string("01") + f.no);
        out.push_back(std::string("02") + f.name);
        // Definition field 03 is the same "1" for every field.
        out.push_back("031");
        out.push_back(std::string("04") + f.notNull);
        out.push_back(std::string("05") + f.code);
        out.push_back(std::string("06") + f.width);
        out.push_back(std::string("07") + f.decimals);
        // Without the 00F marker, an empty field 08 closes the block, so every definition stays 8
        // lines long in both layouts. Record lines therefore always start at index 9 + 5*8 = 49.
        if (!with00F) out.push_back("08");
    }
    // These are the counts for end fields 01 (deletes), 02 (inserts) and 03 (updates); any kind
    // other than 'D' or 'I' is counted as an update.
    int d = 0, i = 0, u = 0;
    for (const StructuredRecord& r : records) {
        out.push_back(std::string("00") + r.kind);
        for (const auto& [no, value] : r.fields) out.push_back(no + value);
        (r.kind == 'D' ? d : r.kind == 'I' ? i : u)++;
    }
    out.push_back("00E");
    out.push_back("01" + std::to_string(d));
    out.push_back("02" + std::to_string(i));
    out.push_back("03" + std::to_string(u));
    // The +1 counts this 04 line itself. With no records, out holds 49 + 4 = 53 lines at this
    // point, so the line reads "0454" and the file has 54 lines.
    out.push_back("04" + std::to_string(out.size() + 1));
    return out;
}

std::filesystem::path StructuredFile::write(const std::filesystem::path& folder) const
{
    std::string text;
    // CR LF is appended to every line, the last one included.
    for (const std::string& line : lines()) text += line + "\r\n";
    const std::filesystem::path path = folder / (name + "." + extension);
    writeText(path, text);
    return path;
}

std::string exampleIni(const std::vector<std::string>& names, const std::string& fileName)
{
    // Only the file EXAMPLE is listed (Count=1); the Required value is derived from notNull, so
    // only PZN (notNull "0") gets "Yes".
    std::string ini = "[Settings]\r\nAutoCommit=True\r\n\r\n[ABDATA_FILES]\r\nCount=1\r\nFILE_01=" + fileName +
                      "\r\nDATE_01=20100101\r\n\r\n[" + fileName + "]\r\nEntries=5\r\n";
    // The loop runs over exactly five fields, so names.at throws std::out_of_range if the caller
    // passes fewer than five names.
    for (std::size_t k = 0; k < 5; ++k) {
        const ExampleField& f = kExampleFields[k];
        ini += "\r\n[" + fileName + "_" + f.no + "]\r\nFormat=" + f.code + "/" + f.width + "/" + f.decimals +
               "\r\nName=" + names.at(k) + "\r\nRequired=" + (std::string(f.notNull) == "0" ? "Yes" : "No") + "\r\n";
    }
    return ini;
}

void writeText(const std::filesystem::path& path, const std::string& text)
{
    // The stream is opened in binary mode so the "\r\n" endings are written unchanged, and trunc
    // replaces an earlier file at the same path.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << base::utf8ToWin1252(text);
    // The stream state is checked after the write, so both a failed open and a failed write throw.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace tolva::abdata::testing
