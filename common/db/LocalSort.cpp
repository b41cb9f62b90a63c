/*
 * Implements the local sort of a dataset's fetched records. Strings compare through per-driver
 * weight tables built at compile time, German letters folded first; records compare key by key
 * through the dataset's own CompareRecordValues. SortBySortFields parses and resolves the sort
 * lines, turns off controls and scroll events, stably sorts the record numbers and hands the new
 * order to ReorderRecords. ResortCurrentRecord instead walks from the first record to find where
 * the current record belongs, and MoveRecord puts it there and corrects the current record number.
 */
#include "common/db/LocalSort.h"

#include "platform/base/Finally.h"
#include "platform/base/StrUtils.h"
#include "platform/base/TextEncoding.h"
#include "platform/db/DbError.h"

#include <algorithm>
#include <numeric>

namespace tolva::db {

namespace {

// ---- Weight tables ----

// A table is written as the product's documentation lists it: single codes with their weight, and
// ranges whose weight is the code plus a constant.
struct WeightEntry {
    // Codes first to last receive weight, or each code plus weight when relative: R(91, 96, 86)
    // gives code 91 the weight 177 and code 96 the weight 182.
    int first;
    int last;
    int weight;  // the weight itself, or what the range adds to the code
    bool relative;
};

constexpr WeightEntry W(int code, int weight) { return {code, code, weight, false}; }
constexpr WeightEntry R(int first, int last, int add) { return {first, last, add, true}; }

// The ldIB_PXW_INTL weights; R(1, 64, 0) leaves codes 1 to 64 at their own value, all of which
// fall in group 1.
constexpr WeightEntry kIntlEntries[] = {
    R(1, 64, 0), W(65, 70), W(66, 78), W(67, 81), W(68, 85), W(69, 92), W(70, 98), W(71, 100),
    W(72, 102), W(73, 108), W(74, 114), W(75, 116), W(76, 118), W(77, 120), W(78, 123), W(79, 131),
    W(80, 140), W(81, 142), W(82, 144), W(83, 146), W(84, 149), W(85, 156), W(86, 163), W(87, 165),
    W(88, 167), W(89, 171), W(90, 174), R(91, 96, 86), W(97, 65), W(98, 77), W(99, 79), W(100, 83),
    W(101, 87), W(102, 97), W(103, 99), W(104, 101), W(105, 103), W(106, 113), W(107, 115),
    W(108, 117), W(109, 119), W(110, 121), W(111, 125), W(112, 139), W(113, 141), W(114, 143),
    W(115, 145), W(116, 148), W(117, 152), W(118, 162), W(119, 164), W(120, 166), W(121, 168),
    W(122, 173), R(123, 127, 60), R(128, 191, 62), W(192, 72), W(193, 71), W(194, 73), W(195, 74),
    W(196, 76), W(197, 176), W(198, 189), W(199, 82), W(200, 95), W(201, 94), W(202, 96),
    W(203, 93), W(204, 111), W(205, 110), W(206, 112), W(207, 109), W(208, 86), W(209, 124),
    W(210, 133), W(211, 132), W(212, 134), W(213, 135), W(214, 138), W(215, 254), W(216, 136),
    W(217, 158), W(218, 157), W(219, 159), W(220, 161), W(221, 172), W(222, 151), W(223, 147),
    W(224, 67), W(225, 66), W(226, 68), W(227, 69), W(228, 75), W(229, 175), W(230, 188),
    W(231, 80), W(232, 90), W(233, 89), W(234, 91), W(235, 88), W(236, 106), W(237, 105),
    W(238, 107), W(239, 104), W(240, 84), W(241, 122), W(242, 127), W(243, 126), W(244, 128),
    W(245, 129), W(246, 137), W(247, 255), W(248, 130), W(249, 154), W(250, 153), W(251, 155),
    W(252, 160), W(253, 170), W(254, 150), W(255, 169)
};

// The ldIB_PXW_INTL850 weights, written in the same way.
constexpr WeightEntry kIntl850Entries[] = {
    R(1, 64, 0), W(65, 74), W(66, 83), W(67, 86), W(68, 90), W(69, 97), W(70, 103), W(71, 105),
    W(72, 107), W(73, 113), W(74, 119), W(75, 121), W(76, 123), W(77, 125), W(78, 128), W(79, 137),
    W(80, 146), W(81, 148), W(82, 150), W(83, 152), W(84, 155), W(85, 162), W(86, 169), W(87, 171),
    W(88, 173), W(89, 177), R(90, 96, 90), W(97, 66), W(98, 82), W(99, 84), W(100, 88), W(101, 92),
    W(102, 102), W(103, 104), W(104, 106), W(105, 108), W(106, 118), W(107, 120), W(108, 122),
    W(109, 124), W(110, 126), W(111, 130), W(112, 145), W(113, 147), W(114, 149), W(115, 151),
    W(116, 154), W(117, 158), W(118, 168), W(119, 170), W(120, 172), W(121, 174), W(122, 179),
    R(123, 169, 64), W(170, 67), R(171, 185, 63), W(186, 131), R(187, 191, 62), W(192, 77),
    W(193, 76), W(194, 78), W(195, 65), W(196, 81), W(197, 79), W(198, 75), W(199, 87),
    W(200, 100), W(201, 99), W(202, 101), W(203, 98), W(204, 116), W(205, 115), W(206, 117),
    W(207, 114), W(208, 91), W(209, 129), W(210, 139), W(211, 138), W(212, 140), W(213, 141),
    W(214, 144), W(215, 254), W(216, 142), W(217, 164), W(218, 163), W(219, 165), W(220, 167),
    W(221, 178), W(222, 157), W(223, 153), W(224, 70), W(225, 69), W(226, 71), W(227, 73),
    W(228, 80), W(229, 72), W(230, 68), W(231, 85), W(232, 95), W(233, 94), W(234, 96), W(235, 93),
    W(236, 111), W(237, 110), W(238, 112), W(239, 109), W(240, 89), W(241, 127), W(242, 133),
    W(243, 132), W(244, 134), W(245, 135), W(246, 143), W(247, 255), W(248, 136), W(249, 160),
    W(250, 159), W(251, 161), W(252, 166), W(253, 176), W(254, 156), W(255, 175)
};

template <std::size_t N>
constexpr SortWeightTable buildTable(const WeightEntry (&entries)[N])
{
    // Value-initialised, so entry 0 and any code no entry names weigh 0; entries are applied in
    // order, so a later entry for the same code wins.
    SortWeightTable table{};
    for (const WeightEntry& e : entries)
        for (int code = e.first; code <= e.last; ++code)
            table[static_cast<std::size_t>(code)] = e.relative ? code + e.weight : e.weight;
    return table;
}

constexpr SortWeightTable identityTable()
{
    // Code 0 stays 0, as in the driver tables.
    SortWeightTable table{};
    for (int code = 1; code < 256; ++code)
        table[static_cast<std::size_t>(code)] = code;
    return table;
}

// Built at compile time; SortWeights hands out references to these, so no comparison builds a
// table.
constexpr SortWeightTable kNoneWeights = identityTable();
constexpr SortWeightTable kIntlWeights = buildTable(kIntlEntries);
constexpr SortWeightTable kIntl850Weights = buildTable(kIntl850Entries);

// Upper bounds of the 31 groups, the same for every driver.
constexpr int kGroupBounds[31] = {64,  74,  76,  78,  82,  86,  96,  98,  100, 102, 112,
                                  114, 116, 118, 120, 124, 136, 138, 140, 142, 144, 147,
                                  151, 159, 161, 163, 165, 167, 172, 174, 255};

// The characters of a text as the weight comparison sees them: the Windows-1252 code, or
// 256 + the code point for a character Windows-1252 cannot hold.
void weightCodes(std::string_view utf8, std::vector<std::uint32_t>& codes)
{
    // The caller's buffer is reused between calls, so it is emptied first.
    codes.clear();
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const auto byte = static_cast<unsigned char>(utf8[pos]);
        // ASCII bytes are the same in UTF-8 and Windows-1252 and are taken as they are.
        if (byte < 0x80) {
            codes.push_back(byte);
            ++pos;
            continue;
        }
        const std::size_t start = pos;
        const std::optional<char32_t> cp = base::nextCodePoint(utf8, pos);
        // A malformed sequence yields its lead byte as the code and the walk resumes at the next
        // byte.
        if (!cp) {
            codes.push_back(byte);
            ++pos;
            continue;
        }
        // one holds the bytes of this single character; a representable one converts to exactly
        // one Windows-1252 byte, any other becomes 256 + its code point and so weighs more than
        // every table entry.
        const std::string_view one = utf8.substr(start, pos - start);
        if (base::isWin1252Representable(one))
            codes.push_back(static_cast<unsigned char>(base::utf8ToWin1252(one).front()));
        else
            codes.push_back(256u + static_cast<std::uint32_t>(*cp));
    }
}

// Every folded letter (ß ä Ä ö Ö ü Ü) starts with this byte in UTF-8.
constexpr char kFoldLead = '\xC3';

// Reduces any comparison result to -1, 0 or 1, so negating it for a descending key cannot
// overflow.
int sign(int value) { return (value > 0) - (value < 0); }

// ---- Records ----

struct SortKey {
    int field;
    bool ascending;
};

// Every sort line is resolved to a field index up front, so an unknown name throws before the
// caller changes any state.
std::vector<SortKey> resolveKeys(const SortableRecords& records, const SortInfo& info)
{
    std::vector<SortKey> keys;
    keys.reserve(info.size());
    for (const SortField& f : info) {
        const std::optional<int> field = records.FindSortField(f.name);
        if (!field) throw DbUsageError("Sort field \"" + f.name + "\" not found");
        keys.push_back({*field, f.ascending});
    }
    return keys;
}

// Below 0 when record a stands before record b in the sort order.
int compareRecords(const SortableRecords& records, const std::vector<SortKey>& keys, int a, int b)
{
    // Keys are tried in sort-line order and the first field that differs decides, a descending key
    // reversing the sign; 0 means equal on every key.
    for (const SortKey& key : keys) {
        const int c = sign(records.CompareRecordValues(a, b, key.field));
        if (c != 0) return key.ascending ? c : -c;
    }
    return 0;
}

using base::Finally;

// Steps one record forward and does nothing on the last record; stepPrior likewise stops on the
// first.
void stepNext(SortableRecords& records)
{
    if (records.RecNo() < records.RecordCount()) records.SetRecNo(records.RecNo() + 1);
}

void stepPrior(SortableRecords& records)
{
    if (records.RecNo() > 1) records.SetRecNo(records.RecNo() - 1);
}

// Where the dataset's locate along the sort order (nearest match, from the first record, skipping
// the record at skipPos) stops for the sort key of record keyRec, with the Eof and Bof it leaves.
struct Reached {
    int pos;
    bool eof;
    bool bof;
};

// Example with keys 1, 3, 5, 7 at positions 1 to 4 and record 1 re-keyed to 6 (skipPos 1):
// position 1 is skipped, 3 and 5 say forward, 7 says backward, and the turn stops the walk at 4
// with neither flag set. With key 9 the walk reaches 4, next() only sets eof, and the forward
// result at eof stops it there with eof set.
Reached locateAlongSortOrder(const SortableRecords& records, const std::vector<SortKey>& keys, int keyRec,
                             int skipPos)
{
    enum class Dir { None, Forward, Backward };
    const int count = records.RecordCount();
    int pos = 1;
    bool bof = true;
    bool eof = false;
    // At the ends next and prior leave pos unchanged and set eof or bof instead; each clears the
    // other flag.
    const auto next = [&] {
        if (pos >= count)
            eof = true;
        else
            ++pos;
        bof = false;
    };
    const auto prior = [&] {
        if (pos <= 1)
            bof = true;
        else
            --pos;
        eof = false;
    };

    bool firstPass = true;
    int prevPos = -1;
    Dir prevDir = Dir::None;
    for (;;) {
        // The skipped record is the one being placed; stepping past it keeps it from being
        // compared with itself and clears bof.
        if (pos == skipPos) next();
        const int c = compareRecords(records, keys, keyRec, pos);
        const Dir dir = c == 0 ? Dir::None : c < 0 ? Dir::Backward : Dir::Forward;
        // The walk stops when it would step beyond either end, when the direction turns after the
        // first comparison, when the last step left pos unchanged, or when record 1 is skipped and
        // record 2 already sorts after the key.
        if ((skipPos == 1 && pos == 2 && dir == Dir::Backward) || (dir == Dir::Backward && bof) ||
            (dir == Dir::Forward && eof) || (!firstPass && dir != prevDir) || pos == prevPos)
            break;
        prevDir = dir;
        prevPos = pos;
        firstPass = false;
        // An equal key stops at that record, but only after prevDir and prevPos are recorded.
        if (c == 0) break;
        if (dir == Dir::Forward)
            next();
        else
            prior();
    }
    // The locate's final step forward (after a turn from backward to forward) cannot happen here:
    // walking from the first record, a backward record either stops the walk at once or ends it.
    return {pos, eof, bof};
}

}  // namespace

