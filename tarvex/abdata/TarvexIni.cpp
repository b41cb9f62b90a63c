/*
 * Reads Tarvex.ini for the abdata import. The constructor first checks the file: a missing file
 * passes, while one that cannot be opened, exceeds kMaxTarvexIniSize, changes while being read or
 * contains a NUL byte raises ETarvexIniError. Once built, the object serves the ABDATA_FILES
 * section (count, listed counters, each file's name and date under a two-digit key) and builds a
 * structure from a section `<name>` and its numbered sections `<name>_NN`.
 */
#include "tarvex/abdata/TarvexIni.h"

#include <algorithm>

#include "platform/base/FormatSettings.h"
#include "platform/base/StrUtils.h"
#include "tarvex/abdata/DeliveryFile.h"

#include <optional>

namespace tolva::abdata {
namespace {

constexpr std::string_view kFilesSection = "ABDATA_FILES";

}  // namespace

// Pads the counter to at least two digits, so 5 gives "05" and 12 gives "12", the form every
// numbered key and section uses.
std::string IniFieldNo(int counter) { return base::FormatFloat("00", counter); }

const TLineStructureClass* TStructureList::FindByFieldNo(std::string_view fieldNo) const
{
    // Searched from the back, so for a field number given twice the later item is found; the
    // comparison ignores case.
    for (auto it = items_.rbegin(); it != items_.rend(); ++it)
        if (base::SameText(it->FieldNo, fieldNo)) return &*it;
    return nullptr;
}

namespace {

// The whole file is looked at once, through a handle opened without blocking.
void checkIniFile(const std::filesystem::path& file)
{
    std::error_code ec;
    // Only a path that is certainly absent returns here; when its status cannot be read, the open
    // below decides.
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec)) && !ec) return;
    const std::string named = "Die Datei \"" + file.string() + "\" ";
    const std::string tail = " Legen Sie dort die Tarvex.ini der Installation ab und starten Sie das Update erneut.";
    std::optional<DeliveryFile> opened;
    try {
        opened.emplace(file);
    } catch (const AbdataFileError&) {
        std::error_code missing;
        if (!std::filesystem::exists(file, missing)) return;  // a dangling link reads as missing, as before
        throw ETarvexIniError(named + "kann nicht gelesen werden: sie ist keine gewöhnliche Datei, oder Tarvex darf "
                                      "sie nicht lesen." + tail);
    }
    if (opened->identity().Size > kMaxTarvexIniSize)
        throw ETarvexIniError(named + "ist " + std::to_string(opened->identity().Size) +
                              " Bytes groß; eine Tarvex.ini hat höchstens " + std::to_string(kMaxTarvexIniSize) +
                              " Bytes. Sie ist beschädigt oder keine Tarvex.ini." + tail);
    std::string content;
    try {
        content = opened->readToEnd();
    } catch (const AbdataFileError&) {
        throw ETarvexIniError(named + "wurde verändert, während Tarvex sie las, oder kann nicht gelesen werden." + tail);
    }
    if (const auto nul = content.find('\0'); nul != std::string::npos)
        throw ETarvexIniError(named + "enthält in Zeile " +
                              std::to_string(1 + std::count(content.begin(), content.begin() + nul, '\n')) +
                              " ein NUL-Zeichen; sie ist beschädigt, ihre Einträge wären nicht sicher zu lesen." + tail);
}

}  // namespace

// The comma operator runs the check before ini_ is built, and before fileName is moved from.
TarvexIni::TarvexIni(std::filesystem::path fileName) : ini_((checkIniFile(fileName), std::move(fileName))) {}

int TarvexIni::integer(const std::string& section, const std::string& key) const
{
    // A missing key reads as "0", so an absent Count or Entries gives 0 rather than an error.
    const std::string text = ini_.ReadString(section, key, "0");
    int value = 0;
    if (!base::TryStrToInt(text, value))
        throw ETarvexIniError("In " + FileName().string() + " ist der Eintrag [" + section + "] " + key + "=" + text +
                              " keine ganze Zahl. Tragen Sie dort eine Zahl ein und starten Sie das Update erneut.");
    return value;
}

int TarvexIni::AbdataFileCount() const { return integer(std::string(kFilesSection), "Count"); }

std::vector<int> TarvexIni::ListedFileCounters() const
{
    std::vector<int> counters;
    for (const std::string& key : ini_.ReadSection(kFilesSection)) {
        // Only "FILE_" (any case) followed by digits alone counts: "FILE_07" gives 7, while
        // "FILE_" and "FILE_7A" are skipped.
        if (key.size() <= 5 || !base::SameText(key.substr(0, 5), "FILE_")) continue;
        int counter = 0;
        if (key.find_first_not_of("0123456789", 5) == std::string::npos && base::TryStrToInt(key.substr(5), counter))
            counters.push_back(counter);
    }
    // Sorted and made unique, so "FILE_7" and "FILE_07" list counter 7 once.
    std::sort(counters.begin(), counters.end());
    counters.erase(std::unique(counters.begin(), counters.end()), counters.end());
    return counters;
}

std::string TarvexIni::AbdataFile(int counter) const
{
    // The key is rebuilt with two digits, so counter 7 reads FILE_07 and never FILE_7; a missing
    // key gives an empty text.
    return ini_.ReadString(kFilesSection, "FILE_" + IniFieldNo(counter), "");
}

std::string TarvexIni::AbdataFileDate(int counter) const
{
    return ini_.ReadString(kFilesSection, "DATE_" + IniFieldNo(counter), "");
}

TStructureList TarvexIni::Structure(const std::string& name) const
{
    const int entries = integer(name, "Entries");
    std::vector<TLineStructureClass> items;
    // Entries of 0 or less gives an empty structure; an item is required only when its Required
    // value is exactly "Yes".
    for (int i = 1; i <= entries; ++i) {
        const std::string no = IniFieldNo(i);
        const std::string section = name + "_" + no;
        items.push_back({ini_.ReadString(section, "Format", ""), no, ini_.ReadString(section, "Name", ""),
                         ini_.ReadString(section, "Required", "") == "Yes"});
    }
    return TStructureList(std::move(items));
}

}  // namespace tolva::abdata
