#pragma once
// Lays out a whole delivery in an update folder the way the update run reads it:
//
//   <update folder>/<NAME>.GES|UPD        the data files of the nine kinds
//   <update folder>/Tolva-Upd/Tolva.UPD, Tolva1.UPD ... Tolva20.UPD   update scripts (key "Tolva")
//   <update folder>/Price-Upd/Tolva_Price<n>.UPD                        price scripts (key "Price")
//   <update folder>/ProType/PROTYP.GES (or <update folder>/PROTYP.GES)  the ProType code list
//   <update folder>/EXAMPLE.GES|UPD and <program folder>/Tarvex.ini     a structured data file
//
// A first delivery (GES) inserts `baseRecords` keys per kind; the later delivery number s (UPD)
// inserts `inserts` new keys, updates the first `updates` keys and deletes `deletes` keys counted
// down from the top of the first delivery's range, so that no delivery updates a deleted key.
// Header field 04 is the delivery before (a first delivery's is kFirstDeliveryRequires). Everything
// is deterministic from the seed, the date and the sequence number.
//
// The import database Tolva.Zyv of a first full import is made by ImportDatabase.h.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/tools/AbdataGenerator.h"

namespace tolva::tools {

enum class ProTypePlace { InProTypeFolder, InUpdateFolder, None };

// One SQL update or price script.
struct GenScript {
    std::string fileName;                 // "Tolva.UPD", "Tolva3.UPD", "Tolva_Price1.UPD"
    std::string date;                     // the DATE= value; empty writes no DATE line
    std::vector<std::string> sqlBlocks;   // each "<START_SQL>" block runs as one statement
    std::vector<std::string> singleLines; // one "<START_SQL_SINGLE>" block, a statement per line
};

// The text of a script file (Windows-1252 is the caller's business; scripts here are ASCII).
std::string scriptText(const GenScript& script);

// The effect the generated scripts have, for tests to assert.
struct ScriptMark {
    std::string key;  // the KEY_VALUE row the script writes (UPDATE OR INSERT, so reruns add nothing)
};
struct PriceChange {
    std::string pzn;  // every ABDATA_PAC_APO row of this PZN
    int apoVk = 0;    // gets this APO_VK
};

struct WholeDeliveryOptions {
    std::string validDate = "20240101";  // header 03: the 1st or the 15th of a month
    int sequence = 0;                    // 0: first delivery (GES); 1, 2, ...: later deliveries (UPD)
    std::uint32_t seed = 1;
    int baseRecords = 100;               // per kind, first delivery
    int inserts = 10;                    // per kind, later deliveries
    int updates = 10;
    int deletes = 5;
    // Per-kind counts that replace the ones above (kind name -> count), e.g. fewer countries.
    std::map<std::string, int> baseRecordsOf;
    std::vector<std::string> kinds = generatorKindNames();
    bool plainTexts = false;
    bool lfOnly = false;

    // Update scripts by number (0: Tolva.UPD, n: Tolva<n>.UPD); each writes its KEY_VALUE mark with
    // a SQL block and a single-statement block. Script j of the list is dated validDate + j days,
    // so that each one's gate is open after the one before recorded its date (at most 14).
    std::vector<int> updateScripts = {0};
    // Price scripts Tolva_Price1.UPD ... ; each sets APO_VK of one PZN of the first delivery.
    int priceScripts = 1;
    ProTypePlace proType = ProTypePlace::InProTypeFolder;

    // Structured data file EXAMPLE.<ext> with this many inserts (first) or inserts/updates/deletes
    // (later: a quarter each of this count); -1 writes none. Tarvex.ini goes to programFolder when
    // that is set ([ABDATA_FILES] Count=1, FILE_01=EXAMPLE, and the structure sections); with
    // structuredRecords -1 and a program folder, Tarvex.ini lists no file (Count=0).
    int structuredRecords = -1;
    std::filesystem::path programFolder;

    // Faults on purpose.
    std::string gapKind;      // this kind's file is dated one delivery later: a continuity gap
    std::string failingKind;  // this kind's file has an empty required field in record failAt
    int failAt = 0;

    // Removes the files of an earlier delivery first (data files of both extensions, the scripts,
    // the structured file); Tolva.Zyv and the ProType list stay.
    bool replace = true;
};

struct LaidDelivery {
    std::filesystem::path updateFolder;
    std::string extension;                          // "GES" or "UPD"
    std::map<std::string, Delivery> data;           // kind name -> its file's records
    std::vector<std::filesystem::path> dataFiles;   // in kind order
    std::vector<GenScript> updateScripts;
    std::vector<GenScript> priceScripts;
    std::vector<ScriptMark> marks;                  // of every script, in running order
    std::vector<PriceChange> priceChanges;          // in running order
    std::filesystem::path proTypeFile;              // empty when none was written
    std::map<std::string, std::string> proTypes;    // code -> Bezeichnung as written
    std::filesystem::path structuredFile;           // empty when none was written
    std::filesystem::path tarvexIni;                // empty when none was written
};

// Header field 04 of a first delivery's files.
inline constexpr const char* kFirstDeliveryRequires = "20000101";

LaidDelivery layDelivery(const std::filesystem::path& updateFolder, const WholeDeliveryOptions& options);

// The delivery date after `date` (yyyymmdd): the 1st gives the 15th, the 15th the 1st of the next
// month. Throws std::invalid_argument for any other day.
std::string nextDeliveryDate(const std::string& date);

// Options of delivery number `sequence` after `first` (dates stepped on, same seed and sizes).
WholeDeliveryOptions laterDelivery(const WholeDeliveryOptions& first, int sequence);

// The PZN of key ordinal n (PAC_APO key), e.g. "00000001" for 0.
std::string generatedPzn(int ordinal);

}  // namespace tolva::tools