// ---- String order ----

const SortWeightTable& SortWeights(TLanguageDriver driver)
{
    // ldNone, and any value the switch does not name, fall back to the identity table, where the
    // weight is the code.
    switch (driver) {
    case TLanguageDriver::ldIB_PXW_INTL: return kIntlWeights;
    case TLanguageDriver::ldIB_PXW_INTL850: return kIntl850Weights;
    case TLanguageDriver::ldNone: break;
    }
    return kNoneWeights;
}

int SortWeightGroup(int weight)
{
    // The first bound not below the weight names the group: 64 is group 1, 65 is at most 74 and so
    // group 2; 255 is group 31, and anything above reaches the fallback 31.
    for (int k = 0; k < 31; ++k)
        if (weight <= kGroupBounds[k]) return k + 1;
    return 31;
}

std::string FoldGermanLetters(std::string_view utf8)
{
    static constexpr std::pair<std::string_view, std::string_view> kFolds[] = {
        {"ß", "ss"}, {"ä", "ae"}, {"Ä", "Ae"}, {"ö", "oe"}, {"Ö", "Oe"}, {"ü", "ue"}, {"Ü", "Ue"}};
    std::string text(utf8);
    // Each pair is replaced everywhere before the next pair is looked for; pos moves past the
    // inserted text, so a replacement is never scanned again.
    for (const auto& [from, to] : kFolds) {
        std::size_t pos = 0;
        while ((pos = text.find(from, pos)) != std::string::npos) {
            text.replace(pos, from.size(), to);
            pos += to.size();
        }
    }
    return text;
}

