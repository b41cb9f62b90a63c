#pragma once
// Restricting a select statement: a condition joined to its main WHERE clause.
#include <string>
#include <string_view>

namespace tolva::db {

// The select text with condition added to the WHERE clause of its outermost select (the first one
// of a UNION): "WHERE (<existing>) AND (<condition>)", or a new WHERE clause in front of GROUP BY,
// HAVING, PLAN, ORDER BY, ROWS, UNION, FOR UPDATE or WITH LOCK. Strings, quoted identifiers,
// comments and parenthesised parts (sub-selects, a leading WITH) are skipped while looking. The
// condition is pasted as it is: give values as parameters, never as text.
std::string AddToMainWhere(std::string_view select, std::string_view condition);

// The name by which the outermost select's FROM clause lets a statement refer to table: its alias
// when it has one ("FROM T A", "FROM T AS A"), else the table's name. Compared ignoring ASCII case.
std::string TableQualifier(std::string_view select, std::string_view table);

}  // namespace tolva::db
