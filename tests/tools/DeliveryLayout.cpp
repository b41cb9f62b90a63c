/*
 * Lays a complete test delivery into an update folder: data files of the selected generator kinds,
 * update and price scripts, an optional ProType code list, an optional structured file and the
 * program's ini. layDelivery drives the run. It checks the date and script counts, clears an
 * earlier delivery when asked, works out each kind's key ranges with keyRanges and hands them to
 * writeDelivery. It then records what it wrote in a LaidDelivery for tests to check. Date helpers
 * parse and format yyyymmdd strings through std::chrono and step between the 1st and the 15th.
 * Script, ProType and ini text goes through joinLines.
 */
#include "tests/tools/DeliveryLayout.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "platform/base/TextEncoding.h"

namespace tolva::tools {

namespace fs = std::filesystem;

namespace {

// Turns a yyyymmdd string into a calendar date and throws std::invalid_argument when it is not
// one, so every caller can rely on a valid date afterwards.
std::chrono::year_month_day parseDate(const std::string& date) {
    // Checking for exactly eight digits first keeps std::stoi from seeing signs, spaces or
    // letters, so the substrings below always convert.
    if (date.size() != 8 || !std::all_of(date.begin(), date.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw std::invalid_argument("not a yyyymmdd date: " + date);
    const std::chrono::year_month_day ymd{std::chrono::year(std::stoi(date.substr(0, 4))),
                                          std::chrono::month(static_cast<unsigned>(std::stoi(date.substr(4, 2)))),
                                          std::chrono::day(static_cast<unsigned>(std::stoi(date.substr(6, 2))))};
    // The digit check alone accepts strings such as "20240230"; ok() rejects the day that month
    // lacks, as the test for nextDeliveryDate expects.
    if (!ymd.ok()) throw std::invalid_argument("not a calendar date: " + date);
    return ymd;
}

// Formats back to yyyymmdd with zero padding, so a 1 January comes out as "...0101" and substr(0,
// 6) in the callers always yields year and month.
std::string formatDate(const std::chrono::year_month_day& ymd) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02u%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    return buf;
}

// Date arithmetic goes through sys_days, so month and year ends roll over: "20240131" plus 1 gives
// "20240201".
std::string addDays(const std::string& date, int days) {
    return formatDate(std::chrono::year_month_day{std::chrono::sys_days(parseDate(date)) + std::chrono::days(days)});
}

// Inverse of nextDeliveryDate for delivery days: the 15th gives the 1st of the same month, and the
// 1st steps back one day into the previous month and takes its 15th, so "20240101" gives
// "20231231" and then "20231215".
std::string previousDeliveryDate(const std::string& date) {
    const auto ymd = parseDate(date);
    if (ymd.day() == std::chrono::day(15)) return date.substr(0, 6) + "01";
    const auto before = std::chrono::year_month_day{std::chrono::sys_days(ymd) - std::chrono::days(1)};
    return formatDate(before).substr(0, 6) + "15";
}

// Creates any missing parent folders first, so callers can write into ProType, Tolva-Upd or the
// program folder without creating them.
void writeBytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The stream state is checked after close(), so a failure while flushing the buffer also
    // throws, not just a failed open or write.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Each line is converted from UTF-8 to Windows-1252 and gets a terminator, the last one included;
// CRLF unless lfOnly is set.
std::string joinLines(const std::vector<std::string>& lines, bool lfOnly) {
    std::string out;
    for (const std::string& line : lines) {
        out += base::utf8ToWin1252(line);
        out += lfOnly ? "\n" : "\r\n";
    }
    return out;
}

bool hasExtension(const fs::path& p, const char* ext) {
    std::string e = p.extension().string();
    // Upper-casing the extension makes the match case-insensitive, so ext must be given in upper
    // case with its leading dot, as in ".GES".
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return e == ext;
}

// The files an earlier delivery left: data files and structured files of either extension and the
// scripts. Tolva.Zyv and the ProType list stay.
void removeEarlierDelivery(const fs::path& folder) {
    // A folder that does not exist yet, as before the first delivery, leaves nothing to remove.
    if (!fs::is_directory(folder)) return;
    for (const auto& entry : fs::directory_iterator(folder)) {
        // Only regular files directly in the folder are considered; the ProType subfolder is not
        // entered, so a PROTYP.GES there is never touched.
        if (!entry.is_regular_file()) continue;
        if (hasExtension(entry.path(), ".GES") || hasExtension(entry.path(), ".UPD")) {
            std::string stem = entry.path().stem().string();
            std::transform(stem.begin(), stem.end(), stem.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
            // A PROTYP.GES lying directly in the update folder is kept as well, while the
            // structured file matches by extension and goes.
            if (stem != "PROTYP") fs::remove(entry.path());
        }
    }
    // Every regular file in the two script folders is removed, whatever its name, so only this
    // delivery's scripts are left afterwards.
    for (const char* sub : {"Tolva-Upd", "Price-Upd"}) {
        if (!fs::is_directory(folder / sub)) continue;
        for (const auto& entry : fs::directory_iterator(folder / sub))
            if (entry.is_regular_file()) fs::remove(entry.path());
    }
}

// Counts and first key ordinal for each operation of one file; the update base stays 0, so updates
// always hit the first keys of the first delivery.
struct KeyRanges {
    int inserts = 0, updates = 0, deletes = 0;
    int insertBase = 0, updateBase = 0, deleteBase = 0;

    // Copies the six values into the generator options; the caller fills every other field of the
    // DeliveryOptions itself.
    void applyTo(DeliveryOptions& d) const {
        d.inserts = inserts;
        d.updates = updates;
        d.deletes = deletes;
        d.insertKeyBase = insertBase;
        d.updateKeyBase = updateBase;
        d.deleteKeyBase = deleteBase;
    }
};

// Keys of delivery `sequence` for a kind whose first delivery held `base` keys.
KeyRanges keyRanges(int base, int sequence, int inserts, int updates, int deletes, const std::string& kind) {
    // The first delivery only inserts keys 0 to base - 1, with all other counts and bases left at
    // 0.
    KeyRanges r;
    if (sequence == 0) {
        r.inserts = base;
        return r;
    }
    r.inserts = inserts;
    // New keys follow the first delivery and the inserts of every delivery before: with base 40
    // and 6 inserts, delivery 1 starts at 40 and delivery 2 at 46.
    r.insertBase = base + (sequence - 1) * inserts;
    r.updates = updates;
    r.deletes = deletes;
    // Delete blocks walk down from the top of the first range: with base 40 and 3 deletes,
    // delivery 1 gets 37 and delivery 2 gets 34.
    r.deleteBase = base - sequence * deletes;
    // Once the delete block would reach the updated keys 0 to updates - 1 this throws: base 40, 5
    // updates and 3 deletes pass up to delivery 11 (base 7) and fail at delivery 12 (base 4).
    if (r.deleteBase < updates)
        throw std::invalid_argument("delivery " + std::to_string(sequence) + " of " + kind +
                                    " would delete keys that are updated: raise the base records");
    return r;
}

const std::vector<std::pair<std::string, std::vector<std::string>>>& proTypeRecords() {
    // code, text, decimal code, hexadecimal code; display text as the list makes it.
    static const std::vector<std::pair<std::string, std::vector<std::string>>> records = {
        {"900", {"Euro", "128", "80", "€"}},
        {"ABC", {"Alpha", "65", "41", "A"}},
        {"010", {"Grad", "176", "B0", "°"}},
        {"XYZ", {"Zeichen ohne Code", "", "0", "<Zeichen ohne Code>"}},
    };
    // The list is built once, on first call, and shared by every delivery; the XYZ entry has an
    // empty decimal code.
    return records;
}

std::string tarvexIniText(const WholeDeliveryOptions& o) {
    std::vector<std::string> lines = {"[ABDATA_FILES]"};
    // Without a structured file the ini lists no file and carries no structure sections.
    if (o.structuredRecords < 0) {
        lines.push_back("Count=0");
    } else {
        lines.push_back("Count=1");
        lines.push_back(std::string("FILE_01=") + kStructuredKindName);
        lines.push_back("DATE_01=20130101");
        lines.push_back("");
        // The ini sections come from the same definitions the generator uses for the structured
        // file, so both describe the same columns.
        const auto defs = generatedFieldDefinitions(kStructuredKindName, o.validDate);
        lines.push_back(std::string("[") + kStructuredKindName + "]");
        lines.push_back("Entries=" + std::to_string(defs.size()));
        int n = 1;
        for (const GenFieldDefinition& d : defs) {
            char section[64];
            // Sections are numbered from 01 with two digits, as in "[EXAMPLE_01]", in the order of
            // the definitions.
            std::snprintf(section, sizeof section, "[%s_%02d]", kStructuredKindName, n++);
            lines.push_back("");
            lines.push_back(section);
            // Definition fields 05, 06 and 07 joined by "/"; the generator writes 07 as "0".
            lines.push_back("Format=" + d.format + "/" + std::to_string(d.width) + "/0");
            lines.push_back("Name=" + d.column);
            lines.push_back(std::string("Required=") + (d.required ? "Yes" : "No"));
        }
    }
    // The ini is always written with CRLF, whatever lfOnly says for the data files.
    return joinLines(lines, false);
}

}  // namespace

std::string scriptText(const GenScript& script) {
    std::vector<std::string> lines = {"<START>"};
    // An empty date leaves out the DATE line entirely.
    if (!script.date.empty()) lines.push_back("DATE=" + script.date);
    lines.push_back("<END>");
    // Each SQL block gets its own START_SQL/END_SQL pair, while all single lines share one block
    // that is omitted when there are none.
    for (const std::string& block : script.sqlBlocks) {
        lines.push_back("<START_SQL>");
        lines.push_back(block);
        lines.push_back("<END_SQL>");
    }
    if (!script.singleLines.empty()) {
        lines.push_back("<START_SQL_SINGLE>");
        lines.insert(lines.end(), script.singleLines.begin(), script.singleLines.end());
        lines.push_back("<END_SQL_SINGLE>");
    }
    return joinLines(lines, false);
}

std::string nextDeliveryDate(const std::string& date) {
    const auto ymd = parseDate(date);
    // Only the 1st and the 15th are delivery days; any other day throws below.
    if (ymd.day() == std::chrono::day(1)) return date.substr(0, 6) + "15";
    if (ymd.day() != std::chrono::day(15)) throw std::invalid_argument("deliveries come on the 1st and 15th: " + date);
    // Adding 20 days to the 15th always lands between the 4th and the 7th of the next month, since
    // months have 28 to 31 days, so its year and month give the next 1st, also across the year
    // end.
    const auto next = std::chrono::year_month_day{std::chrono::sys_days(ymd) + std::chrono::days(20)};
    return formatDate(next).substr(0, 6) + "01";
}

WholeDeliveryOptions laterDelivery(const WholeDeliveryOptions& first, int sequence) {
    WholeDeliveryOptions o = first;
    o.sequence = sequence;
    // Steps the date once for each delivery between the two sequence numbers: from "20240101" at
    // sequence 0, sequence 3 walks to 0115, 0201 and 0215. A sequence not above first's leaves the
    // date unchanged.
    for (int i = first.sequence; i < sequence; ++i) o.validDate = nextDeliveryDate(o.validDate);
    // The fault options are cleared, so a gap or failing file of one delivery does not carry into
    // the next.
    o.gapKind.clear();
    o.failingKind.clear();
    return o;
}

// Takes the first key component the generator gives PAC_APO for this ordinal; the price scripts
// use it so their PZNs exist in the first delivery.
std::string generatedPzn(int ordinal) { return generatedKey("PAC_APO", ordinal).front().value; }

LaidDelivery layDelivery(const fs::path& updateFolder, const WholeDeliveryOptions& o) {
    // Called only for its check: a bad date throws before anything in the folder is removed or
    // written.
    parseDate(o.validDate);
    // The limit is checked on the list as given, before duplicates are removed below.
    if (o.updateScripts.size() > 14 || o.priceScripts > 14)
        throw std::invalid_argument("at most 14 update and 14 price scripts per delivery");
    if (o.replace) removeEarlierDelivery(updateFolder);
    fs::create_directories(updateFolder / "Tolva-Upd");
    fs::create_directories(updateFolder / "Price-Upd");

    LaidDelivery laid;
    laid.updateFolder = updateFolder;
    // The extension depends only on the sequence: 0 writes GES files, any later delivery UPD
    // files.
    laid.extension = o.sequence == 0 ? "GES" : "UPD";
    // Header 04 names the delivery that must have been imported before; a first delivery requires
    // none, so its date lies before every check of the pre-run validation (20130101).
    const std::string secondDate = o.sequence == 0 ? std::string(kFirstDeliveryRequires) : previousDeliveryDate(o.validDate);

    // Data files of the nine kinds.
    int kindIndex = 0;
    // kindIndex counts every generator kind, skipped ones included, so a kind's seed is the same
    // whichever kinds are selected.
    for (const std::string& kind : generatorKindNames()) {
        ++kindIndex;
        if (std::find(o.kinds.begin(), o.kinds.end(), kind) == o.kinds.end()) continue;
        const auto baseIt = o.baseRecordsOf.find(kind);
        // A per-kind entry in baseRecordsOf wins over the common baseRecords, as for LAE_APO in
        // the tests.
        const int base = baseIt != o.baseRecordsOf.end() ? baseIt->second : o.baseRecords;
        const KeyRanges keys = keyRanges(base, o.sequence, o.inserts, o.updates, o.deletes, kind);
        DeliveryOptions d;
        d.kindName = kind;
        d.extension = laid.extension;
        // The gap kind's file is dated one delivery later, so its date no longer follows on from
        // the others.
        d.validDate = kind == o.gapKind ? nextDeliveryDate(o.validDate) : o.validDate;
        d.secondDate = secondDate;
        // The title shows the valid date as dd.mm.yyyy, "20240115" giving "15.01.2024".
        d.title = "ABDATA " + kind + " vom " + d.validDate.substr(6, 2) + "." + d.validDate.substr(4, 2) + "." +
                  d.validDate.substr(0, 4);
        keys.applyTo(d);
        // Later deliveries mix inserts, updates and deletes; a first delivery only inserts.
        d.interleave = o.sequence > 0;
        // Seed, sequence and kind position are combined, so each kind and delivery gets its own
        // record stream and the same options always give the same files.
        d.seed = o.seed * 7919u + static_cast<std::uint32_t>(o.sequence) * 104729u + static_cast<std::uint32_t>(kindIndex);
        d.plainTexts = o.plainTexts;
        d.lfOnly = o.lfOnly;
        if (kind == o.failingKind) {
            d.fault = Fault::EmptyRequiredField;
            d.faultAt = o.failAt;
        }
        Delivery generated;
        // writeDelivery returns the path of the file it wrote and fills generated with its
        // records, so tests can compare the parsed file against them.
        laid.dataFiles.push_back(writeDelivery(updateFolder, d, &generated));
        laid.data.emplace(kind, std::move(generated));
    }

    // Update scripts, dated one day apart in running order.
    std::vector<int> numbers = o.updateScripts;
    std::sort(numbers.begin(), numbers.end());
    // Sorting and removing duplicates makes the running order follow the script number: {5, 0, 20}
    // runs Tolva.UPD, Tolva5.UPD, Tolva20.UPD.
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    for (std::size_t j = 0; j < numbers.size(); ++j) {
        const int n = numbers[j];
        if (n < 0 || n > 20) throw std::invalid_argument("update scripts are numbered 0 to 20");
        GenScript s;
        s.fileName = "Tolva" + (n == 0 ? std::string() : std::to_string(n)) + ".UPD";
        // Dates rise by one day per position, not per number, so in that example Tolva5.UPD gets
        // validDate + 1 day.
        s.date = addDays(o.validDate, static_cast<int>(j));
        // The mark holds name and date, so each script and each delivery writes a KEY_VALUE row of
        // its own.
        const std::string mark = s.fileName + " " + s.date;
        s.sqlBlocks.push_back("UPDATE OR INSERT INTO KEY_VALUE (KEY) VALUES ('" + mark + "') MATCHING (KEY)");
        s.singleLines.push_back("UPDATE OR INSERT INTO KEY_VALUE (KEY) VALUES ('" + mark + " single') MATCHING (KEY)");
        writeBytes(updateFolder / "Tolva-Upd" / s.fileName, scriptText(s));
        // Each update script leaves two marks, one per block, so tests can see that both kinds of
        // block ran.
        laid.marks.push_back({mark});
        laid.marks.push_back({mark + " single"});
        laid.updateScripts.push_back(std::move(s));
    }

    // Price scripts: names in the run's (case-insensitive text) order get ascending dates.
    std::vector<std::pair<std::string, int>> priceNames;
    for (int k = 1; k <= o.priceScripts; ++k) priceNames.emplace_back("Tolva_Price" + std::to_string(k) + ".UPD", k);
    // Pairs sort by their name text, so with 11 scripts the order is 1, 10, 11, 2, ... 9. The
    // names share their case, so byte order equals the run's case-insensitive order.
    std::sort(priceNames.begin(), priceNames.end());
    for (std::size_t j = 0; j < priceNames.size(); ++j) {
        const int k = priceNames[j].second;
        GenScript s;
        s.fileName = priceNames[j].first;
        s.date = addDays(o.validDate, static_cast<int>(j));
        const std::string mark = s.fileName + " " + s.date;
        // Script k prices the PZN of ordinal k - 1 at 1000 times (sequence + 1) plus k, so
        // delivery 0's first price script sets 1001.
        const PriceChange change{generatedPzn(k - 1), 1000 * (o.sequence + 1) + k};
        s.sqlBlocks.push_back("UPDATE OR INSERT INTO KEY_VALUE (KEY) VALUES ('" + mark + "') MATCHING (KEY)");
        s.singleLines.push_back("UPDATE ABDATA_PAC_APO SET APO_VK = " + std::to_string(change.apoVk) +
                                " WHERE PZN = '" + change.pzn + "'");
        writeBytes(updateFolder / "Price-Upd" / s.fileName, scriptText(s));
        // Price scripts leave one mark each; their single line changes the price instead of
        // writing a mark.
        laid.marks.push_back({mark});
        laid.priceChanges.push_back(change);
        laid.priceScripts.push_back(std::move(s));
    }

    // ProType list.
    if (o.proType != ProTypePlace::None) {
        // Header of the ProType list; its field 02 is always GES, and 04 names the same earlier
        // delivery as the data files.
        std::vector<std::string> lines = {"00K", "01PROTYP", "02GES", "03" + o.validDate, "04" + secondDate, "0501",
                                          "06ProType-Liste", "07ABDATA", "080"};
        for (const auto& [code, f] : proTypeRecords()) {
            lines.push_back("00I");
            lines.push_back("01" + code);
            lines.push_back("02" + f[0]);
            // Field 04 is left out where the decimal code is empty, as for XYZ.
            if (!f[1].empty()) lines.push_back("04" + f[1]);
            lines.push_back("05" + f[2]);
            // Tests look up the display text by code, not the text written in field 02.
            laid.proTypes[code] = f[3];
        }
        lines.push_back("00E");
        laid.proTypeFile = o.proType == ProTypePlace::InProTypeFolder ? updateFolder / "ProType" / "PROTYP.GES"
                                                                      : updateFolder / "PROTYP.GES";
        writeBytes(laid.proTypeFile, joinLines(lines, false));
    }

    // Structured file and the program's ini.
    if (o.structuredRecords >= 0) {
        const int base = o.structuredRecords;
        // A quarter of the count, at least 1: with 12 records a later delivery inserts 3, updates
        // 3 and deletes 1 (half a quarter, rounded down).
        const int quarter = std::max(1, base / 4);
        const KeyRanges keys = keyRanges(base, o.sequence, quarter, quarter, o.sequence > 0 ? quarter / 2 : 0,
                                         kStructuredKindName);
        DeliveryOptions d;
        d.kindName = kStructuredKindName;
        d.extension = laid.extension;
        d.validDate = o.validDate;
        d.secondDate = secondDate;
        d.title = "Strukturierte Testdaten";
        keys.applyTo(d);
        // A seed formula of its own, apart from the data kinds, so adding or removing kinds does
        // not change the structured records.
        d.seed = o.seed * 31u + static_cast<std::uint32_t>(o.sequence);
        // The structured file carries its field definitions in 00F blocks, which the ini sections
        // repeat.
        d.definitions = DefinitionLayout::With00F;
        d.plainTexts = o.plainTexts;
        d.lfOnly = o.lfOnly;
        Delivery generated;
        laid.structuredFile = writeDelivery(updateFolder, d, &generated);
        laid.data.emplace(kStructuredKindName, std::move(generated));
    }
    // The ini is rewritten on every call with a program folder, so a later delivery without a
    // structured file resets it to Count=0.
    if (!o.programFolder.empty()) {
        laid.tarvexIni = o.programFolder / "Tarvex.ini";
        writeBytes(laid.tarvexIni, tarvexIniText(o));
    }
    return laid;
}

}  // namespace tolva::tools
