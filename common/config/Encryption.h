#pragma once
// The string cipher of the product ini's login values and of the patch scripts: CAST-256 keyed by
// the SHA-1 digest of a pass phrase, CFB with 8-bit feedback starting from the encryption of a zero
// block, and Base64 as the printable form. It is obfuscation with a fixed key, not protection.
//
// Texts are UTF-8 inside the program; the cipher works on their Windows-1252 bytes so that texts
// enciphered by other installations read the same. Enciphering a character outside Windows-1252
// throws tolva::base::EncodingError; deciphering never fails.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolva::config {

// The built-in pass phrase, or TOLVA_CIPHER_PASSPHRASE when that is set (read on every call).
std::string builtInPassPhrase();

std::string EncryptText(std::string_view s);
std::string DecryptText(std::string_view s);
std::string EncryptTextWithKey(std::string_view s, std::string_view key);
std::string DecryptTextWithKey(std::string_view s, std::string_view key);

// --- building blocks, byte level -----------------------------------------------------------------

// RFC 4648 alphabet with "=" padding and no line breaks.
std::string base64Encode(std::string_view bytes);
// Decodes complete groups of four characters, each on its own: "=" ends a group's data ("QQ==" is
// one byte, "QUI=" two); a remainder of fewer than four characters at the end is ignored. Line
// breaks, blanks and any other character outside the alphabet are skipped, so nothing throws.
std::string base64Decode(std::string_view text);

using CastBlock = std::array<std::uint8_t, 16>;
// One CAST-256 block encryption (electronic code book) under a 16..32-byte key.
CastBlock cast256EncryptBlock(std::string_view key, const CastBlock& block);

// CFB-8 over the raw bytes with the key and vector derived from the pass phrase.
enum class CipherDirection { Encipher, Decipher };
std::string cipherBytes(std::string_view bytes, std::string_view passPhrase, CipherDirection direction);

}  // namespace tolva::config
