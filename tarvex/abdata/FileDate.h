#pragma once
// The "yyyymmdd" date of data-file headers, version rows and record fields.
#include <string_view>

#include "platform/base/DateTime.h"

namespace tolva::abdata {

// Reads day from characters 7-8, month from 5-6 and year from 1-4; characters after the 8th are not
// looked at. Each part must be complete and all digits, and together a real calendar day.
// On failure: false, or base::ConvertError ("'dd.mm.yyyy' is not a valid date") when raiseOnError.
bool ParseFileDate(std::string_view text, base::DateTime& date, bool raiseOnError);

// Packages change their field rules for files dated from this day on (01.09.2010).
base::DateTime PackageCutOverDate();

}  // namespace tolva::abdata
