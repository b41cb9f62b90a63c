#include "platform/base/TextEncoding.h"

#include <gtest/gtest.h>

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

TEST(TextEncoding, RejectsWhatWindows1252CannotHold) {
    EXPECT_THROW(utf8ToWin1252("Ω"), EncodingError);
    EXPECT_THROW(utf8ToWin1252("\xC3"), EncodingError);          // cut sequence
    EXPECT_THROW(utf8ToWin1252("\xC0\xAF"), EncodingError);      // overlong
    EXPECT_FALSE(isWin1252Representable("日本"));
    EXPECT_TRUE(isWin1252Representable("Grüße €"));
    EXPECT_FALSE(isValidUtf8("\xFF"));
}
