#include "tarvex/abdata/TarvexIni.h"

#include "platform/base/FormatSettings.h"
#include "platform/base/StrUtils.h"

namespace tolva::abdata {
namespace {

constexpr std::string_view kFilesSection = "ABDATA_FILES";

}  // namespace

std::string IniFieldNo(int counter) { return base::FormatFloat("00", counter); }

const TLineStructureClass* TStructureList::FindByFieldNo(std::string_view fieldNo) const
{
    for (auto it = items_.rbegin(); it != items_.rend(); ++it)
        if (base::SameText(it->FieldNo, fieldNo)) return &*it;
    return nullptr;
}

TarvexIni::TarvexIni(std::filesystem::path fileName) : ini_(std::move(fileName)) {}

int TarvexIni::AbdataFileCount() const { return base::StrToInt(ini_.ReadString(kFilesSection, "Count", "0")); }

std::string TarvexIni::AbdataFile(int counter) const
{
    return ini_.ReadString(kFilesSection, "FILE_" + IniFieldNo(counter), "");
}

std::string TarvexIni::AbdataFileDate(int counter) const
{
    return ini_.ReadString(kFilesSection, "DATE_" + IniFieldNo(counter), "");
}

TStructureList TarvexIni::Structure(const std::string& name) const
{
    const int entries = base::StrToInt(ini_.ReadString(name, "Entries", "0"));
    std::vector<TLineStructureClass> items;
    for (int i = 1; i <= entries; ++i) {
        const std::string no = IniFieldNo(i);
        const std::string section = name + "_" + no;
        items.push_back({ini_.ReadString(section, "Format", ""), no, ini_.ReadString(section, "Name", ""),
                         ini_.ReadString(section, "Required", "") == "Yes"});
    }
    return TStructureList(std::move(items));
}

}  // namespace tolva::abdata