int CompareStringsWeighted(std::string_view a, std::string_view b, TLanguageDriver driver)
{
    // Sorting calls this for every pair it compares: reuse the buffers, fold only where needed.
    thread_local std::vector<std::uint32_t> ca;
    thread_local std::vector<std::uint32_t> cb;
    const bool fold = driver != TLanguageDriver::ldNone;
    // A string without kFoldLead cannot change when folded, so it skips the copy that
    // FoldGermanLetters makes.
    if (fold && a.find(kFoldLead) != std::string_view::npos)
        weightCodes(FoldGermanLetters(a), ca);
    else
        weightCodes(a, ca);
    if (fold && b.find(kFoldLead) != std::string_view::npos)
        weightCodes(FoldGermanLetters(b), cb);
    else
        weightCodes(b, cb);
    const SortWeightTable& table = SortWeights(driver);
    // Codes of 256 and more bypass the table and weigh their own value.
    const auto weight = [&](std::uint32_t code) { return code < 256 ? table[code] : static_cast<int>(code); };

    int result = 0;
    int prev = 0;
    bool sameGroup = false;
    bool signs = false;  // the last differing pair involved digits, punctuation or signs
    const std::size_t common = std::min(ca.size(), cb.size());
    // With ldIB_PXW_INTL, "a" (weight 65) against "A" (weight 70): both are in group 2, so the
    // result is -1 and, the lengths being equal, "a" sorts first. "ab" against "A" gives the same
    // -1 at the first character, but since that difference was within one group the longer string
    // sorts after: 1.
    for (std::size_t i = 0; i < common; ++i) {
        if (ca[i] == cb[i]) continue;
        const int wa = weight(ca[i]);
        const int wb = weight(cb[i]);
        result = wa < wb ? -1 : 1;
        const int ga = SortWeightGroup(wa);
        const int gb = SortWeightGroup(wb);
        // A digit, punctuation or sign difference decides at once, and signs also keeps the length
        // from overriding it below.
        if (ga == 1 || ga == 31 || gb == 1 || gb == 31) {
            signs = true;
            break;
        }
        sameGroup = ga == gb;
        // Different groups decide at once by weight: under ldIB_PXW_INTL "a" weighs 65 (group 2)
        // and "b" 77 (group 4).
        if (!sameGroup) break;
        if (prev != 0) result = prev;  // the first difference within a letter group stands
        prev = result;
    }
    // 1 when a has more characters, -1 when it has fewer.
    const int byLength = (ca.size() > cb.size()) - (ca.size() < cb.size());
    if (result == 0) return byLength;
    // Length decides over a found difference only when that last difference lay within one letter
    // group.
    if (sameGroup && !signs && byLength != 0) return byLength;
    return result;
}

