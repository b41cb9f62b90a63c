#include "common/config/Encryption.h"

#include "platform/base/TextEncoding.h"

#include <crypto++/cast.h>
#include <crypto++/secblock.h>
#include <crypto++/sha.h>

#include <algorithm>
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

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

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
    std::string out;
    out.reserve(text.size() / 4 * 3);
    char group[4];
    int filled = 0;
    for (char c : text) {
        if (c != '=' && base64Value(c) < 0) continue;
        group[filled++] = c;
        if (filled < 4) continue;
        filled = 0;
        // Characters up to the first "=" carry data; n of them give n - 1 bytes.
        int dataChars = 0;
        unsigned v = 0;
        for (; dataChars < 4 && group[dataChars] != '='; ++dataChars) v |= unsigned(base64Value(group[dataChars])) << (18 - 6 * dataChars);
        const int byteCount = dataChars >= 2 ? dataChars - 1 : 0;
        for (int b = 0; b < byteCount; ++b) out += char((v >> (16 - 8 * b)) & 0xFF);
    }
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

// The first byte of each block's encryption, for the blocks starting at window[first .. last):
// the keystream of CFB-8 for those positions when `window` is the vector followed by the cipher
// text. Each byte's keystream depends only on the 16 bytes before it, so ranges are independent.
void keystream(const CryptoPP::CAST256::Encryption& cipher, const CryptoPP::byte* window, std::size_t first,
               std::size_t last, CryptoPP::byte* stream) {
    CryptoPP::byte block[kBlock];
    for (std::size_t i = first; i < last; ++i) {
        cipher.ProcessBlock(window + i, block);
        stream[i] = block[0];
    }
}

}  // namespace

std::string cipherBytes(std::string_view bytes, std::string_view passPhrase, CipherDirection direction) {
    // SecByteBlock wipes the key material when it goes out of scope.
    CryptoPP::SecByteBlock key(CryptoPP::SHA1::DIGESTSIZE);
    CryptoPP::SHA1().CalculateDigest(key, asBytes(passPhrase), passPhrase.size());
    const CryptoPP::CAST256::Encryption cipher(key, key.size());

    // CFB with one byte of feedback: the shift register is always the last 16 bytes of the vector
    // followed by the cipher text, so both directions read their register straight from `window`.
    const std::size_t n = bytes.size();
    CryptoPP::SecByteBlock window(kBlock + n);
    std::fill(window.begin(), window.begin() + kBlock, CryptoPP::byte{0});
    cipher.ProcessBlock(window);  // the vector: the encryption of a zero block

    std::string out(n, '\0');
    auto* target = reinterpret_cast<CryptoPP::byte*>(out.data());
    const CryptoPP::byte* source = asBytes(bytes);
    if (direction == CipherDirection::Encipher) {
        // Each register holds the byte just made, so this direction is one byte after another.
        CryptoPP::byte block[kBlock];
        for (std::size_t i = 0; i < n; ++i) {
            cipher.ProcessBlock(window + i, block);
            target[i] = source[i] ^ block[0];
            window[kBlock + i] = target[i];
        }
        return out;
    }
    if (n > 0) std::memcpy(window + kBlock, source, n);
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t threads = std::min<std::size_t>({hardware, 8, (n + kBytesPerThread - 1) / kBytesPerThread});
    if (threads <= 1) {
        keystream(cipher, window, 0, n, target);
    } else {
        std::vector<std::thread> workers;
        const std::size_t share = (n + threads - 1) / threads;
        for (std::size_t t = 1; t < threads; ++t)
            workers.emplace_back([&, t] {
                // A copy of its own for each thread: the library does not promise a shared one is safe.
                const CryptoPP::CAST256::Encryption own(key, key.size());
                keystream(own, window, t * share, std::min(n, (t + 1) * share), target);
            });
        keystream(cipher, window, 0, share, target);
        for (std::thread& w : workers) w.join();
    }
    for (std::size_t i = 0; i < n; ++i) target[i] ^= source[i];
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
