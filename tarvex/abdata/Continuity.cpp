/*
 * Checks whether a new delivery directly follows the newest recorded one of its kind. It subtracts
 * the two dates read as eight-digit numbers and compares the difference with the fixed step to the
 * delivery before. When the check fails, the expected predecessor's date is parsed into
 * missingDate.
 */
#include "tarvex/abdata/Continuity.h"

#include "platform/base/FormatSettings.h"
#include "tarvex/abdata/FileDate.h"

namespace tolva::abdata {

int ContinuityStep(std::string_view date) {
    if (date.size() >= 8 && date.substr(4, 4) == "0101") return 8886;  // 1 January follows 15 December
    if (date.size() >= 8 && date.substr(6, 2) == "15") return 14;      // the 15th follows the 1st
    return 86;                                                           // the 1st follows the 15th before
}

bool CheckContinuity(std::string_view date, const std::optional<std::string>& newestRecorded,
                     base::DateTime& missingDate) {
    if (!newestRecorded) return true;
    const int current = base::StrToInt(date);
    const int difference = current - base::StrToInt(*newestRecorded);
    const int step = ContinuityStep(date);
    if (difference == 0 || difference == step) return true;
    // The predecessor is the date minus its step. For example, new 20240201 against recorded
    // 20240101 gives a difference of 100, not 86, so missingDate becomes 20240115. Parsing raises
    // an error when the result is no date.
    ParseFileDate(base::IntToStr(current - step), missingDate, true);
    return false;
}

}  // namespace tolva::abdata
