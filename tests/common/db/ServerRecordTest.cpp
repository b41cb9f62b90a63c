/*
 * Checks that BuildServerRecord lays out a fixed record of a length byte with its text, then a
 * length byte with its key, and that ServerRecordText and ServerRecordKey read back only as many
 * bytes as each length byte gives. The hand-written expectedBytes is compared against the
 * builder's whole array, so the unused bytes are checked as well.
 */
#include "common/db/ServerRecord.h"

#include <gtest/gtest.h>

using namespace tolva::db;

namespace {

// The layout written out by hand, independently of the builder.
std::string expectedBytes(const std::string& text, const std::string& key) {
    // 265 bytes are one length byte, 255 text bytes, one key length byte at 256 and eight key
    // bytes from 257; every byte not written stays zero.
    std::string r(265, '\0');
    r[0] = static_cast<char>(text.size());
    r.replace(1, text.size(), text);
    r[256] = static_cast<char>(key.size());
    r.replace(257, key.size(), key);
    return r;
}

// Copies the full fixed-size array, padding included, so a stray byte past either length fails the
// comparison.
std::string bytesOf(const TServerMessageRecord& rec) {
    return std::string(reinterpret_cast<const char*>(rec.data()), rec.size());
}

TEST(ServerRecord, LayoutIsLengthTextKeyLengthKey) {
    struct Case {
        const char* name;
        std::string text;
        std::string key;
        std::string keySent;
    };
    // keySent is the key as the record carries it: only its first eight characters, so
    // "ABCDEFGHIJ" becomes "ABCDEFGH", while text of up to 255 bytes, zero bytes included, goes in
    // whole.
    const Case cases[] = {
        {"empty", "", "", ""},
        {"pong", "aPong*x\x05\x06", "575D06BE", "575D06BE"},
        {"separators inside", "aLiveUpdate*T\x03" "1\x03ID\x03" "0\x03" "a\x0B" "b\x0B\x03\x05\x06", "00610061",
         "00610061"},
        {"zero and high bytes", std::string("a\0b\xFF\x80", 5), "", ""},
        {"255 bytes", std::string(255, 'x'), "0123456789", "01234567"},
        {"key over 8 cut", "q", "ABCDEFGHIJ", "ABCDEFGH"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TServerMessageRecord rec = BuildServerRecord(c.text, c.key);
        EXPECT_EQ(bytesOf(rec), expectedBytes(c.text, c.keySent));
        EXPECT_EQ(ServerRecordText(rec), c.text);
        EXPECT_EQ(ServerRecordKey(rec), c.keySent);
    }
}

// 256 is the first length a one-byte length field cannot hold, so the builder throws instead of
// cutting the text.
TEST(ServerRecord, TextOverOneRecordIsRefusedNotCut) {
    for (std::size_t size : {256u, 300u, 1000u})
        EXPECT_THROW(BuildServerRecord(std::string(size, 'x'), "00000000"), ERecordFormatError) << size;
}

TEST(ServerRecord, ReceivedRecordsReadOnlyTheirLengths) {
    // Garbage after the significant bytes is no part of the text or key.
    TServerMessageRecord rec;
    // Every byte is 0xAB, so anything read past a length shows up in the result.
    rec.fill(0xAB);
    rec[0] = 3;
    rec[256] = 2;
    EXPECT_EQ(ServerRecordText(rec), "\xAB\xAB\xAB");
    EXPECT_EQ(ServerRecordKey(rec), "\xAB\xAB");
    // 255, the largest value of the byte, fills bytes 1 to 255 exactly and is still valid.
    rec[0] = 255;
    EXPECT_EQ(ServerRecordText(rec).size(), 255u);
    rec[256] = 9;  // a key longer than the field is a broken record
    EXPECT_THROW(ServerRecordKey(rec), ERecordFormatError);
}

}  // namespace
