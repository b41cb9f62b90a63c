#include "common/config/Encryption.h"

#include "platform/base/TextEncoding.h"

#include <crypto++/cast.h>
#include <crypto++/secblock.h>
#include <crypto++/sha.h>

#include <algorithm>
#include <array>
#include <sched.h>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>
#include <stdexcept>

namespace tolva::config {
namespace {

// Built from a character table so the phrase does not sit in the binary as one readable string.
constexpr char kPassPhraseTable[29] = {'T', 'o', 'l', 'v', 'a', '-', 'A', 'B', 'D', 'A',
                                       'T', 'A', '-', 'P', 'h', 'a', 'r', 'm', 'a', '-',
                                       'C', 'i', 'p', 'h', 'e', 'r', '-', '0', '1'};

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

const CryptoPP::byte* asBytes(std::string_view s) {
    return reinterpret_cast<const CryptoPP::byte*>(s.data());
}

}  // namespace

std::string builtInPassPhrase() {
    if (const char* fromEnv = std::getenv("TOLVA_CIPHER_PASSPHRASE"); fromEnv != nullptr && *fromEnv != '\0')
        return fromEnv;
    std::string phrase;
    for (char c : kPassPhraseTable) phrase += c;
    return phrase;
}

std::string base64Encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) |
                           std::uint8_t(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const unsigned v = std::uint8_t(bytes[i]) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const unsigned v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string base64Decode(std::string_view text) {
    // 0..63 for the alphabet, kPad for "=", kSkip for everything else.
    static constexpr std::uint8_t kPad = 64, kSkip = 0xFF;
    static const auto value = [] {
        std::array<std::uint8_t, 256> table;
        table.fill(kSkip);
        for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
        table['='] = kPad;
        return table;
    }();
    std::string out(text.size() / 4 * 3, '\0');
    std::size_t written = 0;
    std::uint8_t group[4];
    int filled = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Four data characters in a row at a group's start: the common case, three bytes at once.
        if (filled == 0 && i + 4 <= text.size()) {
            const std::uint8_t a = value[in[i]], b = value[in[i + 1]], c = value[in[i + 2]], d = value[in[i + 3]];
            if ((a | b | c | d) < kPad) {
                const unsigned bits = unsigned(a) << 18 | unsigned(b) << 12 | unsigned(c) << 6 | d;
                out[written++] = char(bits >> 16);
                out[written++] = char((bits >> 8) & 0xFF);
                out[written++] = char(bits & 0xFF);
                i += 3;
                continue;
            }
        }
        const std::uint8_t v = value[in[i]];
        if (v == kSkip) continue;
        group[filled++] = v;
        if (filled < 4) continue;
        filled = 0;
        // Characters up to the first "=" carry data; n of them give n - 1 bytes.
        int dataChars = 0;
        unsigned bits = 0;
        for (; dataChars < 4 && group[dataChars] != kPad; ++dataChars) bits |= unsigned(group[dataChars]) << (18 - 6 * dataChars);
        const int byteCount = dataChars >= 2 ? dataChars - 1 : 0;
        for (int b = 0; b < byteCount; ++b) out[written++] = char((bits >> (16 - 8 * b)) & 0xFF);
    }
    out.resize(written);
    return out;
}

CastBlock cast256EncryptBlock(std::string_view key, const CastBlock& block) {
    if (key.size() < CryptoPP::CAST256::MIN_KEYLENGTH || key.size() > CryptoPP::CAST256::MAX_KEYLENGTH ||
        key.size() % CryptoPP::CAST256::KEYLENGTH_MULTIPLE != 0)
        throw std::invalid_argument("CAST-256 key of " + std::to_string(key.size()) + " bytes");
    CryptoPP::CAST256::Encryption cipher(asBytes(key), key.size());
    CastBlock out{};
    cipher.ProcessBlock(block.data(), out.data());
    return out;
}

