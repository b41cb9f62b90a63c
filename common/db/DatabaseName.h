#pragma once
// Database names and the database key: an 8-digit hexadecimal checksum of the database's server
// address and path that every client of one database computes alike, whichever way it names the
// server. The key identifies a database towards the application server; it is no secret and
// authenticates nothing.
#include <functional>
#include <string>
#include <string_view>

namespace tolva::db {

struct TDataBaseName {
    std::string Server;
    std::string Path;
    bool operator==(const TDataBaseName&) const = default;
};

// A dotted IPv4 text by the product's rule: at most 15 characters, exactly three dots, the two
// inner groups 1 to 3 characters, each of the four groups an integer by StrToInt (no 0..255 check).
bool IsIPAddress(std::string_view s);

// Server and path of a name "server:path". A single letter before the first colon is a drive
// letter unless another colon follows; then Server is the default ("127.0.0.1" with
// useIPAddress, else "localhost") and Path the whole name. Without a colon Server stays empty.
TDataBaseName SplitDatabaseName(std::string_view dbName, bool useIPAddress);

// The local machine: empty, "localhost" in any case, or a loopback address 127.x.x.x.
bool IsLocalHost(std::string_view s);

// Adler-32 over the bytes with both sums starting at 0, as 8 upper-case hexadecimal digits;
// empty for an empty text.
std::string MakeDatabaseKey(std::string_view bytes);

struct TKeyResolver {
    // First IPv4 address of a host name; throws when there is none.
    std::function<std::string(const std::string&)> resolveIPv4;
    // The machine's current IPv4 address.
    std::function<std::string()> localIPv4;
};

// The host's own look-up and interface list.
TKeyResolver SystemKeyResolver();

// Key of a database name: the server as an address (looked up unless it is one; the local
// machine as its current address; a Firebird "/port" suffix dropped), ":", the path upper-cased
// per character, taken as Windows-1252 bytes. Throws what the resolver throws, and
// tolva::base::EncodingError for a path outside Windows-1252.
std::string ComputeDatabaseKey(std::string_view dbName, const TKeyResolver& resolver);

}  // namespace tolva::db
