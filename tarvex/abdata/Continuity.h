#pragma once
// Continuity between two deliveries of one kind: deliveries fall on the 1st and the 15th of each
// month, so the difference of the dates read as eight-digit numbers is fixed.
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/DateTime.h"

namespace tolva::abdata {

// date: header field 03 of the new file; newestRecorded: the newest VALID_DATE of the kind not after
// date (nullopt when none is recorded). True when nothing is recorded, the same date is recorded, or
// the newest recorded one is exactly the delivery before. Otherwise false, and missingDate is the
// delivery that should have come before; a date on a day other than the 1st or 15th gives no such
// delivery and raises base::ConvertError, as does a date text that is not a number.
bool CheckContinuity(std::string_view date, const std::optional<std::string>& newestRecorded,
                     base::DateTime& missingDate);

// 8886 for a 1 January, 14 for a 15th, 86 for any other day.
int ContinuityStep(std::string_view date);

}  // namespace tolva::abdata
