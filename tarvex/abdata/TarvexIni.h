#pragma once
// The program's own ini file, Tarvex.ini, beside the program: the structured data files it lists
// ([ABDATA_FILES]) and the expected fields of each ([<NAME>] Entries, [<NAME>_nn] Format, Name,
// Required). Read through the profile-file class, so section and key names match without regard
// to case and every call sees the file as it is on disk.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/IniFile.h"

namespace tolva::abdata {

// A value of Tarvex.ini the program cannot use. The message is the operator's: the file, the
// section and key, and what to write there.
class ETarvexIniError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A counter as the two-digit field number of key and section names: 1 -> "01", 10 -> "10".
std::string IniFieldNo(int counter);

// One expected field of a structured data file.
struct TLineStructureClass {
    std::string Format;   // the definition's fields 05, 06 and 07 joined by "/"
    std::string FieldNo;  // "nn", the number it was read under
    std::string Name;     // column of ABDATA_<NAME> and H_ABDATA_<NAME>
    bool Required = false;  // Required = "Yes" exactly: the definition does not allow nulls
};

// The expected fields of one data file in field-number order.
class TStructureList {
public:
    TStructureList() = default;
    explicit TStructureList(std::vector<TLineStructureClass> items) : items_(std::move(items)) {}

    // The last structure whose FieldNo equals fieldNo without regard to case; nullptr when none.
    const TLineStructureClass* FindByFieldNo(std::string_view fieldNo) const;

    const std::vector<TLineStructureClass>& Items() const { return items_; }
    std::size_t Count() const { return items_.size(); }
    bool Empty() const { return items_.empty(); }

private:
    std::vector<TLineStructureClass> items_;
};

// The largest Tarvex.ini taken: its structures fill some kilobytes; a file beyond this is no
// description of a delivery (and every value read goes to the file anew).
inline constexpr std::int64_t kMaxTarvexIniSize = 1 << 20;

class TarvexIni {
public:
    // Throws ETarvexIniError, naming the file, when it is there but no regular file, larger than
    // kMaxTarvexIniSize or holds a NUL byte (a damaged file whose sections would not be seen). A
    // missing file reads as empty.
    explicit TarvexIni(std::filesystem::path fileName);

    const std::filesystem::path& FileName() const { return ini_.FileName(); }

    // [ABDATA_FILES] Count (default "0") as an integer; ETarvexIniError for any other text.
    int AbdataFileCount() const;
    // The counters nn of every FILE_nn key of [ABDATA_FILES], also those beyond Count, ascending.
    std::vector<int> ListedFileCounters() const;
    // [ABDATA_FILES] FILE_nn and DATE_nn of the 1-based counter; empty when missing.
    std::string AbdataFile(int counter) const;
    std::string AbdataFileDate(int counter) const;

    // The structure of data file `name`: [name] Entries (default "0", ETarvexIniError for a
    // non-integer) fields from [name_01], [name_02], ...; empty when the section is absent.
    TStructureList Structure(const std::string& name) const;

private:
    int integer(const std::string& section, const std::string& key) const;

    base::IniFile ini_;
};

}  // namespace tolva::abdata