// ---- Sort lines ----

std::optional<SortField> ParseSortLine(std::string_view line)
{
    // At most two words are collected, so anything after a second separator is ignored. Example:
    // "name;asc" gives NAME ascending, "name desc" is one word and gives a descending field "NAME
    // DESC", and ";;" gives nullopt.
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while (pos < line.size() && words.size() < 2) {
        const std::size_t start = line.find_first_not_of(",;:", pos);
        if (start == std::string_view::npos) break;
        const std::size_t end = line.find_first_of(",;:", start);
        words.push_back(line.substr(start, end == std::string_view::npos ? line.npos : end - start));
        pos = end == std::string_view::npos ? line.size() : end;
    }
    if (words.empty()) return std::nullopt;
    SortField field;
    field.name = base::AnsiUpperCase(base::Trim(words[0]));
    // A line with only a name gives a descending field.
    field.ascending = words.size() > 1 && base::AnsiUpperCase(base::Trim(words[1])) == "ASC";
    return field;
}

SortInfo ParseSortFields(const std::vector<std::string>& lines)
{
    // Lines keep their order, which is the key priority compareRecords follows.
    SortInfo info;
    for (const std::string& line : lines)
        if (std::optional<SortField> field = ParseSortLine(line)) info.push_back(std::move(*field));
    return info;
}

