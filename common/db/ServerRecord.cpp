/*
 * Packs a text and a database key into the fixed server record and reads them back out; the
 * builder writes both length bytes and the zero fill, and only the key reader checks its length
 * byte.
 */
#include "common/db/ServerRecord.h"

#include <algorithm>

namespace tolva::db {

TServerMessageRecord BuildServerRecord(std::string_view text, std::string_view databaseKey) {
    if (text.size() > ServerRecordTextMax)
        throw ERecordFormatError("A server message of " + std::to_string(text.size()) +
                                 " bytes does not fit into a record (at most 255)");
    TServerMessageRecord record{};
    record[0] = static_cast<unsigned char>(text.size());
    std::copy(text.begin(), text.end(), record.begin() + 1);
    // The key is cut silently, so a 10-byte key keeps its first 8 bytes and K becomes 8.
    const std::string_view key = databaseKey.substr(0, ServerRecordKeyMax);
    record[1 + ServerRecordTextMax] = static_cast<unsigned char>(key.size());
    std::copy(key.begin(), key.end(), record.begin() + 2 + ServerRecordTextMax);
    return record;
}

std::string ServerRecordText(const TServerMessageRecord& record) {
    return std::string(reinterpret_cast<const char*>(record.data()) + 1, record[0]);
}

std::string ServerRecordKey(const TServerMessageRecord& record) {
    const std::size_t k = record[1 + ServerRecordTextMax];
    // K comes from the wire and can be up to 255; above 8, the read would run past the end of the
    // 265-byte array.
    if (k > ServerRecordKeyMax)
        throw ERecordFormatError("A received record names a key of " + std::to_string(k) +
                                 " bytes (at most 8)");
    return std::string(reinterpret_cast<const char*>(record.data()) + 2 + ServerRecordTextMax, k);
}

}  // namespace tolva::db
