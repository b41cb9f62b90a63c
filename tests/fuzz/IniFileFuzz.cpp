// The ini reader on arbitrary file content, and a write read back: the written key reads as
// written and every other key keeps its value.
#include "platform/base/IniFile.h"
#include "platform/base/StrUtils.h"
#include "platform/base/TextEncoding.h"
#include "tests/fuzz/FuzzSupport.h"

#include <algorithm>
#include <map>
#include <vector>

using namespace tolva;

namespace {

// Every section (first spelling) with its "key=value" lines, sorted.
std::map<std::string, std::vector<std::string>> snapshot(const base::IniFile& ini)
{
    // Sections are keyed as ReadSections spells them, so the map order gives the harness a fixed
    // index to pick from.
    std::map<std::string, std::vector<std::string>> all;
    for (const std::string& section : ini.ReadSections()) {
        std::vector<std::string> values = ini.ReadSectionValues(section);
        // Sorting makes the later comparison ignore the order of lines.
        std::sort(values.begin(), values.end());
        all[section] = values;
    }
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    // Bytes 0 and 1 choose the write, and the rest becomes the file.
    const auto path = fuzz::writeInput("Tolva.ini", fuzz::asText(data + 2, size - 2));
    base::IniFile ini(path);
    const auto before = snapshot(ini);

    // Which entry to write: an existing key, a new key of an existing section, or a new section.
    std::string section = "FuzzSection";
    std::string key = "FuzzKey";
    // data[0] % 3 == 0 writes a new section, 1 an existing key, and 2 a new key in an existing
    // section; with data[0]=4, data[1]=7 and three sections, 7 % 3 picks the second.
    if (!before.empty() && data[0] % 3 != 0) {
        auto it = before.begin();
        std::advance(it, data[1] % before.size());
        section = it->first;
        if (data[0] % 3 == 1 && !it->second.empty()) {
            const std::string& line = it->second[data[1] % it->second.size()];
            // A line without '=' yields the whole line as the key, since find returns npos.
            key = line.substr(0, line.find('='));
        }
    }
    // A picked name can be empty, as for a line "=x", and such inputs end without a check.
    if (key.empty() || section.empty())
        return 0;
    // For example, bytes 4 and 7 give "Wert-4.7", which differs from the default "<missing>" used
    // below.
    const std::string value = "Wert-" + std::to_string(data[0]) + "." + std::to_string(data[1]);
    try {
        ini.WriteString(section, key, value);
    } catch (const base::IniFileError&) {
        return 0;
    } catch (const base::EncodingError&) {
        return 0;
    }
    const std::string readBack = ini.ReadString(section, key, "<missing>");
    if (readBack != value) {
        std::fprintf(stderr, "section [%s] key [%s] read back [%s]\n", section.c_str(), key.c_str(), readBack.c_str());
        fuzz::check(false, "the written value reads back");
    }

    auto after = snapshot(ini);
    auto expected = before;
    // The written key is removed from both snapshots without regard to case, so only the other
    // keys are compared.
    for (auto& [name, values] : expected) {
        if (base::AnsiSameText(name, section)) {
            std::erase_if(values, [&](const std::string& line) {
                return base::AnsiSameText(line.substr(0, line.find('=')), key);
            });
        }
    }
    for (auto& [name, values] : after) {
        if (base::AnsiSameText(name, section)) {
            std::erase_if(values, [&](const std::string& line) {
                return base::AnsiSameText(line.substr(0, line.find('=')), key);
            });
        }
    }
    // Writing to a fresh FuzzSection adds exactly one section to the new snapshot, and it is
    // dropped here.
    if (after.size() == expected.size() + 1 && section == "FuzzSection")
        after.erase(section);
    if (after != expected) {
        std::fprintf(stderr, "section [%s] key [%s]\n", section.c_str(), key.c_str());
        fuzz::check(false, "a write leaves every other key as it was");
    }
    return 0;
}