// ---- Value comparison ----

int CompareValues(const FieldValue& a, const FieldValue& b, TLanguageDriver driver)
{
    // Only two strings take the weighted order; a string against another kind, and everything
    // under ldNone, go to the two-argument CompareValues.
    if (driver != TLanguageDriver::ldNone) {
        const auto* textA = std::get_if<std::string>(&a);
        const auto* textB = std::get_if<std::string>(&b);
        if (textA && textB) return CompareStringsWeighted(*textA, *textB, driver);
    }
    return CompareValues(a, b);
}

int CompareFieldValues(const Field& a, const Field& b, TLanguageDriver driver)
{
    return CompareValues(FieldValueOf(a), FieldValueOf(b), driver);
}

// ---- Algorithms ----

void SortBySortFields(SortableRecords& records)
{
    // The Sorting check keeps a sort from starting inside another one.
    if (!records.Active() || !records.AllowSortProcedure() || records.Sorting()) return;
    if (!records.Sorted() || records.SortFields().empty()) {
        records.CloseOpen();
        return;
    }

    // Parsing and resolving come before any switch is turned off, so a bad field name throws with
    // the dataset untouched.
    SortInfo info = ParseSortFields(records.SortFields());
    const std::vector<SortKey> keys = resolveKeys(records, info);
    records.SetSortInformation(std::move(info));

    // Controls are disabled only if they were not already, and the Finally re-enables only what
    // was disabled here, on return and on throw alike.
    records.DisableScrollEvents();
    const bool disabledHere = !records.ControlsDisabled();
    if (disabledHere) records.DisableControls();
    const Finally enable([&] {
        if (disabledHere) records.EnableControls();
        records.EnableScrollEvents();
    });

    // Reordering covers only the buffered records; the rest are fetched first unless AllFetched or
    // poFetchAll holds.
    if (!records.AllFetched() && !records.FetchAllOption()) records.FetchAll();

    records.SetSorting(true);
    const Finally sorted([&] { records.SetSorting(false); });
    const int count = records.RecordCount();
    const int current = records.RecNo();
    std::vector<int> order(static_cast<std::size_t>(count));
    std::iota(order.begin(), order.end(), 1);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return compareRecords(records, keys, a, b) < 0; });
    records.ReorderRecords(order);
    // The current record's new position is its index in order plus one: current 3 of 3 whose key
    // sorts first gives order {3, 1, 2}, so RecNo becomes 1. RecNo 0, no record, skips the search.
    if (current > 0) {
        const auto at = std::find(order.begin(), order.end(), current);
        records.SetRecNo(static_cast<int>(at - order.begin()) + 1);
    }
}

