/*
 * Splits "server:path" database names, tests server texts for dotted IPv4 form and for the local
 * machine, and derives the database key from them. ComputeDatabaseKey chains the rest: it splits
 * with the IP default, cuts the server at its first slash, looks up a named server through the
 * resolver, replaces any local host with the machine's current address, and hands "host:PATH" as
 * Windows-1252 bytes to MakeDatabaseKey.
 */
#include "common/db/DatabaseName.h"

#include "platform/base/FormatSettings.h"
#include "platform/base/StrUtils.h"
#include "platform/base/TextEncoding.h"
#include "platform/net/TcpClient.h"

#include <zlib.h>

#include <cstdio>
#include <vector>

namespace tolva::db {

bool IsIPAddress(std::string_view s) {
    if (s.size() > 15) return false;
    // Groups are split at every dot, so "1.2.3.4.5" gives five groups and fails the count below.
    std::vector<std::string_view> groups;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            groups.push_back(s.substr(start));
            break;
        }
        groups.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
    if (groups.size() != 4) return false;
    for (std::size_t i = 1; i <= 2; ++i)
        if (groups[i].empty() || groups[i].size() > 3) return false;
    for (std::string_view g : groups) {
        int value = 0;
        if (!base::TryStrToInt(g, value)) return false;
    }
    return true;
}

TDataBaseName SplitDatabaseName(std::string_view dbName, bool useIPAddress) {
    TDataBaseName name{std::string(), std::string(dbName)};
    const std::size_t colon = dbName.find(':');
    if (colon == std::string_view::npos) return name;
    name.Server = std::string(dbName.substr(0, colon));
    const std::string_view rest = dbName.substr(colon + 1);
    // "srv:/db/x.fdb" gives Server "srv"; "C:\db\x.fdb" has one letter and no second colon, so
    // Server becomes the default and Path keeps the whole name; "a:b:c" keeps Server "a" and Path
    // "b:c".
    if (name.Server.size() != 1) {
        name.Path = std::string(rest);
    } else if (rest.find(':') != std::string_view::npos) {
        name.Path = std::string(rest);
    } else {
        name.Server = useIPAddress ? "127.0.0.1" : "localhost";
    }
    return name;
}

bool IsLocalHost(std::string_view s) {
    // Debian names its own host 127.0.1.1; every loopback address is this machine.
    return s.empty() || base::UpperCase(s) == "LOCALHOST" || (IsIPAddress(s) && s.substr(0, 4) == "127.");
}

std::string MakeDatabaseKey(std::string_view bytes) {
    if (bytes.empty()) return {};
    const uLong sum = ::adler32(0, reinterpret_cast<const Bytef*>(bytes.data()),
                                static_cast<uInt>(bytes.size()));
    char text[9];
    // The mask keeps the text at eight digits where uLong is wider than 32 bits; the buffer holds
    // those eight plus the terminator.
    std::snprintf(text, sizeof text, "%08lX", sum & 0xFFFFFFFFul);
    return text;
}

TKeyResolver SystemKeyResolver() {
    return {[](const std::string& host) { return net::resolveIPv4(host); },
            [] { return net::localIPv4(); }};
}

std::string ComputeDatabaseKey(std::string_view dbName, const TKeyResolver& resolver) {
    const TDataBaseName name = SplitDatabaseName(dbName, true);
    std::string server = name.Server;
    if (const std::size_t slash = server.find('/'); slash != std::string::npos) server.resize(slash);
    std::string host = server;
    // An address or a local name skips the lookup; an empty server, "localhost" and any 127.x
    // address all end as the machine's current address, so they give one key.
    if (!IsIPAddress(server) && !IsLocalHost(server)) host = resolver.resolveIPv4(server);
    if (IsLocalHost(host)) host = resolver.localIPv4();
    const std::string text = host + ":" + base::AnsiUpperCase(name.Path);
    return MakeDatabaseKey(base::utf8ToWin1252(text));
}

}  // namespace tolva::db
