#pragma once
// The Firebird client library, loaded at run time by name. Only the files of platform/db include
// this header; everything else sees the layer's own classes.
#include <firebird/Interface.h>

#include <string>

namespace tolva::db {

// Name (or path) handed to dlopen. Default "libfbclient.so.2"; the configuration sets it from its
// setting before the first connection. Objects made through one library keep using it; a library
// once loaded stays loaded.
void setClientLibraryName(std::string name);
std::string clientLibraryName();

namespace detail {

// The loaded library's entry points. Loaded on first use; throws DbError naming the library when it
// cannot be loaded. Thread-safe.
struct FbClient {
    Firebird::IMaster* master = nullptr;
    Firebird::IUtil* util = nullptr;
    Firebird::IProvider* provider = nullptr;
    ISC_LONG (*sqlcode)(const ISC_STATUS*) = nullptr;
};
const FbClient& fbClient();

// Connection character set ids used by the engine.
constexpr unsigned kCharsetNone = 0;
constexpr unsigned kCharsetOctets = 1;
constexpr unsigned kCharsetUtf8 = 4;
constexpr unsigned kCharsetWin1252 = 53;

}  // namespace detail
}  // namespace tolva::db
