#pragma once
// Named parameters in SQL text. ":NAME" and "?NAME" outside string literals, quoted identifiers
// and comments become positional "?"; a bare "?" stays a positional parameter without a name.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::db {

struct ParsedSql {
    std::string sql;                 // text with every parameter as "?"
    std::vector<std::string> names;  // one per "?", in order; "" for a bare "?"
};

// Names are ASCII letters, digits, "_" and "$", starting with a letter or "_"; a double-quoted name
// (":\"Name\"") keeps its case and characters. A ":" or "?" followed by anything else is left as it is.
ParsedSql parseParams(std::string_view sql);

// One past the closing quote of the string literal or quoted identifier that opens at `start` (a
// doubled quote stays inside); sql.size() when it is not closed.
std::size_t quotedEnd(std::string_view sql, std::size_t start) noexcept;

// ASCII case-insensitive comparison, as parameter and field names are looked up.
bool sameName(std::string_view a, std::string_view b) noexcept;

}  // namespace tolva::db
