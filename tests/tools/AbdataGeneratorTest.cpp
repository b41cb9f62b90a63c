// The generator's files follow the delivery layout the readers rely on: the first five header
// lines, the definition blocks, the insert-ending field last, and an end block whose counts and
// line total match the file.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/base/TextEncoding.h"
#include "tests/tools/AbdataGenerator.h"

namespace tolva::tools {
namespace {

// Splits on the exact end of line and converts each line back to UTF-8. A trailing piece without
// an end of line fails the test and is dropped; empty input gives no lines.
std::vector<std::string> splitLines(const std::string& bytes, const std::string& eol) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find(eol, start);
        EXPECT_NE(end, std::string::npos) << "unterminated last line";
        if (end == std::string::npos) break;
        lines.push_back(base::win1252ToUtf8(bytes.substr(start, end - start)));
        start = end + eol.size();
    }
    return lines;
}

// Runs every kind of the update run through all three definition layouts with 5 inserts, 4 updates
// and 3 deletes interleaved, checking the header, block sizes, record counts, end block and ending
// fields.
TEST(AbdataGenerator, LayoutAndEndBlockOfEveryKind) {
    for (const std::string& kind : generatorKindNames()) {
        for (DefinitionLayout layout : {DefinitionLayout::None, DefinitionLayout::With00F, DefinitionLayout::Numbered0108}) {
            SCOPED_TRACE(kind + " layout " + std::to_string(static_cast<int>(layout)));
            DeliveryOptions o;
            o.kindName = kind;
            o.inserts = 5;
            o.updates = 4;
            o.deletes = 3;
            o.interleave = true;
            o.definitions = layout;
            const Delivery d = generateDelivery(o);
            EXPECT_EQ(d.fileName, kind + ".UPD");
            const auto lines = splitLines(d.bytes, "\r\n");
            // Guards the fixed header indexes read below.
            ASSERT_GE(lines.size(), 13u);
            EXPECT_EQ(static_cast<std::int64_t>(lines.size()), d.lineCount);
            EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
                      (std::vector<std::string>{"00K", "01" + kind, "02UPD", "0320240101", "0420231215"}));
            EXPECT_EQ(lines[6], "06" + o.title);

            const int definitions = std::stoi(lines[8].substr(2));
            const std::size_t blockLines = layout == DefinitionLayout::None ? 0 : 8;
            EXPECT_EQ(definitions == 0, layout == DefinitionLayout::None);
            const std::size_t bodyStart = 9 + static_cast<std::size_t>(definitions) * blockLines;
            if (layout == DefinitionLayout::With00F) {
                EXPECT_EQ(lines[9], "00F");
            }
            if (layout == DefinitionLayout::Numbered0108) {
                EXPECT_EQ(lines[16], "08");
            }

            // Records: kind lines and field lines; counts per kind.
            int i = 0, u = 0, del = 0;
            std::size_t n = bodyStart;
            for (; n < lines.size() && lines[n] != "00E"; ++n) {
                if (lines[n] == "00I") ++i;
                if (lines[n] == "00U") ++u;
                if (lines[n] == "00D") ++del;
            }
            EXPECT_EQ(i, 5);
            EXPECT_EQ(u, 4);
            EXPECT_EQ(del, 3);
            // "00E" and its four fields have to be the last five lines.
            ASSERT_EQ(n + 5, lines.size());
            EXPECT_EQ(lines[n + 1], "01" + std::to_string(del));
            EXPECT_EQ(lines[n + 2], "02" + std::to_string(i));
            EXPECT_EQ(lines[n + 3], "03" + std::to_string(u));
            // Field 04 of the end block is the file's total line count.
            EXPECT_EQ(lines[n + 4], "04" + std::to_string(lines.size()));

            // Every insert ends with its ending field, every delete with its (last) key field.
            const std::string ending = insertEndingField(kind, o.validDate);
            for (const GenRecord& r : d.records) {
                ASSERT_FALSE(r.fields.empty());
                if (r.kind == 'I') {
                    EXPECT_EQ(r.fields.back().number, ending);
                }
                if (r.kind == 'D') {
                    // TLG_HA3 deletes end with their second key field "02".
                    EXPECT_EQ(r.fields.back().number, kind == "TLG_HA3" ? "02" : "01");
                }
            }
        }
    }
}

// A PAC_APO file dated before the cut-over, written with LF only and ascending field order.
TEST(AbdataGenerator, OptionsChangeTheFileAsAsked) {
    DeliveryOptions o;
    o.kindName = "PAC_APO";
    o.inserts = 3;
    o.lfOnly = true;
    o.validDate = "20100815";
    o.order = FieldOrder::Ascending;
    const Delivery d = generateDelivery(o);
    EXPECT_EQ(d.bytes.find('\r'), std::string::npos);
    EXPECT_EQ(insertEndingField("PAC_APO", "20100815"), "88");
    EXPECT_EQ(insertEndingField("PAC_APO", "20100901"), "92");
    for (const GenRecord& r : d.records) {
        EXPECT_NE(r.find("39"), nullptr);
        EXPECT_EQ(r.find("92"), nullptr);
        // "I1" is the only field number starting with a letter, and letters sort after digits.
        EXPECT_EQ(r.fields.back().number, "I1");  // ascending: letters after digits
    }

    o.fault = Fault::MissingEnd;
    EXPECT_EQ(generateDelivery(o).bytes.find("00E"), std::string::npos);
    o.fault = Fault::BadDate;
    o.kindName = "LAE_APO";
    // faultAt 0 is a valid insert, so the throw comes from the kind check.
    EXPECT_THROW(generateDelivery(o), std::invalid_argument);
    o.kindName = "NOPE";
    o.fault = Fault::None;
    // An unknown kind throws in kindSpec before any record is made.
    EXPECT_THROW(generateDelivery(o), std::invalid_argument);
}

// Output depends only on the options: equal options give identical bytes, and another seed changes
// the HA3 values.
TEST(AbdataGenerator, SameSeedSameFile) {
    DeliveryOptions o;
    o.kindName = "HA3";
    o.inserts = 20;
    o.updates = 5;
    EXPECT_EQ(generateDelivery(o).bytes, generateDelivery(o).bytes);
    DeliveryOptions other = o;
    other.seed = 2;
    EXPECT_NE(generateDelivery(o).bytes, generateDelivery(other).bytes);
}

}  // namespace
}  // namespace tolva::tools
