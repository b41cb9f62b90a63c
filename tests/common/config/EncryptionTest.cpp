/*
 * Checks the configuration cipher at each level. The CAST-256 block function is checked against
 * fixed known answers. The byte cipher is checked against a hand-written CFB-8 loop and against
 * the library's CFB mode object. The text functions are checked against fixed Base64 outputs. The
 * Base64 decoder is checked against a character-by-character model of its group rules. Keys are
 * the SHA-1 digest of a pass phrase, and an environment variable can replace the built-in phrase,
 * so tests that depend on that phrase pin the variable with ScopedPassPhraseEnv.
 */
#include "common/config/Encryption.h"

#include "platform/base/TextEncoding.h"

#include <crypto++/cast.h>
#include <crypto++/modes.h>
#include <crypto++/secblock.h>
#include <crypto++/sha.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <vector>
#include <string>

namespace tolva::config {
namespace {

// Takes two hex digits per byte; the loop condition drops an odd final digit.
std::string fromHex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

// Writes lower-case hex, high nibble first, so results compare directly with the expected strings.
std::string toHex(const CastBlock& block) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : block) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Sets or clears TOLVA_CIPHER_PASSPHRASE for one test and restores it afterwards.
class ScopedPassPhraseEnv {
public:
    // The old value is captured before the change, so the destructor restores exactly what was
    // there, including the variable's absence.
    explicit ScopedPassPhraseEnv(const char* value) {
        if (const char* old = std::getenv(kName)) previous_ = old;
        if (value) ::setenv(kName, value, 1); else ::unsetenv(kName);
    }
    ~ScopedPassPhraseEnv() {
        if (previous_) ::setenv(kName, previous_->c_str(), 1); else ::unsetenv(kName);
    }

private:
    static constexpr const char* kName = "TOLVA_CIPHER_PASSPHRASE";
    std::optional<std::string> previous_;
};

constexpr const char* kTestPhrase = "Example-Pass-Phrase-29-chars!";

// The keys are 16, 24 and 32 bytes long, and each case enciphers an all-zero block.
TEST(Cast256Block, Rfc2612KnownAnswers) {
    struct Case { const char* key; const char* cipher; };
    const Case cases[] = {
        {"2342bb9efa38542c0af75647f29f615d", "c842a08972b43d20836c91d1b7530f6b"},
        {"2342bb9efa38542cbed0ac83940ac298bac77a7717942863", "1b386c0210dcadcbdd0e41aa08a7a7e8"},
        {"2342bb9efa38542cbed0ac83940ac2988d7c47ce264908461cc1b5137ae6b604", "4f6a2038286897b9c9870136553317fa"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(toHex(cast256EncryptBlock(fromHex(c.key), CastBlock{})), c.cipher);
    }
}

TEST(Cast256Block, ShortKeyActsAsZeroPaddedKey) {
    // The cipher is keyed with a 160-bit digest; the algorithm pads shorter keys with zeros.
    const std::string key160 = fromHex("0123456789abcdef0123456789abcdef01234567");
    const CastBlock block{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // A 20-byte key plus 12 zero bytes reaches 32 bytes and must give the same result. The 5-byte
    // key must throw instead, so zero padding is not accepted for every length.
    EXPECT_EQ(cast256EncryptBlock(key160, block), cast256EncryptBlock(key160 + std::string(12, '\0'), block));
    EXPECT_THROW(cast256EncryptBlock("short", block), std::invalid_argument);
}

// CFB-8 written out step by step over the block cipher, to check the library's mode against.
std::string handCfb8(std::string_view input, std::string_view phrase, bool encipher) {
    // The key is the 20-byte SHA-1 digest of the phrase, and the first register is an all-zero
    // block enciphered once under it.
    std::string key(CryptoPP::SHA1::DIGESTSIZE, '\0');
    CryptoPP::SHA1().CalculateDigest(reinterpret_cast<CryptoPP::byte*>(key.data()),
                                     reinterpret_cast<const CryptoPP::byte*>(phrase.data()), phrase.size());
    CastBlock reg = cast256EncryptBlock(key, CastBlock{});
    std::string out;
    for (char in : input) {
        // Each byte uses only the first byte of the enciphered register as keystream.
        const auto stream = cast256EncryptBlock(key, reg)[0];
        const char o = char(std::uint8_t(in) ^ stream);
        out += o;
        // The register shifts left one byte and takes the ciphertext byte in both directions: the
        // output when enciphering, the input when deciphering. This is what makes the two
        // directions inverse.
        for (int i = 0; i < 15; ++i) reg[i] = reg[i + 1];
        reg[15] = std::uint8_t(encipher ? o : in);
    }
    return out;
}

TEST(CipherBytes, MatchesHandWrittenCfb8) {
    std::string binary;
    for (int i = 0; i < 256; ++i) binary += char(i);
    // The inputs cover the empty string, lengths 1 to 4, bytes above 0x7F mixed with CRLF, and
    // every byte value once.
    const std::string inputs[] = {"", "a", "ab", "abc", "abcd", "SYSDBA", std::string("\xe4\xf6\xfc\xdf\r\nSELECT 1;\r\n"), binary};
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.size());
        const std::string enciphered = cipherBytes(input, kTestPhrase, CipherDirection::Encipher);
        EXPECT_EQ(enciphered, handCfb8(input, kTestPhrase, true));
        EXPECT_EQ(cipherBytes(enciphered, kTestPhrase, CipherDirection::Decipher), input);
        EXPECT_EQ(handCfb8(enciphered, kTestPhrase, false), input);
    }
}

// The library's CFB mode object with one byte of feedback, as the cipher was first built on.
std::string modeObjectCfb8(std::string_view input, std::string_view phrase, bool encipher) {
    CryptoPP::SecByteBlock key(CryptoPP::SHA1::DIGESTSIZE);
    CryptoPP::SHA1().CalculateDigest(key, reinterpret_cast<const CryptoPP::byte*>(phrase.data()), phrase.size());
    CryptoPP::SecByteBlock iv(CryptoPP::CAST256::BLOCKSIZE);
    // The zero vector is enciphered once under the key, so the mode starts from the same register
    // as handCfb8.
    std::fill(iv.begin(), iv.end(), CryptoPP::byte{0});
    CryptoPP::CAST256::Encryption(key, key.size()).ProcessBlock(iv);
    std::string out(input.size(), '\0');
    // An empty input returns an empty string without building a mode object.
    if (input.empty()) return out;
    auto* target = reinterpret_cast<CryptoPP::byte*>(out.data());
    const auto* source = reinterpret_cast<const CryptoPP::byte*>(input.data());
    // The final argument 1 sets one byte of feedback, which makes the mode CFB-8.
    if (encipher)
        CryptoPP::CFB_Mode<CryptoPP::CAST256>::Encryption(key, key.size(), iv, 1).ProcessData(target, source, input.size());
    else
        CryptoPP::CFB_Mode<CryptoPP::CAST256>::Decryption(key, key.size(), iv, 1).ProcessData(target, source, input.size());
    return out;
}

// Random data of many lengths, among them lengths that are cut into several threads' shares with
// a remainder, both directions against the mode object.
TEST(CipherBytes, SameAsModeObjectOnRandomData) {
    std::mt19937 random(29);
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 40; ++n) lengths.push_back(n);
    for (int i = 0; i < 20; ++i) lengths.push_back(random() % 5000);
    // These lengths sit on either side of 65536 and 131072, plus an odd length above one mebibyte.
    for (std::size_t n : {65535u, 65536u, 65537u, 131071u, 131073u, 300001u, 1048576u + 17u}) lengths.push_back(n);
    for (std::size_t n : lengths) {
        SCOPED_TRACE(n);
        std::string data(n, '\0');
        for (char& c : data) c = char(random() & 0xFF);
        // Odd lengths use the test phrase and even lengths a phrase built from the length, so the
        // key changes across cases.
        const std::string phrase = n % 2 ? std::string(kTestPhrase) : "x" + std::to_string(n);
        ASSERT_EQ(cipherBytes(data, phrase, CipherDirection::Encipher), modeObjectCfb8(data, phrase, true));
        ASSERT_EQ(cipherBytes(data, phrase, CipherDirection::Decipher), modeObjectCfb8(data, phrase, false));
    }
}

