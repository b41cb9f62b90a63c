#pragma once
// The class name of an exception for messages and logs, without the window layer (Qt-free code).
#include <exception>
#include <string>

namespace tolva::tarvex {

// Unqualified, demangled name of the exception's dynamic type ("DbError", "runtime_error").
std::string exceptionClassName(const std::exception& e);

}  // namespace tolva::tarvex
