#pragma once
// The record parsers of the update run: one streaming pass over a data file of one of the nine
// kinds, each finished record handed to the sink (the table writer) with its operation.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <istream>
#include <string>

#include "platform/base/DateTime.h"
#include "tarvex/abdata/AbdataKinds.h"
#include "tarvex/abdata/AbdataRecordSink.h"

#include "tarvex/abdata/DeliveryFile.h"

namespace tolva::abdata {

// Why a parse returned false, for the log; the run itself only reports the file as invalid.
struct AbdataParseFailure {
    std::int64_t line = 0;  // 1-based line of the fault; the last line read for a pending update
    std::string reason;
    bool headerChanged = false;  // the file is no longer the one the caller checked (header or identity)
};

// The header fields a caller checked before the parse (values as the header reader returns
// them). The parse compares the file's own header record with them, so that a file replaced
// after the check is refused instead of being taken under the checked file's date.
struct AbdataCheckedHeader {
    std::string name;        // 01
    std::string extension;   // 02
    std::string validDate;   // 03
    std::string secondDate;  // 04
    std::string title;       // 06
    // The file as it was when checked (DeliveryFile.h): a file replaced by one with the same header
    // but other records, or written in place while it is read, is refused as well.
    std::optional<FileIdentity> identity;
};

// True when the file was read to its end record "00E" and every record was handed to the sink;
// false for an invalid file: a "00" line of an unknown kind, an empty required field, an empty
// delete key, an invalid date, a file that ends without "00E" (cut short), an end block whose
// counts (01 deletes, 02 inserts, 03 updates, 04 lines of the file) differ from what was read, a
// file that goes on after its end block (an append, two files joined: anything but empty lines,
// the fields 01 to 04 once each and one Ctrl-Z as its last line), or, with `checked`, a header
// record other than the one checked, a file other than the one checked or one changed by the end of
// its read (failure->headerChanged set for these three).
// Records handed over before the fault stay handed over. An integer or decimal that does not
// convert raises base::ConvertError; a file that cannot be opened raises AbdataFileError; the
// sink's exceptions pass through. The file is closed in every case.
bool ParseAbdataFile(AbdataKind kind, const std::filesystem::path& fileName, const std::string& title,
                     base::DateTime fileDate, AbdataRecordSink& sink, AbdataParseProgress* progress = nullptr,
                     AbdataParseFailure* failure = nullptr, const AbdataCheckedHeader* checked = nullptr);

// The same over a stream the caller owns.
bool ParseAbdataStream(AbdataKind kind, std::istream& in, const std::string& title, base::DateTime fileDate,
                       AbdataRecordSink& sink, AbdataParseProgress* progress = nullptr,
                       AbdataParseFailure* failure = nullptr);

// One entry point per kind, as the update run calls them.
bool ParseLAE_APO(const std::filesystem::path& fileName, const std::string& title, base::DateTime fileDate,
                  AbdataRecordSink& sink, AbdataParseProgress* progress = nullptr);
bool ParseADR_APO(const std::filesystem::path& fileName, const std::string& title, base::DateTime fileDate,
                  AbdataRecordSink& sink, AbdataParseProgress* progress = nullptr);
bool ParseDAR_APO(const std::filesystem::path& fileName, const std::string& title, base::DateTime fileDate,
                  AbdataRecordSink& sink, AbdataParseProgress* progress = nullptr);
bool ParseWAR_APO(const std::filesystem::path& fileName, const std::string& title, base::DateTime fileDate,
                  AbdataRecordSink& sink, AbdataParseProgress* progress = nullptr);
bool ParsePAC_APO(const std::filesystem::path& fileName, const std::string& title, base::DateTime fileDate,
                  AbdataRecordSink& sink, AbdataParseProgress* progress = nullptr);
bool ParsePGR2_APO(const std::filesystem::path& fileName, const std::string& title, base::DateTime fileDate,
                   AbdataRecordSink& sink, AbdataParseProgress* progress = nullptr);
bool ParseHA3(const std::filesystem::path& fileName, const std::string& title, base::DateTime fileDate,
              AbdataRecordSink& sink, AbdataParseProgress* progress = nullptr);
bool ParseFG_HA3(const std::filesystem::path& fileName, const std::string& title, base::DateTime fileDate,
                 AbdataRecordSink& sink, AbdataParseProgress* progress = nullptr);
bool ParseTLG_HA3(const std::filesystem::path& fileName, const std::string& title, base::DateTime fileDate,
                  AbdataRecordSink& sink, AbdataParseProgress* progress = nullptr);

}  // namespace tolva::abdata
