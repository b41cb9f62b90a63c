#include "common/config/Encryption.h"

#include "platform/base/TextEncoding.h"

#include <crypto++/cast.h>
#include <crypto++/modes.h>
#include <crypto++/secblock.h>
#include <crypto++/sha.h>

#include <cstdlib>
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

std::string cipherBytes(std::string_view bytes, std::string_view passPhrase, CipherDirection direction) {
    // SecByteBlock wipes the key material when it goes out of scope.
    CryptoPP::SecByteBlock key(CryptoPP::SHA1::DIGESTSIZE);
    CryptoPP::SHA1().CalculateDigest(key, asBytes(passPhrase), passPhrase.size());

    CryptoPP::SecByteBlock iv(CryptoPP::CAST256::BLOCKSIZE);
    std::fill(iv.begin(), iv.end(), CryptoPP::byte{0});
    CryptoPP::CAST256::Encryption(key, key.size()).ProcessBlock(iv);

    std::string out(bytes.size(), '\0');
    if (bytes.empty()) return out;
    auto* target = reinterpret_cast<CryptoPP::byte*>(out.data());
    if (direction == CipherDirection::Encipher) {
        CryptoPP::CFB_Mode<CryptoPP::CAST256>::Encryption mode(key, key.size(), iv, 1);
        mode.ProcessData(target, asBytes(bytes), bytes.size());
    } else {
        CryptoPP::CFB_Mode<CryptoPP::CAST256>::Decryption mode(key, key.size(), iv, 1);
        mode.ProcessData(target, asBytes(bytes), bytes.size());
    }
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