namespace {

constexpr std::size_t kBlock = CryptoPP::CAST256::BLOCKSIZE;
// Below this a thread costs more than it saves; the ini's login values stay on the caller's thread.
constexpr std::size_t kBytesPerThread = 64 * 1024;

// The processors this process may run on (taskset, cgroup cpusets), not all the machine has:
// more threads than that only take turns.
unsigned usableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// Deciphers the bytes first .. last - 1 of `source`: each byte is XORed with the first byte of
// the encryption of the 16 bytes before it in the vector followed by the cipher text, which for
// the first 16 bytes `head` (the vector and the first 16 cipher bytes) holds. Each byte depends
// only on the cipher text, so ranges are independent.
void decipherRange(const CryptoPP::CAST256::Encryption& cipher, const CryptoPP::byte* head,
                   const CryptoPP::byte* source, std::size_t first, std::size_t last, CryptoPP::byte* target) {
    CryptoPP::byte block[kBlock];
    for (std::size_t i = first; i < last; ++i) {
        cipher.ProcessBlock(i < kBlock ? head + i : source + (i - kBlock), block);
        target[i] = source[i] ^ block[0];
    }
}

}  // namespace

std::string cipherBytes(std::string_view bytes, std::string_view passPhrase, CipherDirection direction) {
    // SecByteBlock wipes the key material when it goes out of scope.
    CryptoPP::SecByteBlock key(CryptoPP::SHA1::DIGESTSIZE);
    CryptoPP::SHA1().CalculateDigest(key, asBytes(passPhrase), passPhrase.size());
    const CryptoPP::CAST256::Encryption cipher(key, key.size());

    // CFB with one byte of feedback: the shift register is always the last 16 bytes of the vector
    // followed by the cipher text.
    const std::size_t n = bytes.size();
    CryptoPP::byte vector[kBlock] = {};
    cipher.ProcessBlock(vector);  // the vector: the encryption of a zero block

    std::string out(n, '\0');
    auto* target = reinterpret_cast<CryptoPP::byte*>(out.data());
    const CryptoPP::byte* source = asBytes(bytes);
    if (direction == CipherDirection::Encipher) {
        // Each register holds the byte just made, so this direction is one byte after another.
        std::vector<CryptoPP::byte> window(kBlock + n);
        std::copy(vector, vector + kBlock, window.begin());
        CryptoPP::byte block[kBlock];
        for (std::size_t i = 0; i < n; ++i) {
            cipher.ProcessBlock(window.data() + i, block);
            target[i] = source[i] ^ block[0];
            window[kBlock + i] = target[i];
        }
        return out;
    }
    // Deciphering reads its registers from the cipher text itself; only the first 16 reach back
    // into the vector.
    CryptoPP::byte head[2 * kBlock] = {};
    std::copy(vector, vector + kBlock, head);
    std::copy(source, source + std::min(n, kBlock), head + kBlock);
    const unsigned processors = usableProcessors();
    const std::size_t threads = std::min<std::size_t>({processors, 8, (n + kBytesPerThread - 1) / kBytesPerThread});
    if (threads <= 1) {
        decipherRange(cipher, head, source, 0, n, target);
        return out;
    }
    std::vector<std::thread> workers;
    const std::size_t share = (n + threads - 1) / threads;
    for (std::size_t t = 1; t < threads; ++t)
        workers.emplace_back([&, t] {
            // A copy of its own for each thread: the library does not promise a shared one is safe.
            const CryptoPP::CAST256::Encryption own(key, key.size());
            decipherRange(own, head, source, t * share, std::min(n, (t + 1) * share), target);
        });
    decipherRange(cipher, head, source, 0, share, target);
    for (std::thread& w : workers) w.join();
    return out;
}

std::string EncryptTextWithKey(std::string_view s, std::string_view key) {
    const std::string plain = base::utf8ToWin1252(s);
    return base64Encode(cipherBytes(plain, key, CipherDirection::Encipher));
}

std::string DecryptTextWithKey(std::string_view s, std::string_view key) {
    return base::win1252ToUtf8(cipherBytes(base64Decode(s), key, CipherDirection::Decipher));
}

std::string EncryptText(std::string_view s) { return EncryptTextWithKey(s, builtInPassPhrase()); }

std::string DecryptText(std::string_view s) { return DecryptTextWithKey(s, builtInPassPhrase()); }

}  // namespace tolva::config
