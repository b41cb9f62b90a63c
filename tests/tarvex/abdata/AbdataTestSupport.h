#pragma once
// Helpers shared by the ABDATA tests: a temporary folder, fixture files written as the provider
// writes them (Windows-1252, CR LF), a sink that records what it is handed, and a field-number view
// of a parsed record so that records can be compared with what the generator wrote.
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/base/DateTime.h"
#include "tarvex/abdata/AbdataRecordSink.h"

namespace tolva::abdata::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Writes the UTF-8 lines as Windows-1252, each ended by CR LF (or LF), and returns the path.
std::filesystem::path writeFixture(const std::filesystem::path& folder, const std::string& fileName,
                                   const std::vector<std::string>& lines, bool lfOnly = false);

struct WrittenRecord {
    AbdataKind kind;
    AbdataOperation operation;
    TAbdataRecords records;
    base::DateTime fileDate;
};

class RecordingSink : public AbdataRecordSink {
public:
    void WriteAbdataRecord(AbdataKind kind, AbdataOperation operation, const TAbdataRecords& records,
                           base::DateTime fileDate) override {
        written.push_back({kind, operation, records, fileDate});
    }
    std::vector<WrittenRecord> written;
};

// One field of a parsed record by its data-file field number: the value in the file's own text
// form (integers in decimal, decimals in shortest form, dates "yyyymmdd"), nullopt for NULL, and
// whether the field was assigned (plain texts: whether they are non-empty).
struct Cell {
    std::optional<std::string> value;
    bool assigned = false;
    bool operator==(const Cell&) const = default;
    friend void PrintTo(const Cell& c, std::ostream* os) {
        *os << (c.value ? "\"" + *c.value + "\"" : std::string("NULL")) << (c.assigned ? " assigned" : "");
    }
};
std::map<std::string, Cell> cellsOf(AbdataKind kind, const TAbdataRecords& records);

std::string yyyymmdd(double dateValue);
base::DateTime dateOf(const std::string& yyyymmdd);
// Shortest text of the decimal written with "." in a data file.
std::string canonicalDecimal(const std::string& fileText);

}  // namespace tolva::abdata::testing
