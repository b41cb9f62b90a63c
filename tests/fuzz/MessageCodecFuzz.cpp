// The live-update message codec and the server record on arbitrary bytes: decoding refuses only
// with its documented errors, a message that encodes decodes to itself, and a record keeps any
// text and key that fit.
#include "common/db/MessageTranslator.h"
#include "common/db/ServerRecord.h"
#include "platform/base/FormatSettings.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstring>

using namespace tolva;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input = fuzz::asText(data, size);
    const db::TMessageTranslator translator;

    db::TDataSetMsg msg;
    bool decoded = true;
    try {
        translator.DecodeMessage(input, msg);
    } catch (const base::ConvertError&) {
        decoded = false;
    }
    if (decoded) {
        try {
            const std::string text = translator.EncodeMessage(msg);
            db::TDataSetMsg again;
            translator.DecodeMessage(text, again);
            fuzz::check(again == msg, "an encoded message decodes to itself");
        } catch (const db::EMessageFormatError&) {
        }
    }

    // The input as a received record (zero-filled when short).
    db::TServerMessageRecord record{};
    std::memcpy(record.data(), data, std::min(size, record.size()));
    fuzz::check(db::ServerRecordText(record).size() == record[0], "the text has its length byte's size");
    try {
        fuzz::check(db::ServerRecordKey(record).size() == record[256], "the key has its length byte's size");
    } catch (const db::ERecordFormatError&) {
        fuzz::check(record[256] > db::ServerRecordKeyMax, "only an oversized key length is refused");
    }

    // The input split in two as text and key of a record to send.
    const std::size_t cut = size ? data[0] % (size + 1) : 0;
    const std::string_view text = input.substr(0, cut);
    const std::string_view key = input.substr(cut);
    try {
        const db::TServerMessageRecord built = db::BuildServerRecord(text, key);
        fuzz::check(db::ServerRecordText(built) == text, "a text that fits arrives whole");
        fuzz::check(db::ServerRecordKey(built) == key.substr(0, db::ServerRecordKeyMax), "the key's first 8 bytes");
    } catch (const db::ERecordFormatError&) {
        fuzz::check(text.size() > db::ServerRecordTextMax, "only an oversized text is refused");
    }
    return 0;
}
