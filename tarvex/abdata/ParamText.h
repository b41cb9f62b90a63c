#pragma once
// A bound value as the writers show it beside their statements (ShowMemo, error messages): NULL as
// "NULL", texts as they are, dates "YYYY-MM-DD", decimals in the program's number format.
#include <string>

#include "platform/db/Query.h"

namespace tolva::abdata {

std::string ParamText(const db::ParamValue& value);

}  // namespace tolva::abdata
