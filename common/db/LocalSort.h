#pragma once
// Local sorting of a dataset's fetched records: the parser of the sort lines, the German string
// order of the two language drivers, the comparison of field values, and the sort, re-sort and
// move algorithms. The algorithms work on SortableRecords, which the dataset implements; nothing
// here sends a statement to the database.
//
// Record numbers and positions are counted from 1, as the dataset counts them. Everything runs in
// the GUI thread of the dataset.
#include "platform/db/Field.h"
#include "platform/db/FieldValue.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::db {

enum class TLanguageDriver : std::uint8_t { ldNone, ldIB_PXW_INTL, ldIB_PXW_INTL850 };

// ---- String order ------------------------------------------------------------------------------

// Weights by Windows-1252 code; entry 0 is unused (0). ldNone gives the code itself.
using SortWeightTable = std::array<int, 256>;
const SortWeightTable& SortWeights(TLanguageDriver driver);

// The letter group of a weight, 1 to 31. Groups 1 and 31 hold digits, punctuation and signs; a
// weight above 255 (a character Windows-1252 cannot hold) is in group 31.
int SortWeightGroup(int weight);

// ß -> ss, ä -> ae, Ä -> Ae, ö -> oe, Ö -> Oe, ü -> ue, Ü -> Ue, in that order (UTF-8 in and out).
std::string FoldGermanLetters(std::string_view utf8);

// -1, 0 or 1. Letters order by their group first; case and accent variants of one letter (one
// group) decide only between strings of equal length, the first such difference standing; digits,
// punctuation and signs decide at once by weight. With ldNone the strings are not folded.
// The UTF-8 texts are compared as Windows-1252 characters. A character Windows-1252 cannot hold
// weighs 256 + its code point (group 31, after every Windows-1252 character, ordered by code
// point); a malformed byte counts as the Windows-1252 character of that byte.
int CompareStringsWeighted(std::string_view a, std::string_view b, TLanguageDriver driver);

// ---- Sort lines ----------------------------------------------------------------------------------

struct SortField {
    std::string name;        // trimmed and upper-cased
    bool ascending = false;  // only "ASC" is ascending
    bool operator==(const SortField&) const = default;
};

// The sort information: one entry per sort line. The dataset keeps it as
// std::optional<SortInfo>, nullopt standing for "no sort information".
using SortInfo = std::vector<SortField>;

// One line "NAME[,;:]DIRECTION": words split at ",", ";" and ":" (runs count as one, a space does
// not split); word 1 the name, word 2 the direction. nullopt for a line without any word.
std::optional<SortField> ParseSortLine(std::string_view line);
// Every line with a word, in order (a line without one, e.g. an empty line, is left out).
SortInfo ParseSortFields(const std::vector<std::string>& lines);

// ---- Value comparison ----------------------------------------------------------------------------

// The dataset's value comparison, used by its sort and its locate: CompareValues of the values,
// except that two strings compare by CompareStringsWeighted unless the driver is ldNone.
int CompareValues(const FieldValue& a, const FieldValue& b, TLanguageDriver driver);
int CompareFieldValues(const Field& a, const Field& b, TLanguageDriver driver);

// ---- The record list -----------------------------------------------------------------------------

// What the sort needs of the dataset. The dataset implements it; its own locks (StateLock) are
// taken inside the setters.
class SortableRecords {
public:
    // Properties and state.
    virtual bool Active() const = 0;
    virtual bool Sorted() const = 0;
    virtual const std::vector<std::string>& SortFields() const = 0;  // the lines as set
    virtual bool AllowSortProcedure() const = 0;
    virtual bool EnableSorting() const = 0;
    virtual bool KeepSortingOption() const = 0;  // options hold poKeepSorting
    virtual bool FetchAllOption() const = 0;     // options hold poFetchAll
    virtual bool AllFetched() const = 0;
    virtual bool ApplyingRemote() const = 0;
    virtual void SetSortFieldChanged(bool value) = 0;
    // True only while the records are being sorted (the sorting-in-progress flag).
    virtual bool Sorting() const = 0;
    virtual void SetSorting(bool value) = 0;
    virtual const std::optional<SortInfo>& SortInformation() const = 0;
    virtual void SetSortInformation(std::optional<SortInfo> info) = 0;

    // Switches.
    virtual bool AllowScrollEvents() const = 0;
    virtual void SetAllowScrollEvents(bool value) = 0;
    virtual bool DataEventsEnabled() const = 0;
    virtual void SetDataEventsEnabled(bool value) = 0;
    virtual bool ControlsDisabled() const = 0;
    virtual void DisableControls() = 0;
    virtual void EnableControls() = 0;  // no effect when the controls are not disabled
    virtual void DisableScrollEvents() = 0;
    virtual void EnableScrollEvents() = 0;

    // Records in the local buffers.
    virtual int RecordCount() const = 0;
    virtual void FetchAll() = 0;
    virtual void CloseOpen() = 0;  // close and open again, without fetching all
    virtual int RecNo() const = 0;  // 0 when there is no record
    virtual void SetRecNo(int recNo) = 0;
    // The field a sort line names (name upper-cased), nullopt when the dataset has none of that name.
    virtual std::optional<int> FindSortField(const std::string& name) const = 0;
    // The dataset's value comparison (normally CompareValues with its SortLanguageDriver) of one
    // field in two records.
    virtual int CompareRecordValues(int recA, int recB, int field) const = 0;
    // Puts the records in a new order: position i (from 1) receives the record that stood at
    // order[i - 1]. The current record number afterwards does not matter; the caller sets it.
    virtual void ReorderRecords(const std::vector<int>& order) = 0;
    // Moves the entry at fromPos to toPos (both valid); the entries between shift by one. The
    // current record number stays as it was (so it may now name another record).
    virtual void MoveEntry(int fromPos, int toPos) = 0;
    // Re-reads the buffers around the current record (empty mode) and stays on it.
    virtual void Resync() = 0;

protected:
    ~SortableRecords() = default;
};

// ---- Algorithms ----------------------------------------------------------------------------------

// Sorts the records by SortFields (stable: records with equal keys keep their order), keeping the
// current record current, when active, AllowSortProcedure and not Sorting. Without Sorted or sort
// lines the dataset is closed and opened again. Throws DbUsageError naming a sort field the
// dataset does not have, before anything changes.
void SortBySortFields(SortableRecords& records);

// What opening does for the sort, after the dataset's own after-open steps: with Sorted, sort
// lines and EnableSorting, sort and go to the first record; controls disabled meanwhile.
void SortAfterOpen(SortableRecords& records);

// What the Sorted setter and the change notice of SortFields do after storing the new value.
void SortedChanged(SortableRecords& records, bool oldSorted);
void SortFieldsChanged(SortableRecords& records);

// Moves the current record to its place in the sort order without sorting again (after a post
// or a remote change). Applies with force and sort lines, or with Sorted, sort lines and
// poKeepSorting; otherwise it only clears the sort information. Afterwards the moved record is
// current, and AllowScrollEvents and DataEventsEnabled are what they were before.
void ResortCurrentRecord(SortableRecords& records, bool reenableControls, bool force);

// Moves the record at fromPos to toPos (below 1 counts as 1, beyond the records as the last,
// after fetching all) and corrects the current record number against refPos (-1: no
// correction). refPos is not changed. Throws DbUsageError for a fromPos that names no record.
void MoveRecord(SortableRecords& records, int fromPos, int toPos, int& refPos);

}  // namespace tolva::db
