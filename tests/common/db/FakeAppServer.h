#pragma once
// Stand-in for the application server in tests: a loopback peer that speaks in 265-byte records.
// Its record layout is written here by hand, apart from the production builder, so that a fault
// in the layout shows in both directions.
#include <optional>
#include <string>

#include "tests/platform/net/LoopbackPeer.h"

namespace tolva::testing {

struct WireRecord {
    std::string text;
    std::string key;
};

inline std::string makeWireRecord(const std::string& text, const std::string& key = {}) {
    std::string r(265, '\0');
    r[0] = static_cast<char>(static_cast<unsigned char>(text.size()));
    for (std::size_t i = 0; i < text.size() && i < 255; ++i) r[1 + i] = text[i];
    r[256] = static_cast<char>(key.size());
    for (std::size_t i = 0; i < key.size() && i < 8; ++i) r[257 + i] = key[i];
    return r;
}

class FakeAppServer : public LoopbackPeer {
public:
    bool sendRecord(const std::string& text, const std::string& key = {}) {
        return sendRaw(makeWireRecord(text, key));
    }
    std::optional<WireRecord> recvRecord(int timeoutMs = kHangGuardMs) {
        const std::optional<std::string> raw = recvExact(265, timeoutMs);
        if (!raw) return std::nullopt;
        const auto textLength = static_cast<unsigned char>((*raw)[0]);
        const auto keyLength = static_cast<unsigned char>((*raw)[256]);
        if (keyLength > 8) return std::nullopt;
        return WireRecord{raw->substr(1, textLength), raw->substr(257, keyLength)};
    }
};

}  // namespace tolva::testing
