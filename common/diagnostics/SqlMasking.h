#pragma once
// Passwords inside SQL texts (CREATE/ALTER USER ... PASSWORD '...') must not reach a message, a log
// or a report. The scan is linear, so a statement of any size is masked without deep recursion.
#include <string>

namespace tolva::diagnostics {

// The text with the string literal after every word PASSWORD (any case, blanks allowed between)
// replaced by '*****'. Doubled quotes belong to the literal; a literal that is never closed is
// masked to the end of the text.
std::string maskSqlPasswords(const std::string& text);

}  // namespace tolva::diagnostics