void SortAfterOpen(SortableRecords& records)
{
    const bool disabledHere = !records.ControlsDisabled();
    if (disabledHere) records.DisableControls();
    const Finally enable([&] {
        if (disabledHere) records.EnableControls();
    });
    // The in-progress flag is cleared first because SortBySortFields returns at once while it is
    // set.
    if (records.Sorted() && !records.SortFields().empty() && records.EnableSorting()) {
        records.SetSorting(false);
        // No message pump before sorting: a live-update message handled here would reach a
        // dataset that is not sorted yet.
        SortBySortFields(records);
        // After the sort the first record is current, whichever one was before.
        if (records.RecordCount() > 0) records.SetRecNo(1);
    }
}

void SortedChanged(SortableRecords& records, bool oldSorted)
{
    // Only the change from unsorted to sorted sorts; turning Sorted off leaves the records in
    // their order.
    if (!oldSorted && records.Sorted() && !records.SortFields().empty()) SortBySortFields(records);
}

void SortFieldsChanged(SortableRecords& records)
{
    if (records.Sorted() && !records.SortFields().empty()) SortBySortFields(records);
}

void ResortCurrentRecord(SortableRecords& records, bool reenableControls, bool force)
{
    if (!records.Active()) return;
    const bool applies =
        !records.SortFields().empty() && (force || (records.Sorted() && records.KeepSortingOption()));
    // Dropping the sort information makes the next re-sort parse the sort lines again.
    if (!applies) {
        records.SetSortInformation(std::nullopt);
        return;
    }

    // Each switch's previous value is saved for the Finally; controls are re-enabled when disabled
    // here or when reenableControls asks.
    const bool allowScroll = records.AllowScrollEvents();
    records.SetAllowScrollEvents(false);
    const bool dataEvents = records.DataEventsEnabled();
    records.SetDataEventsEnabled(false);
    const bool disabledHere = !records.ControlsDisabled();
    if (disabledHere) records.DisableControls();
    const Finally restore([&] {
        records.SetDataEventsEnabled(dataEvents);
        if (!records.ApplyingRemote()) records.SetSortFieldChanged(false);
        // What it was before, not simply True: a caller's False must survive the re-sort.
        records.SetAllowScrollEvents(allowScroll);
        if (disabledHere || reenableControls) records.EnableControls();
    });

    const int oldPos = records.RecNo();
    // Without a current record there is nothing to place; this early return, like the one below,
    // still runs the restore.
    if (oldPos < 1) return;
    if (!records.SortInformation()) records.SetSortInformation(ParseSortFields(records.SortFields()));
    const std::vector<SortKey> keys = resolveKeys(records, *records.SortInformation());
    if (keys.empty()) return;

    // The current record is both the key and the skipped record, since it still stands at its old
    // place.
    const Reached reached = locateAlongSortOrder(records, keys, oldPos, oldPos);
    const int newPos = reached.pos;
    records.SetRecNo(newPos);
    int refPos = oldPos;
    if (newPos > oldPos) {
        // At eof the record belongs after the last one: it moves to newPos, MoveRecord's
        // correction pulls RecNo one toward oldPos, and stepNext returns to the moved record.
        if (reached.eof) {
            MoveRecord(records, oldPos, newPos, refPos);
            stepNext(records);
        } else if (newPos - 1 == oldPos) {
            stepPrior(records);  // the record already stands in place
        } else {
            // The record moves to newPos - 1, just before the record that stopped the walk, since
            // taking it out of an earlier place shifts the records between down by one: record 1
            // re-keyed to 6 among keys 1, 3, 5, 7 stops at 4 and moves to 3, between 5 and 7.
            MoveRecord(records, oldPos, newPos - 1, refPos);
        }
    } else if (newPos < oldPos) {
        // Keys 1, 3, 5, 7 with record 4 re-keyed to 4: the walk stops at 3, so entry 4 moves to 3;
        // RecNo 3 is kept, MoveRecord raises it to 4 because refPos 4 lies above it, and stepPrior
        // brings it back to 3, the moved record.
        if (reached.bof || newPos + 1 == oldPos) {
            MoveRecord(records, oldPos, newPos, refPos);
            stepPrior(records);
        } else if (newPos == records.RecordCount() - 1) {
            stepNext(records);
        } else {
            MoveRecord(records, oldPos, newPos, refPos);
            stepPrior(records);
        }
    }
}

