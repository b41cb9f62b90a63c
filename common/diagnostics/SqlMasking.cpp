/*
 * Hides the literal that follows each PASSWORD keyword in SQL text. One forward scan finds the
 * word at identifier boundaries and skips the blanks after it. It then copies everything up to the
 * quote unchanged, writes a fixed mask and resumes after the literal.
 */
#include "common/diagnostics/SqlMasking.h"

namespace tolva::diagnostics {

namespace {

constexpr char kKeyword[] = "PASSWORD";
constexpr std::size_t kKeywordLength = sizeof kKeyword - 1;

bool identifierChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

bool keywordAt(const std::string& text, std::size_t pos)
{
    if (pos + kKeywordLength > text.size())
        return false;
    for (std::size_t k = 0; k < kKeywordLength; ++k) {
        char c = text[pos + k];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != kKeyword[k])
            return false;
    }
    // Word boundaries are required, so MYPASSWORD or PASSWORD_HASH do not match, since letters,
    // digits, '_' and '$' count as identifier characters.
    return (pos == 0 || !identifierChar(text[pos - 1])) &&
           (pos + kKeywordLength == text.size() || !identifierChar(text[pos + kKeywordLength]));
}

// The position after the literal that opens at `quote`; text.size() when it is never closed.
std::size_t literalEnd(const std::string& text, std::size_t quote)
{
    std::size_t pos = quote + 1;
    while (pos < text.size()) {
        if (text[pos] != '\'') {
            ++pos;
        } else if (pos + 1 < text.size() && text[pos + 1] == '\'') {
            // A doubled quote is an escaped quote: in 'a''b' the scan steps over the '' and stops
            // after the quote that closes b.
            pos += 2;
        } else {
            return pos + 1;
        }
    }
    return text.size();
}

}  // namespace

std::string maskSqlPasswords(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!keywordAt(text, pos)) {
            ++pos;
            continue;
        }
        std::size_t quote = pos + kKeywordLength;
        while (quote < text.size() && blank(text[quote]))
            ++quote;
        // When no literal follows, as with a column named PASSWORD, the scan resumes after the
        // word and nothing is masked.
        if (quote >= text.size() || text[quote] != '\'') {
            pos += kKeywordLength;
            continue;
        }
        out.append(text, copied, quote - copied);
        out += "'*****'";
        // For example, PASSWORD  'x''y' becomes PASSWORD  '*****': the blanks are kept, and
        // copying restarts after the closing quote.
        pos = copied = literalEnd(text, quote);
    }
    out.append(text, copied, std::string::npos);
    return out;
}

}  // namespace tolva::diagnostics
