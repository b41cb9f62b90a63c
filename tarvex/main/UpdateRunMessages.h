#pragma once
// What the update run tells the operator (caption "Tolva-Taxations-Update"): German, naming the file
// or folder and what to do.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/DateTime.h"

namespace tolva::abdata {
class AbdataValueTooLong;
}

namespace tolva::tarvex {

// --- Messages of the run (caption "Tolva-Taxations-Update") ---
extern const char* const kMsgNoDatabase;          // 63984
extern const char* const kMsgNoUpdateFolder;      // 63985
extern const char* const kMsgNoImportDatabase;    // 63986
extern const char* const kMsgSuccess;             // 63990
extern const char* const kMsgNothingToTake;       // 64012
extern const char* const kMsgStructuredFailed;    // the structured import failed
extern const char* const kMsgChangesDiscarded;    // the operator rejected the review
extern const char* const kMsgRowsWaitForReview;   // a run for review stopped after it took something
extern const char* const kPreRunQuestionTail;     // CR CR "Do you wish to continue?"
// 63987 with the file's full path.
std::string invalidDataFileMessage(const std::filesystem::path& path);
// The closing message of a run whose structured import skipped something (`untaken`: count and
// first reasons, one per line).
std::string structuredUntakenMessage(const std::string& untaken);
// 64011 with the database's and the required version.
std::string databaseVersionMessage(double databaseVersion);
// 64015: the missing delivery's date and the file name ("LAE_APO.UPD").
std::string continuityGapMessage(base::DateTime missingDate, const std::string& fileName);
// A redo of a delivery older than one already recorded for its kind.
std::string olderRedoMessage(const std::string& fileName, const std::string& newerDate);
// A data file that cannot be opened or read at all (rights, a folder of that name).
std::string unreadableDataFileMessage(const std::filesystem::path& path);
// A data file whose header is no longer the one the run checked before it began.
std::string changedDataFileMessage(const std::filesystem::path& path);
// A run that still waits for its review stops a run that would release at once; `undone` names
// what it holds.
std::string openRunWaitsMessage(const std::string& undone);
// An update or price script that is no regular file or cannot be read.
std::string unreadableScriptMessage(const std::filesystem::path& path);
// An update or price script changed or removed after the run read it.
std::string changedScriptMessage(const std::filesystem::path& path);
// An update or price script whose statement the database refused.
std::string failedScriptMessage(const std::filesystem::path& path);
// A data file written as UTF-8 text; `line` is the first line that shows it.
std::string utf8DataFileMessage(const std::filesystem::path& path, std::int64_t line);
// Two or more files of one kind whose names differ only in letter case.
std::string sameKindTwiceMessage(const std::filesystem::path& folder, const std::vector<std::string>& names);
// A first import whose delivery lacks kinds: the folder and the missing file names.
std::string incompleteFirstImportMessage(const std::filesystem::path& folder, const std::vector<std::string>& missing);

// The end of a run that took its files but skipped entries of them: per file the number of
// updates and deletes whose key the database does not hold.
std::string skippedEntriesMessage(const std::vector<std::pair<std::string, int>>& skipped);
// The end of a run that went on past the pre-run findings and left kinds behind: those kinds, then
// the findings.
std::string passedFindingsMessage(const std::vector<std::string>& untaken, const std::string& findings);
// A value longer than its column: file, line, field and the room the database has.
std::string tooLongValueMessage(const std::filesystem::path& path, const abdata::AbdataValueTooLong& e);

}  // namespace tolva::tarvex
