/*
 * Tests the text form of dataset messages. EncodeMessage writes target, kind, key fields and
 * options, each closed by #3, then every key followed by #11 and a final #3. DecodeMessage reads
 * that text back into an existing TDataSetMsg. SplitFields is checked alone for empty fields at
 * gaps and ends. Decode cases start from filled messages to show which fields the text overwrites,
 * also when a ConvertError stops it. Encode must refuse messages whose text would read back
 * differently. KeyValueToString must write doubles that read back exactly.
 */
#include "common/db/MessageTranslator.h"

#include <gtest/gtest.h>

#include "platform/base/FormatSettings.h"

using namespace tolva::db;

namespace {

// Wraps each C string as a string-typed TKeyValue, so arrays built here compare equal to what
// DecodeMessage yields, since it reads every key back as text.
std::vector<TKeyValue> strings(std::initializer_list<const char*> items) {
    std::vector<TKeyValue> out;
    for (const char* s : items) out.emplace_back(std::string(s));
    return out;
}

// Builds a message field by field; kind is narrowed to uint8_t, so callers keep to 0..255, as the
// mixed-types case does with 255.
TDataSetMsg message(std::string target, int kind, std::string keyFields, unsigned long options,
                    TKeyValues keys) {
    TDataSetMsg m;
    m.Target = std::move(target);
    m.Kind = static_cast<std::uint8_t>(kind);
    m.KeyFields = std::move(keyFields);
    m.Options = TMsgOptions(options);
    m.KeyValues = std::move(keys);
    return m;
}

// The leading and trailing rules combine, so "|" yields no fields, the same as "".
TEST(SplitFields, FollowsTheProductRulesForGapsAndEnds) {
    struct Case {
        std::string text;
        std::vector<std::string> fields;
    };
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a|b", {"a", "b"}},
        {"a||b", {"a", "", "b"}},
        {"a|||b", {"a", "", "", "b"}},
        {"|a", {"a"}},         // a single leading separator loses the first empty field
        {"||a", {"", "a"}},    // the gap between the two leading separators counts
        {"a|", {"a"}},         // a trailing separator adds nothing
        {"a||", {"a", ""}},
        {"|", {}},
    };
    // The input text is streamed into the failure so a broken case names itself.
    for (const Case& c : cases) EXPECT_EQ(SplitFields(c.text, '|'), c.fields) << c.text;
}

TEST(MessageTranslator, EncodesToTheExactTextForm) {
    struct Case {
        const char* name;
        TDataSetMsg msg;
        std::string text;
    };
    // Example: Single("17") with options 3 encodes as A, 1, ID, 3, each closed by #3, then 17#11
    // and a closing #3. Integer 17 gives the same text. Doubles follow the process settings
    // ("2,5"), booleans read "True", Null writes nothing between its #11 marks, and an empty array
    // leaves only the closing #3.
    const Case cases[] = {
        {"single key", message("A", 1, "ID", 3, TKeyValues::Single(std::string("17"))),
         "A\x03" "1\x03ID\x03" "3\x03" "17\x0B\x03"},
        {"integer key", message("A", 1, "ID", 3, TKeyValues::Single(std::int64_t{17})),
         "A\x03" "1\x03ID\x03" "3\x03" "17\x0B\x03"},
        {"empty key fields", message("T", 0, "", 0, TKeyValues::Single(std::string("5"))),
         "T\x03" "0\x03\x03" "0\x03" "5\x0B\x03"},
        {"three keys, middle empty", message("T", 2, "A;B;C", 63, TKeyValues::Array(strings({"x", "", "z"}))),
         "T\x03" "2\x03" "A;B;C\x03" "63\x03x\x0B\x0Bz\x0B\x03"},
        {"empty array", message("T", 2, "ID", 0, TKeyValues::Array({})), "T\x03" "2\x03ID\x03" "0\x03\x03"},
        {"mixed types, Null as empty", message("T", 255, "A,B,C,D", 32,
                                               TKeyValues::Array({std::int64_t{-4}, 2.5, true, std::monostate{}})),
         "T\x03" "255\x03" "A,B,C,D\x03" "32\x03-4\x0B" "2,5\x0BTrue\x0B\x0B\x03"},
        {"umlauts pass unchanged", message("Kunden", 1, "NAME", 1, TKeyValues::Single(std::string("Müller"))),
         "Kunden\x03" "1\x03NAME\x03" "1\x03M\xC3\xBCller\x0B\x03"},
    };
    TMessageTranslator t;
    for (const Case& c : cases) EXPECT_EQ(t.EncodeMessage(c.msg), c.text) << c.name;
}

