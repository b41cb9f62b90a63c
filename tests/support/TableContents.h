#pragma once
// A database read back table by table, to compare what two runs left behind: every chosen table
// (and view) with its rows as texts, key columns first, sorted, and the first difference between
// two such readings named by table and row. Columns that carry a run's time or a generated id are
// left out by name, as they differ between equal runs.
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tolva::test {

// Rows of one statement as texts, columns joined by "|", NULL as "<null>".
using RowReader = std::function<std::vector<std::string>(const std::string& sql)>;

struct TableContent {
    std::string columns;            // "A|B|C", the order of the row texts
    std::vector<std::string> rows;  // sorted, duplicates kept
    bool operator==(const TableContent&) const = default;
};

using DatabaseContents = std::map<std::string, TableContent>;

struct ContentsSelection {
    std::vector<std::string> prefixes;        // tables and views whose name starts so
    std::vector<std::string> tables;          // and these by name
    std::vector<std::string> leftOutColumns;  // in every table
};

namespace detail {
inline std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}
inline std::vector<std::string> fields(const std::string& text)
{
    std::vector<std::string> out;
    for (std::size_t at = 0;;) {
        const std::size_t bar = text.find('|', at);
        out.push_back(text.substr(at, bar == std::string::npos ? bar : bar - at));
        if (bar == std::string::npos)
            return out;
        at = bar + 1;
    }
}

// " (column X)" for the first column two rows differ in, when a value holds no "|" to tell.
inline std::string firstColumnApart(const std::string& columns, const std::string& a, const std::string& b)
{
    const auto names = fields(columns), left = fields(a), right = fields(b);
    if (left.size() != names.size() || right.size() != names.size())
        return {};
    for (std::size_t i = 0; i < names.size(); ++i)
        if (left[i] != right[i])
            return " (column " + names[i] + ")";
    return {};
}
}  // namespace detail

inline DatabaseContents readContents(const RowReader& rows, const ContentsSelection& selection)
{
    std::string where;
    for (const std::string& prefix : selection.prefixes)
        where += (where.empty() ? "" : " OR ") + ("RDB$RELATION_NAME STARTING WITH " + detail::quoted(prefix));
    for (const std::string& table : selection.tables)
        where += (where.empty() ? "" : " OR ") + ("RDB$RELATION_NAME = " + detail::quoted(table));
    DatabaseContents contents;
    if (where.empty())
        return contents;
    for (const std::string& table : rows("SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE "
                                         "RDB$SYSTEM_FLAG = 0 AND (" + where + ") ORDER BY 1")) {
        // Key columns first, so that the sorted rows follow the key.
        std::vector<std::string> columns = rows(
            "SELECT TRIM(S.RDB$FIELD_NAME) FROM RDB$RELATION_CONSTRAINTS C JOIN RDB$INDEX_SEGMENTS S ON "
            "S.RDB$INDEX_NAME = C.RDB$INDEX_NAME WHERE C.RDB$RELATION_NAME = " + detail::quoted(table) +
            " AND C.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY' ORDER BY S.RDB$FIELD_POSITION");
        for (const std::string& column : rows("SELECT TRIM(RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS WHERE "
                                              "RDB$RELATION_NAME = " + detail::quoted(table) +
                                              " ORDER BY RDB$FIELD_POSITION"))
            if (std::find(columns.begin(), columns.end(), column) == columns.end())
                columns.push_back(column);
        std::erase_if(columns, [&](const std::string& column) {
            const auto& out = selection.leftOutColumns;
            return std::find(out.begin(), out.end(), column) != out.end();
        });
        TableContent& content = contents[table];
        std::string list;
        for (const std::string& column : columns) {
            list += (list.empty() ? "" : ", ") + ("\"" + column + "\"");
            content.columns += (content.columns.empty() ? "" : "|") + column;
        }
        if (list.empty())
            continue;
        content.rows = rows("SELECT " + list + " FROM \"" + table + "\"");
        std::sort(content.rows.begin(), content.rows.end());
    }
    return contents;
}

// Empty when equal; otherwise the first table that differs (in name order) and its first differing
// row in key order, as "expected" (the reference) and "got".
inline std::string firstDifference(const DatabaseContents& expected, const DatabaseContents& got)
{
    auto e = expected.begin();
    auto g = got.begin();
    while (e != expected.end() || g != got.end()) {
        if (g == got.end() || (e != expected.end() && e->first < g->first))
            return e->first + ": missing (expected " + std::to_string(e->second.rows.size()) + " rows)";
        if (e == expected.end() || g->first < e->first)
            return g->first + ": not expected (" + std::to_string(g->second.rows.size()) + " rows)";
        const TableContent& want = e->second;
        const TableContent& have = g->second;
        const std::string name = e->first;
        if (want.columns != have.columns)
            return name + ": columns " + have.columns + ", expected " + want.columns;
        const auto [w, h] = std::mismatch(want.rows.begin(), want.rows.end(), have.rows.begin(), have.rows.end());
        if (w != want.rows.end() || h != have.rows.end())
            return name + " (" + want.columns + "; " + std::to_string(have.rows.size()) + " rows, expected " +
                   std::to_string(want.rows.size()) + "): first differing row " +
                   std::to_string(w - want.rows.begin() + 1) +
                   (w != want.rows.end() && h != have.rows.end() ? detail::firstColumnApart(want.columns, *w, *h)
                                                                  : std::string()) +
                   ": expected " +
                   (w == want.rows.end() ? std::string("no more rows") : *w) + ", got " +
                   (h == have.rows.end() ? std::string("no more rows") : *h);
        ++e;
        ++g;
    }
    return {};
}

}  // namespace tolva::test
