// The Base64 decoder and the string cipher on arbitrary text: deciphering never fails, and what
// can be enciphered again reads back unchanged.
#include "common/config/Encryption.h"
#include "platform/base/TextEncoding.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace tolva;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input = fuzz::asText(data, size);
    const std::string decoded = config::base64Decode(input);
    fuzz::check(decoded.size() <= input.size(), "decoding never grows the text");
    fuzz::check(config::base64Decode(config::base64Encode(input)) == input, "Base64 round trip");

    const std::string plain = config::DecryptText(input);
    if (base::isWin1252Representable(plain))
        fuzz::check(config::DecryptText(config::EncryptText(plain)) == plain, "cipher round trip");
    return 0;
}
