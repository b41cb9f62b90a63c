#include "common/db/DatabaseName.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tolva::db;

namespace {

TEST(DatabaseName, SplitDatabaseNameTable) {
    struct Case {
        std::string name;
        bool useIP;
        TDataBaseName expected;
    };
    const Case cases[] = {
        {"C:\\DATA\\TOLVA.FDB", true, {"127.0.0.1", "C:\\DATA\\TOLVA.FDB"}},
        {"C:\\DATA\\TOLVA.FDB", false, {"localhost", "C:\\DATA\\TOLVA.FDB"}},
        {"server:C:\\DATA\\TOLVA.FDB", true, {"server", "C:\\DATA\\TOLVA.FDB"}},
        {"s:C:\\DATA\\TOLVA.FDB", true, {"s", "C:\\DATA\\TOLVA.FDB"}},
        {"/srv/db/tolva.fdb", true, {"", "/srv/db/tolva.fdb"}},
        {"192.168.1.10:/srv/tolva.fdb", true, {"192.168.1.10", "/srv/tolva.fdb"}},
        {"dbhost/3051:/srv/tolva.fdb", true, {"dbhost/3051", "/srv/tolva.fdb"}},
        {":x", true, {"", "x"}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitDatabaseName(c.name, c.useIP), c.expected) << c.name;
}

TEST(DatabaseName, IsIPAddressTable) {
    const std::pair<const char*, bool> cases[] = {
        {"192.168.1.10", true},   {"0.0.0.0", true},        {"999.1.2.300", true},  // no range check
        {"1234.5.6.7", true},     {"1.2.3.4567", true},     // only the inner groups are limited
        {"1.2.3", false},         {"1.2.3.4.5", false},     {"1..2.3", false},
        {"1.2345.6.7", false},    {"1.2.3.", false},        {".1.2.3", false},
        {"a.b.c.d", false},       {"1.2.3.4 ", false},      {"192.168.100.1000", false},  // 16 characters
        {"", false},              {"$F.1.2.3", true},       // StrToInt takes hex
    };
    for (auto [text, expected] : cases) EXPECT_EQ(IsIPAddress(text), expected) << text;
}

TEST(DatabaseName, IsLocalHostTable) {
    const std::pair<const char*, bool> cases[] = {
        {"", true},          {"localhost", true}, {"LocalHost", true}, {"127.0.0.1", true},
        {"127.0.1.1", true}, {"10.0.0.1", false}, {"server", false},   {"localhost2", false},
    };
    for (auto [text, expected] : cases) EXPECT_EQ(IsLocalHost(text), expected) << text;
}

// Only a loopback address is local; a host name that merely begins with "127." is a remote host.
TEST(DatabaseName, HostNameStartingWith127IsNotLocal) {
    const std::pair<const char*, bool> cases[] = {
        {"127.example.org", false}, {"127.server", false}, {"127.0.0.1.example.org", false},
        {"127.1.2.3", true},        {"127.0.0.1", true},
    };
    for (auto [text, expected] : cases) EXPECT_EQ(IsLocalHost(text), expected) << text;

    // Its database key is made from the address the name resolves to, not from this machine's.
    const TKeyResolver resolver{[](const std::string& host) -> std::string {
                                    if (host == "127.example.org") return "10.0.0.9";
                                    throw std::runtime_error("unknown host " + host);
                                },
                                [] { return std::string("10.0.0.5"); }};
    EXPECT_EQ(ComputeDatabaseKey("127.example.org:/srv/tolva.fdb", resolver),
              MakeDatabaseKey("10.0.0.9:/SRV/TOLVA.FDB"));
}

TEST(DatabaseName, MakeDatabaseKeyStartsBothSumsAtZero) {
    // Checked against zlib's adler32(0, data, len); the standard start value would give 00620062
    // for "a" and 11E60398 for "Wikipedia".
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"a", "00610061"},
        {"abc", "024A0126"},
        {"Wikipedia", "11DD0397"},
        {"127.0.0.1:C:\\DATA\\TOLVA.FDB", "575D06BE"},
    };
    for (auto [text, key] : cases) EXPECT_EQ(MakeDatabaseKey(text), key) << text;
    // Long texts wrap both sums modulo 65521.
    EXPECT_EQ(MakeDatabaseKey(std::string(100000, '\xFF')).size(), 8u);
}

TEST(DatabaseName, EveryNameOfTheSameDatabaseGivesTheSameKey) {
    int lookups = 0;
    const TKeyResolver resolver{
        [&](const std::string& host) -> std::string {
            ++lookups;
            if (host == "dbserver") return "10.0.0.5";
            if (host == "localhost") return "127.0.0.1";
            throw std::runtime_error("unknown host " + host);
        },
        [] { return std::string("10.0.0.5"); }};
    const std::string key = MakeDatabaseKey("10.0.0.5:/SRV/TOLVA.FDB");
    for (const char* name : {"dbserver:/srv/tolva.fdb", "10.0.0.5:/SRV/Tolva.fdb", "localhost:/srv/tolva.fdb",
                             "LOCALHOST:/srv/TOLVA.fdb", "127.0.0.1:/srv/tolva.fdb", "/srv/tolva.fdb",
                             "dbserver/3051:/srv/tolva.fdb"})
        EXPECT_EQ(ComputeDatabaseKey(name, resolver), key) << name;
    EXPECT_EQ(lookups, 2);  // only "dbserver" is looked up

    // A drive-letter path is the local machine too; the path folds per character, ß stays.
    EXPECT_EQ(ComputeDatabaseKey("C:\\Daten\\Straße.fdb", resolver),
              MakeDatabaseKey("10.0.0.5:C:\\DATEN\\STRA\xDF" "E.FDB"));
    EXPECT_EQ(ComputeDatabaseKey("c:\\daten\\ÄRZTE.fdb", resolver),
              ComputeDatabaseKey("C:\\DATEN\\ärzte.FDB", resolver));

    EXPECT_THROW(ComputeDatabaseKey("nohost:/x.fdb", resolver), std::runtime_error);
}

}  // namespace
