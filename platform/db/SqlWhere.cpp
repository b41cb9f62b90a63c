/*
 * Edits and inspects select statements at their outermost level. topLevelTokens keeps only words,
 * quoted names and commas outside parentheses, literals and comments, so subqueries and function
 * arguments never match. AddToMainWhere joins a condition to the main WHERE clause, which ends at
 * the first clause keyword. TableQualifier finds the alias a table has in the main FROM list. Both
 * start from the first top-level FROM, which mainFrom returns.
 */
#include "platform/db/SqlWhere.h"

#include "platform/db/SqlParams.h"

#include <algorithm>
#include <vector>

namespace tolva::db {
namespace {

struct Token {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string word;  // upper-cased for plain words, the whole text for quoted names
    // Quoted names and commas are not plain; keyword tests check this flag so that a quoted
    // "WHERE" never counts as the keyword.
    bool plain = false;
};

bool isWordChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// The top-level tokens: words and quoted names outside parentheses, strings and comments.
std::vector<Token> topLevelTokens(std::string_view sql)
{
    std::vector<Token> tokens;
    const std::size_t n = sql.size();
    int depth = 0;
    std::size_t i = 0;
    while (i < n) {
        const char c = sql[i];
        if (c == '\'' || c == '"') {
            const std::size_t end = quotedEnd(sql, i);
            // Only double-quoted names become tokens; string literals are skipped whole, since
            // their text may hold keywords.
            if (c == '"' && depth == 0)
                tokens.push_back({i, end, std::string(sql.substr(i, end - i)), false});
            i = end;
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            while (i < n && sql[i] != '\n')
                ++i;
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            const std::size_t close = sql.find("*/", i + 2);
            i = close == std::string_view::npos ? n : close + 2;
        } else if (c == '(') {
            ++depth;
            ++i;
        } else if (c == ')') {
            // An unmatched ")" leaves depth at zero, so the words after it still count as top
            // level.
            if (depth > 0)
                --depth;
            ++i;
        } else if (isWordChar(c)) {
            std::size_t j = i;
            while (j < n && isWordChar(sql[j]))
                ++j;
            // A word inside parentheses is consumed whole but not recorded, so the FROM of
            // EXTRACT(YEAR FROM D) or of a subquery is never the main one.
            if (depth == 0) {
                std::string word(sql.substr(i, j - i));
                for (char& ch : word)
                    if (ch >= 'a' && ch <= 'z')
                        ch = static_cast<char>(ch - 32);
                tokens.push_back({i, j, std::move(word), true});
            }
            i = j;
        } else {
            // Top-level commas let TableQualifier tell a table followed by the next list item from
            // a table followed by an alias.
            if (depth == 0 && c == ',')
                tokens.push_back({i, i + 1, ",", false});
            ++i;
        }
    }
    return tokens;
}

bool endsWhere(const std::vector<Token>& t, std::size_t k)
{
    if (!t[k].plain)
        return false;
    const std::string& w = t[k].word;
    // A two-word keyword counts only together with its second word, so FOR without UPDATE does not
    // end the clause.
    auto next = [&](const char* word) { return k + 1 < t.size() && t[k + 1].plain && t[k + 1].word == word; };
    return (w == "GROUP" && next("BY")) || w == "HAVING" || w == "PLAN" || (w == "ORDER" && next("BY")) ||
           w == "ROWS" || w == "UNION" || (w == "FOR" && next("UPDATE")) || (w == "WITH" && next("LOCK")) ||
           w == "WINDOW" || w == "OFFSET" || w == "FETCH";
}

// Index of the top-level FROM of the outermost select, or tokens.size().
std::size_t mainFrom(const std::vector<Token>& t)
{
    // Without any FROM this returns t.size(); callers then scan nothing.
    for (std::size_t k = 0; k < t.size(); ++k)
        if (t[k].plain && t[k].word == "FROM")
            return k;
    return t.size();
}

// The text without trailing blanks; a line comment at its end keeps its line break.
std::string trimmedEnd(std::string_view text)
{
    std::string out(text);
    while (!out.empty() && (out.back() == ' ' || out.back() == '\n' || out.back() == '\r' || out.back() == '\t'))
        out.pop_back();
    // If the last line holds "--", a line comment may run to the end, and appended text would land
    // inside it; the added line break ends the comment first.
    const std::size_t lineStart = out.find_last_of('\n');
    if (out.find("--", lineStart == std::string::npos ? 0 : lineStart) != std::string::npos)
        out += '\n';
    return out;
}

}  // namespace

std::string AddToMainWhere(std::string_view select, std::string_view condition)
{
    const std::vector<Token> t = topLevelTokens(select);
    std::size_t k = mainFrom(t);
    std::size_t where = t.size();
    // The scan starts at FROM and takes only the first WHERE. The first clause keyword ends the
    // region, whether or not a WHERE was found.
    for (; k < t.size(); ++k) {
        if (t[k].plain && t[k].word == "WHERE" && where == t.size()) {
            where = k;
            continue;
        }
        if (endsWhere(t, k))
            break;
    }
    const std::size_t clauseEnd = k < t.size() ? t[k].begin : select.size();
    std::string out;
    if (where == t.size()) {
        // With no WHERE: "SELECT * FROM T ORDER BY A" and "X = 1" give "SELECT * FROM T WHERE (X =
        // 1) ORDER BY A".
        out = trimmedEnd(select.substr(0, clauseEnd)) + " WHERE (" + std::string(condition) + ")";
        if (clauseEnd < select.size())
            out += " " + std::string(select.substr(clauseEnd));
        return out;
    }
    std::string existing = trimmedEnd(select.substr(t[where].end, clauseEnd - t[where].end));
    // Leading blanks of the existing condition are dropped; a condition of blanks only becomes
    // empty.
    existing.erase(0, std::min(existing.find_first_not_of(" \t\r\n"), existing.size()));
    // The existing condition is wrapped in parentheses so that its OR keeps its meaning: "WHERE A
    // = 1 OR B = 2" with "C = 3" becomes "WHERE (A = 1 OR B = 2) AND (C = 3)".
    out = std::string(select.substr(0, t[where].end)) + " (" + existing + ") AND (" + std::string(condition) + ")";
    if (clauseEnd < select.size())
        out += " " + std::string(select.substr(clauseEnd));
    return out;
}

std::string TableQualifier(std::string_view select, std::string_view table)
{
    const std::vector<Token> t = topLevelTokens(select);
    static const char* const notAlias[] = {"WHERE", "JOIN", "INNER", "LEFT", "RIGHT", "FULL", "OUTER", "CROSS",
                                           "NATURAL", "ON", "GROUP", "ORDER", "HAVING", "PLAN", "ROWS", "UNION",
                                           "FOR", "WITH", "USING"};
    // Only the FROM list up to the top-level WHERE is searched, and only the first token that
    // names the table; after it the loop ends.
    for (std::size_t k = mainFrom(t) + 1; k < t.size(); ++k) {
        if (t[k].plain && t[k].word == "WHERE")
            break;
        // A plain word matches case-insensitively; a quoted name must match exactly, quotes
        // included.
        const bool named = t[k].plain ? sameName(t[k].word, table) : t[k].word == "\"" + std::string(table) + "\"";
        if (!named)
            continue;
        std::size_t a = k + 1;
        if (a < t.size() && t[a].plain && t[a].word == "AS")
            ++a;
        // The next token is an alias unless the tokens end, it is a comma or it is a keyword that
        // can follow a table. It is returned as written: "FROM ORDERS o JOIN" gives "o", "FROM
        // ORDERS JOIN" gives the table.
        if (a < t.size() && t[a].word != ",") {
            bool keyword = false;
            for (const char* w : notAlias)
                keyword = keyword || (t[a].plain && t[a].word == w);
            if (!keyword)
                return std::string(select.substr(t[a].begin, t[a].end - t[a].begin));
        }
        break;
    }
    // Without a FROM, a match or an alias, the table name as passed is the qualifier.
    return std::string(table);
}

}  // namespace tolva::db
