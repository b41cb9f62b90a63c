#pragma once
// The floor the import is measured against: the package writer's statements written directly on the
// Firebird OO API (IMaster, IProvider, IAttachment, IStatement prepared once, message buffers laid
// out from the described input metadata), one transaction per record. Nothing here goes through the
// program's database layer, so that layer's cost shows in the comparison instead of hiding in it.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tolva::bench {

// One package's values in the order of the writer's insert, packed tightly so that 100,000 records
// fit in a few MB: per value a tag byte, then nothing (NULL), 4 bytes (integer or engine date) or a
// 2-byte length and the Windows-1252 bytes (text).
struct RawPackage {
    std::string pzn;     // Windows-1252
    std::string values;  // the insert's values, packed
};

class RawPackageBuilder {
public:
    void null();
    void integer(std::int32_t value);
    void text(const std::string& win1252);
    // An engine date (days since 1858-11-17).
    void date(std::int32_t engineDate);
    RawPackage take(std::string pzn);

private:
    std::string values_;
};

// Engine date of a calendar day, computed by the client library.
std::int32_t rawEngineDate(int year, int month, int day);

// CPU time of this process so far (every thread, user and system).
double processCpuSeconds();

struct RawRunResult {
    double seconds = 0;  // the record loop's wall time
    double cpu = 0;      // the record loop's CPU time
    long records = 0;
};

// Writes the packages into the database: per record the existence query (fetches its first row),
// and when it found none the main table's insert and the package insert, then commit.
// `dateChange` is the file date as an engine date. Throws std::runtime_error with the engine's text.
RawRunResult rawImport(const std::filesystem::path& database, const std::vector<RawPackage>& packages,
                       std::int32_t dateChange);

// Sets or clears forced writes (synchronous page writes) of a database file.
void setForcedWrites(const std::filesystem::path& database, bool on);

// Every row of a select as lines of text (columns cast by the engine), for comparing two databases.
std::vector<std::string> rawDump(const std::filesystem::path& database, const std::string& select);

}  // namespace tolva::bench
