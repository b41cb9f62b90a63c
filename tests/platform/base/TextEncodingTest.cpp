#include "platform/base/TextEncoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tolva::base;

TEST(TextEncoding, RoundTripsGermanTextAndEuro) {
    const std::string utf8 = "Grüße € ½ „Zitat“ – Œ";
    const std::string cp = utf8ToWin1252(utf8);
    EXPECT_EQ(cp, std::string("Gr\xFC\xDF" "e \x80 \xBD \x84Zitat\x93 \x96 \x8C"));
    EXPECT_EQ(win1252ToUtf8(cp), utf8);
}

TEST(TextEncoding, EveryByteDecodesAndEncodesBack) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    EXPECT_EQ(utf8ToWin1252(win1252ToUtf8(all)), all);
}

// The forms that write into a string reused from text to text: a longer text before must not
// leave bytes behind, and the result equals the returning form's.
TEST(TextEncoding, ConversionsIntoAReusedStringLeaveNothingOfTheTextBefore) {
    std::string all;
    for (int b = 255; b >= 0; --b) all += static_cast<char>(b);
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"Grüße € „Zitat“", "Gr\xFC\xDF" "e \x80 \x84Zitat\x93"}, {"", ""}, {"€", "\x80"}, {"ab", "ab"}};
    std::string decoded(1000, '#'), encoded(1000, '#');
    win1252ToUtf8(all, decoded);
    utf8ToWin1252(decoded, encoded);
    EXPECT_EQ(encoded, all);
    for (const auto& [utf8, cp1252] : texts) {
        utf8ToWin1252(utf8, encoded);
        EXPECT_EQ(encoded, cp1252);
        win1252ToUtf8(cp1252, decoded);
        EXPECT_EQ(decoded, utf8);
    }
    EXPECT_THROW(utf8ToWin1252("a\xC3", encoded), EncodingError);
    EXPECT_THROW(utf8ToWin1252("\xC3(", encoded), EncodingError);       // no continuation byte
    EXPECT_THROW(utf8ToWin1252("\xC2\x9F", encoded), EncodingError);   // U+009F: not in Windows-1252
    utf8ToWin1252("\xC2\x81\xC2\xA0\xC3\xBF", encoded);                 // U+0081 is, as are U+00A0..U+00FF
    EXPECT_EQ(encoded, "\x81\xA0\xFF");
}

TEST(TextEncoding, RejectsWhatWindows1252CannotHold) {
    EXPECT_THROW(utf8ToWin1252("Ω"), EncodingError);
    EXPECT_THROW(utf8ToWin1252("\xC3"), EncodingError);          // cut sequence
    EXPECT_THROW(utf8ToWin1252("\xC0\xAF"), EncodingError);      // overlong
    EXPECT_FALSE(isWin1252Representable("日本"));
    EXPECT_TRUE(isWin1252Representable("Grüße €"));
    EXPECT_FALSE(isValidUtf8("\xFF"));
}
