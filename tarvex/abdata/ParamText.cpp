/*
 * Turns a db::ParamValue into display text by visiting its alternative. NULL and booleans get
 * fixed words, strings pass through, doubles go through base::FloatToStr, dates are zero-padded,
 * and times and timestamps become a fixed placeholder.
 */
#include "tarvex/abdata/ParamText.h"

#include <cstdio>
#include <type_traits>

#include "platform/base/FormatSettings.h"

namespace tolva::abdata {

std::string ParamText(const db::ParamValue& v)
{
    return std::visit(
        [](auto&& x) -> std::string {
            using T = std::decay_t<decltype(x)>;
            // Any alternative not named here falls through to std::to_string, so it has to be
            // numeric.
            if constexpr (std::is_same_v<T, std::monostate>)
                return "NULL";
            else if constexpr (std::is_same_v<T, std::string>)
                return x;
            else if constexpr (std::is_same_v<T, bool>)
                return x ? "True" : "False";
            else if constexpr (std::is_same_v<T, double>)
                return base::FloatToStr(x);
            else if constexpr (std::is_same_v<T, db::Date>) {
                char buf[16];
                // Zero-padded fields: year 2024, month 3, day 7 give "2024-03-07".
                std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", x.year, x.month, x.day);
                return buf;
            } else if constexpr (std::is_same_v<T, db::Time> || std::is_same_v<T, db::Timestamp>)
                return "<time>";
            else
                return std::to_string(x);
        },
        v);
}

}  // namespace tolva::abdata
