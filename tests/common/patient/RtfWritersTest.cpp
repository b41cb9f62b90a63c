#include <gtest/gtest.h>

#include "common/patient/RecordingRichText.h"
#include "common/patient/RtfWriters.h"

namespace tolva::patient {
namespace {

TEST(RtfWriters, OutFormatAppendsArialInTheGivenStyle) {
    RecordingRichText doc;
    OutFormat(doc, "Heading", true, false, true, kRed, 14);
    ASSERT_EQ(doc.Runs().size(), 1u);
    const CharFormat f = doc.FormatAt(0);
    EXPECT_EQ(doc.PlainText(), "Heading");
    EXPECT_EQ(f.FontName, "Arial");
    EXPECT_TRUE(f.Bold);
    EXPECT_TRUE(f.Underline);
    EXPECT_EQ(f.Color, kRed);
    EXPECT_EQ(f.Size, 14);
}

}  // namespace
}  // namespace tolva::patient