TEST(MessageTranslator, DecodesWhatItEncodesWithKeysAsStrings) {
    TMessageTranslator t;
    const TDataSetMsg sent = message("A", 1, "ID", 3, TKeyValues::Single(std::int64_t{17}));
    TDataSetMsg got;
    t.DecodeMessage(t.EncodeMessage(sent), got);
    // The Single int64 key returns as a one-element Array of the string "17", so a round trip
    // keeps the text but not the key's type or shape.
    EXPECT_EQ(got, message("A", 1, "ID", 3, TKeyValues::Array(strings({"17"}))));

    TDataSetMsg three;
    t.DecodeMessage(t.EncodeMessage(message("T", 2, "A;B;C", 5, TKeyValues::Array(strings({"x", "", "z"})))),
                    three);
    EXPECT_EQ(three.KeyValues, TKeyValues::Array(strings({"x", "", "z"})));
    EXPECT_EQ(three.Options, TMsgOptions(5));
}

TEST(MessageTranslator, DecodeSetsOnlyTheFieldsTheTextCarries) {
    const TDataSetMsg before = message("old", 9, "OLDKEY", 1, TKeyValues::Single(std::string("k")));
    struct Case {
        const char* name;
        std::string text;
        TDataSetMsg expected;
    };
    // 65 is 64+1, and only bit 0 survives because bits above 5 are dropped. An empty key list
    // keeps the old keys. A leading #11 loses its empty field under the SplitFields rule.
    const Case cases[] = {
        {"two fields", "T\x03" "2\x03", message("T", 2, "OLDKEY", 1, TKeyValues::Single(std::string("k")))},
        {"empty key list keeps keys", "T\x03" "0\x03" "F\x03" "4\x03\x03",
         message("T", 0, "F", 4, TKeyValues::Single(std::string("k")))},
        {"option bits above 5 ignored", "T\x03" "0\x03" "F\x03" "65\x03" "1\x0B\x03",
         message("T", 0, "F", 1, TKeyValues::Array(strings({"1"})))},
        {"empty first key lost", "T\x03" "0\x03" "F\x03" "0\x03\x0B" "b\x0B\x03",
         message("T", 0, "F", 0, TKeyValues::Array(strings({"b"})))},
        {"sixth field ignored", "T\x03" "1\x03" "F\x03" "0\x03" "v\x0B\x03" "extra\x03",
         message("T", 1, "F", 0, TKeyValues::Array(strings({"v"})))},
    };
    TMessageTranslator t;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a copy of before, so fields the text does not carry show their old
        // values.
        TDataSetMsg m = before;
        t.DecodeMessage(c.text, m);
        EXPECT_EQ(m, c.expected);
    }
}

TEST(MessageTranslator, TextWithoutTargetShiftsEveryField) {
    // What an empty target would have produced: the kind lands in Target, the key fields in Kind.
    TMessageTranslator t;
    TDataSetMsg m;
    // ... and the key list in Options, which is no number.
    EXPECT_THROW(t.DecodeMessage("\x03" "1\x03" "7\x03" "0\x03" "5\x0B\x03", m), tolva::base::ConvertError);
    // Target, Kind and KeyFields were assigned before Options failed, so they keep the shifted
    // values.
    EXPECT_EQ(m.Target, "1");
    EXPECT_EQ(m.Kind, 7);
    EXPECT_EQ(m.KeyFields, "0");
}

