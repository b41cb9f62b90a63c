/*
 * Turns named parameters into positional "?" marks in one left-to-right pass. String literals,
 * quoted identifiers, q-quoted literals and comments are copied through unchanged, so a ":" or "?"
 * inside them is never taken for a parameter. Each "?" written adds exactly one entry to names, so
 * the list's order is the statement's parameter order.
 */
#include "platform/db/SqlParams.h"

namespace tolva::db {
namespace {

bool isNameStart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool isNameChar(char c)
{
    // "$" may follow a name's first character but not begin it, so ":$X" is left as text.
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '$';
}

char closingQuote(char open)
{
    // A bracket closes with its partner and any other delimiter closes with itself: q'!it's!' ends
    // at "!'".
    switch (open) {
    case '(': return ')';
    case '[': return ']';
    case '{': return '}';
    case '<': return '>';
    default: return open;
    }
}

}  // namespace

bool sameName(std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        // Only ASCII a-z are folded, by subtracting 32; any other byte must match exactly.
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

std::size_t quotedEnd(std::string_view sql, std::size_t start) noexcept
{
    const std::size_t n = sql.size();
    const char quote = sql[start];
    std::size_t j = start + 1;
    while (j < n) {
        if (sql[j] == quote) {
            // A doubled quote is an escaped quote: in 'it''s' both are skipped, and the scan
            // closes at the final quote, returning one past it.
            if (j + 1 < n && sql[j + 1] == quote) {
                j += 2;
                continue;
            }
            return j + 1;
        }
        ++j;
    }
    // An unclosed literal or name runs to the end of the text.
    return n;
}

ParsedSql parseParams(std::string_view sql)
{
    ParsedSql out;
    out.sql.reserve(sql.size());
    const std::size_t n = sql.size();
    std::size_t i = 0;
    auto copyUntil = [&](std::size_t end) {
        out.sql.append(sql.substr(i, end - i));
        i = end;
    };
    while (i < n) {
        const char c = sql[i];
        if (c == '\'' || c == '"') {
            copyUntil(quotedEnd(sql, i));
        } else if ((c == 'q' || c == 'Q') && i + 2 < n && sql[i + 1] == '\'' &&
                   (i == 0 || !isNameChar(sql[i - 1]))) {
            // Alternative literal q'<x>...<x>'.
            const char close = closingQuote(sql[i + 2]);
            // The check on the preceding character keeps a word ending in q, as in "seq'", from
            // opening a literal. The check i + 2 < n guarantees that the delimiter exists. An
            // unclosed literal stops the scan at n - 1, and the min keeps the copy inside the
            // text.
            std::size_t j = i + 3;
            while (j + 1 < n && !(sql[j] == close && sql[j + 1] == '\''))
                ++j;
            copyUntil(std::min(n, j + 2));
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            // The newline is not part of this copy; the next pass copies it as ordinary text.
            const std::size_t end = sql.find('\n', i);
            copyUntil(end == std::string_view::npos ? n : end);
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            const std::size_t end = sql.find("*/", i + 2);
            copyUntil(end == std::string_view::npos ? n : end + 2);
        } else if (c == ':' || c == '?') {
            std::size_t j = i + 1;
            std::string name;
            if (j < n && isNameStart(sql[j])) {
                while (j < n && isNameChar(sql[j]))
                    ++j;
                name = std::string(sql.substr(i + 1, j - i - 1));
            } else if (j < n && sql[j] == '"') {
                // A quoted name ends at the next double quote; an empty one (":\"\"") leaves name
                // empty and counts as no name.
                const std::size_t end = sql.find('"', j + 1);
                if (end != std::string_view::npos && end > j + 1) {
                    name = std::string(sql.substr(j + 1, end - j - 1));
                    j = end + 1;
                }
            }
            if (!name.empty()) {
                out.sql += '?';
                out.names.push_back(std::move(name));
                i = j;
            } else if (c == '?') {
                out.sql += '?';
                out.names.emplace_back();
                ++i;
            } else {
                out.sql += c;
                ++i;
            }
        } else {
            out.sql += c;
            ++i;
        }
    }
    return out;
}

}  // namespace tolva::db
