#pragma once
// What an operator reads about an exception: its own message (texts the programs have always shown
// stay as they are) and, for the failures an operator meets at the start (no product ini, the
// database held by another program, a refused login, a lost connection), a German hint on what
// happened and what to do next. The class name is no part of it: it goes into the details or the
// log (ExceptionDetails).
#include <exception>
#include <string>

namespace tolva::diagnostics {

// The German hint for `e`, or "" when there is none.
std::string operatorHint(const std::exception& e);
// e.what(), then the hint after an empty line (CR CR) when there is one.
std::string operatorText(const std::exception& e);
// "ClassName: message" for the details or the log.
std::string exceptionDetails(const std::exception& e);

}  // namespace tolva::diagnostics