// Fixed answers: any change of key derivation, vector, mode or text form breaks one of these.
TEST(StringCipher, FixedEncipheredTexts) {
    // The variable is unset so that builtInPassPhrase() and EncryptText use the phrase without an
    // override.
    ScopedPassPhraseEnv noOverride(nullptr);
    struct Case { std::string plain; std::string key; std::string enciphered; };
    // Output lengths follow Base64 of the Windows-1252 bytes. "Grüße\r\nSELECT 1;" is 16
    // single-byte characters and gives 24 characters ending in "==", where 18 UTF-8 bytes would
    // give no padding.
    const Case cases[] = {
        {"a", kTestPhrase, "vQ=="},
        {"ab", kTestPhrase, "vZ8="},
        {"abc", kTestPhrase, "vZ/o"},
        {"SYSDBA", kTestPhrase, "j2+iCLPO"},
        {"masterkey", kTestPhrase, "sR3jl8uiVPgH"},
        {"Grüße\r\nSELECT 1;", kTestPhrase, "m0edMqEL1CphLNX/WJ05pw=="},
        {"", kTestPhrase, ""},
        {"SYSDBA", builtInPassPhrase(), "qrYMsXmI"},
        {"Grüße\r\nSELECT 1;", builtInPassPhrase(), "vhZdQlYtU4nLO0Olf/mCLQ=="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(EncryptTextWithKey(c.plain, c.key), c.enciphered);
        EXPECT_EQ(DecryptTextWithKey(c.enciphered, c.key), c.plain);
        // Patch files end their one line with CRLF; the remainder is ignored.
        EXPECT_EQ(DecryptTextWithKey(c.enciphered + "\r\n", c.key), c.plain);
    }
    // EncryptText uses the built-in phrase, so it matches the builtInPassPhrase case above.
    EXPECT_EQ(EncryptText("SYSDBA"), "qrYMsXmI");
    EXPECT_EQ(DecryptText("qrYMsXmI"), "SYSDBA");
}

TEST(StringCipher, LengthsPaddingAndRoundTrip) {
    for (std::size_t n = 0; n <= 7; ++n) {
        const std::string plain(n, 'x');
        const std::string enciphered = EncryptText(plain);
        // Each started group of three bytes gives four characters. For example, n=4 gives
        // 4*((4+2)/3)=8 characters, two of them '='.
        EXPECT_EQ(enciphered.size(), 4 * ((n + 2) / 3)) << n;
        const std::size_t padding = enciphered.size() - enciphered.find_last_not_of('=') - 1;
        // An empty input enciphers to an empty string, where find_last_not_of returns npos. The
        // padding count means nothing then, so the n==0 case compares 0 with 0.
        EXPECT_EQ(n == 0 ? 0 : padding, n == 0 ? 0 : (3 - n % 3) % 3) << n;
        EXPECT_EQ(DecryptText(enciphered), plain);
    }
    std::string script;
    // Each line carries ö and a CRLF, so the round trip also covers the Windows-1252 conversion
    // and the line breaks.
    for (int i = 0; i < 40; ++i) script += "UPDATE ARTIKEL SET NAME = 'Größe " + std::to_string(i) + "';\r\n";
    const std::string enciphered = EncryptText(script);
    EXPECT_EQ(enciphered.find_first_of("\r\n"), std::string::npos) << "one line, whatever the length";
    EXPECT_EQ(enciphered, EncryptText(script)) << "deterministic";
    EXPECT_EQ(DecryptText(enciphered), script);
}

TEST(StringCipher, WrongKeyOrGarbageNeverThrows) {
    const std::string enciphered = EncryptTextWithKey("SYSDBA", kTestPhrase);
    std::string wrong;
    EXPECT_NO_THROW(wrong = DecryptTextWithKey(enciphered, "another phrase"));
    EXPECT_NE(wrong, "SYSDBA");
    // Bytes deciphered with the wrong key are arbitrary, yet they must still come back as valid
    // UTF-8 without an exception.
    EXPECT_TRUE(base::isValidUtf8(wrong));
    EXPECT_NO_THROW(DecryptText("%%%not base64 at all!!"));
    // A character outside Windows-1252 cannot be enciphered: a clear error, not a wrong text.
    EXPECT_THROW(EncryptText("\xe2\x82\xac\xe4\xb8\xad"), base::EncodingError);
}

TEST(StringCipher, PassPhraseOverrideFromEnvironment) {
    {
        ScopedPassPhraseEnv env(nullptr);
        // Without the variable, the built-in phrase has the same 29-character length as
        // kTestPhrase.
        EXPECT_EQ(builtInPassPhrase().size(), 29u);
    }
    ScopedPassPhraseEnv env(kTestPhrase);
    EXPECT_EQ(builtInPassPhrase(), kTestPhrase);
    // With the override in place, EncryptText gives the kTestPhrase answer from
    // FixedEncipheredTexts.
    EXPECT_EQ(EncryptText("SYSDBA"), "j2+iCLPO");
}

TEST(Base64, DecoderGroupRules) {
    struct Case { const char* text; std::string bytes; };
    const Case cases[] = {
        {"", ""},
        {"QQ==", "A"},
        {"QUI=", "AB"},
        {"QUJD", "ABC"},
        {"QUJDQQ", "ABC"},          // dangling remainder ignored
        {"QUJDQQ==\r\n", "ABCA"},   // closing line break ignored
        {"QQ==QUJD", "AABC"},       // each group decoded on its own
        {"Q===", ""},
        {"QU\r\nJD", "ABC"},        // line breaks inside are skipped
        {"QU*JD", "ABC"},           // characters outside the alphabet are skipped
        {"////", "\xff\xff\xff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base64Decode(c.text), c.bytes);
    }
    std::string all;
    for (int i = 0; i < 256; ++i) all += char(i);
    // Dropping 0 to 5 leading bytes leaves lengths 256 to 251, which cover each remainder modulo 3
    // twice.
    for (std::size_t n = 0; n < 6; ++n) EXPECT_EQ(base64Decode(base64Encode(all.substr(n))), all.substr(n));
    EXPECT_EQ(base64Encode("Man"), "TWFu");
    EXPECT_EQ(base64Encode("Ma"), "TWE=");
    EXPECT_EQ(base64Encode("M"), "TQ==");
}

// The group rules spelt out one character at a time, against the decoder on random texts of
// data characters, "=", line breaks and other characters in every mix.
std::string groupRulesDecode(std::string_view text) {
    // Only '=' and alphabet characters are kept; everything else is skipped before grouping.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out, group;
    for (char c : text) {
        if (c != '=' && alphabet.find(c) == std::string::npos) continue;
        group += c;
        if (group.size() < 4) continue;
        // Only the characters before the first '=' in a group carry data. Four data characters
        // give 3 bytes, three give 2, two give 1, and one or none give nothing, so "Q===" decodes
        // to empty.
        const std::size_t data = std::min<std::size_t>(group.find('='), 4);
        unsigned bits = 0;
        // Each data character fills the next 6 bits from the top of a 24-bit value.
        for (std::size_t k = 0; k < data; ++k) bits |= unsigned(alphabet.find(group[k])) << (18 - 6 * k);
        for (std::size_t b = 0; b + 1 < data; ++b) out += char((bits >> (16 - 8 * b)) & 0xFF);
        group.clear();
    }
    return out;
}

TEST(Base64, DecoderFollowsTheGroupRulesOnRandomText) {
    std::mt19937 random(4648);
    const std::string pools[] = {
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=\r\n",
        "QUJD==\r\n *\xe4\x01",
    };
    // The rounds cycle through three pools: the pure alphabet, the alphabet with '=' and line
    // breaks, and a small mix that includes bytes outside ASCII.
    for (int round = 0; round < 3000; ++round) {
        const std::string& pool = pools[round % 3];
        // Lengths run from 0 to 39, so incomplete trailing groups are common.
        std::string text(random() % 40, ' ');
        for (char& c : text) c = pool[random() % pool.size()];
        SCOPED_TRACE(text);
        ASSERT_EQ(base64Decode(text), groupRulesDecode(text));
    }
}

}  // namespace
}  // namespace tolva::config