void MoveRecord(SortableRecords& records, int fromPos, int toPos, int& refPos)
{
    // Targets are clamped: below 1 to 1, beyond the buffered records (after FetchAll) to the last.
    if (toPos < 1) toPos = 1;
    if (records.RecordCount() < toPos) {
        records.FetchAll();
        if (records.RecordCount() < toPos) toPos = records.RecordCount();
    }
    if (fromPos < 1 || fromPos > records.RecordCount())
        throw DbUsageError("Record " + std::to_string(fromPos) + " cannot be moved: the dataset holds " +
                           std::to_string(records.RecordCount()) + " records");

    // MoveEntry keeps the number in RecNo, which may now name another record; Resync re-reads the
    // buffers around that number.
    records.MoveEntry(fromPos, toPos);
    const int current = records.RecNo();
    records.Resync();
    const int resynced = records.RecNo();
    if (refPos == -1) return;
    // The number moves one step toward refPos when it lies on refPos's side: refPos 4 and current
    // 3 with resynced 3 gives 4. The result is then clamped to the records.
    int corrected = resynced;
    if (refPos <= current && resynced >= refPos)
        corrected = resynced - 1;
    else if (refPos > current && resynced <= refPos)
        corrected = resynced + 1;
    corrected = std::clamp(corrected, 1, records.RecordCount());
    if (corrected != resynced) records.SetRecNo(corrected);
}

}  // namespace tolva::db