TEST(MessageTranslator, BadNumbersRaiseWithEarlierFieldsSet) {
    struct Case {
        std::string text;
        std::string target;
        std::string keyFields;
    };
    // Decode assigns fields in order and stops at the first bad number. A bad Kind leaves
    // KeyFields at "old", while a bad Options fails after KeyFields became "F". Kind must fit a
    // byte, so 256 and -1 fail.
    const Case cases[] = {
        {"T\x03x\x03" "F\x03" "0\x03" "v\x0B\x03", "T", "old"},   // Kind not a number
        {"T\x03" "256\x03" "F\x03" "0\x03", "T", "old"},          // Kind beyond a byte
        {"T\x03-1\x03" "F\x03" "0\x03", "T", "old"},
        {"T\x03" "1\x03" "F\x03" "3a\x03" "v\x0B\x03", "T", "F"},  // Options not a number
    };
    TMessageTranslator t;
    for (const Case& c : cases) {
        TDataSetMsg m;
        m.KeyFields = "old";
        EXPECT_THROW(t.DecodeMessage(c.text, m), tolva::base::ConvertError) << c.text;
        EXPECT_EQ(m.Target, c.target);
        EXPECT_EQ(m.KeyFields, c.keyFields);
        // No case reaches the key list, so the keys stay unassigned.
        EXPECT_FALSE(m.KeyValues.IsAssigned());
    }
}

TEST(MessageTranslator, RefusesMessagesThatWouldArriveAltered) {
    struct Case {
        const char* name;
        TDataSetMsg msg;
    };
    const Case cases[] = {
        {"empty target", message("", 1, "ID", 0, TKeyValues::Single(std::string("1")))},
        {"#3 in target", message("A\x03" "B", 1, "ID", 0, TKeyValues::Single(std::string("1")))},
        {"#3 in key fields", message("A", 1, "I\x03" "D", 0, TKeyValues::Single(std::string("1")))},
        {"#3 in a key", message("A", 1, "ID", 0, TKeyValues::Array(strings({"1", "x\x03y"})))},
        {"#11 in a key", message("A", 1, "ID", 0, TKeyValues::Array(strings({"1", "x\x0By"})))},
        {"terminator in a key", message("A", 1, "ID", 0, TKeyValues::Single(std::string("1\x05\x06")))},
        {"terminator in target", message("A\x05\x06", 1, "ID", 0, TKeyValues::Single(std::string("1")))},
        {"empty first key", message("A", 1, "A;B", 0, TKeyValues::Array(strings({"", "z"})))},
        {"Null single key", message("A", 1, "ID", 0, TKeyValues::Single(std::monostate{}))},
        {"no keys at all", message("A", 1, "ID", 0, TKeyValues())},
    };
    TMessageTranslator t;
    // Each case would decode into something other than what was sent. An empty target shifts every
    // field, a #3 or #11 inside a value splits it, and an empty first key is dropped. A Null
    // single key or no keys at all leaves nothing to send.
    for (const Case& c : cases) EXPECT_THROW(t.EncodeMessage(c.msg), EMessageFormatError) << c.name;
    // #11 alone and a lone #5 or #6 are harmless outside the key list.
    EXPECT_NO_THROW(t.EncodeMessage(message("A\x0B", 1, "I\x05" "D\x06", 0, TKeyValues::Single(std::string("1")))));
}

}  // namespace

namespace {

// A double key's text reads back as the same double, in the process settings' form.
TEST(KeyValueToString, DoublesReadBackExactly) {
    // The values need many significant digits, down to the smallest subnormal 5e-324, so any
    // rounding in the text would change the value read back.
    for (const double v : {0.1 + 0.2, 1.0 / 3, 2.5, -2.5e-10, 1e300, 123456789.12345679, 5e-324}) {
        const std::string text = KeyValueToString(v);
        EXPECT_EQ(tolva::base::StrToFloat(text), v) << text;
        EXPECT_EQ(text.find('.'), std::string::npos) << text;  // "," as the settings write it
    }
}

}  // namespace
