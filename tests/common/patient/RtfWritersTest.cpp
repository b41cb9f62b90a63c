// The writers against the recording document: texts, attributes, rules, the no-data line, fragment
// streams and the restyling of a stretch.
#include <gtest/gtest.h>

#include "common/patient/RecordingRichText.h"
#include "common/patient/RtfWriters.h"
#include "TextRunPrint.h"

namespace tolva::patient {
namespace {

// Unlike the reader test's helper, this one requires every attribute except alignment.
CharFormat format(std::string name, bool bold, bool italic, bool underline, TColor color, int size,
                  VerticalAlign align = VerticalAlign::Normal) {
    return CharFormat{std::move(name), bold, italic, underline, color, size, align};
}

TEST(RtfWriters, OutFormatAndOutRtfAppendWithTheirAttributes) {
    RecordingRichText doc;
    // Plain OutRTF text gets this name while no writer has set a font yet.
    doc.DefaultFontName = "Control Font";
    OutRTF(doc, "plain ");
    OutFormat(doc, "Heading", true, false, true, kRed, 14);
    OutRTF(doc, " tail");  // keeps the font in force at the end, resets style, colour and size
    OutFormat(doc, "it", false, true, false, kGreen, 12);

    // OutRTF text is black, size 10 and unstyled. It takes the default font before any OutFormat
    // and the last font in force after one, Arial here.
    const std::vector<TextRun> expected = {
        {"plain ", format("Control Font", false, false, false, kBlack, 10)},
        {"Heading", format("Arial", true, false, true, kRed, 14)},
        {" tail", format("Arial", false, false, false, kBlack, 10)},
        {"it", format("Arial", false, true, false, kGreen, 12)},
    };
    EXPECT_EQ(doc.Runs(), expected);
    // Each writer leaves the caret at the end with nothing selected.
    EXPECT_EQ(doc.SelStart(), doc.TextLength());
    EXPECT_EQ(doc.SelLength(), 0);
}

TEST(RtfWriters, TextAlwaysGoesToTheEndReplacingNothing) {
    RecordingRichText doc;
    OutRTF(doc, "abc");
    doc.SetSelection(1, 1);  // a selection elsewhere is left alone
    OutFormat(doc, "d", false, false, false, kBlack, 10);
    EXPECT_EQ(doc.PlainText(), "abcd");
}

TEST(RtfWriters, OutlnWritesOneParagraphBreakPerLine) {
    struct Case {
        const char* text;
        int count;
        std::vector<std::string> paragraphs;
    };
    // Outln writes the text once per line, each time followed by a break. "x" with 2 gives
    // "x\nx\n", and "" with 1 gives one break. A count of zero or less writes nothing, not even
    // the text.
    for (const Case& c : {Case{"", 1, {"", ""}}, Case{"x", 2, {"x", "x", ""}}, Case{"x", 0, {}}, Case{"x", -3, {}}}) {
        RecordingRichText doc;
        Outln(doc, c.text, c.count);
        EXPECT_EQ(doc.Paragraphs(), c.paragraphs) << c.text << " x" << c.count;
    }
    RecordingRichText doc;
    Outln(doc, "ab", 1);
    // "ab" and one break make 3 positions, and the empty line after the break is not counted.
    EXPECT_EQ(doc.TextLength(), 3) << "CR LF is one position";
    EXPECT_EQ(doc.LineCount(), 1);
}

TEST(RtfWriters, RuleWidthScalesWithTheControl) {
    struct Case {
        int width;
        const char* text;
        int count;
        bool full;
        int repeats;
    };
    for (const Case& c : {
             Case{716, "_", 97, true, 98},     // the reference width itself is widened a little
             Case{800, "_", 97, true, 108},
             Case{716, ". ", 85, true, 86},
             Case{594, "_ ", 62, false, 61},   // 63 less 2 for a two-character text
             Case{594, "_", 62, false, 60},    // 63 less 3 for one character
             Case{716, "_ ", 62, false, 73},   // 74.7 -> 75, less 2
             Case{358, "_", 97, true, 48},     // half width: 48.5 rounds to the even 48
             Case{20, "_ ", 62, false, 0},     // nothing left on a narrow control
         }) {
        // The count is checked on its own and then through OutChar on a document of the same
        // width, and the two must agree.
        EXPECT_EQ(RuleRepeatCount(c.width, c.text, c.count, c.full), c.repeats)
            << c.width << " '" << c.text << "' " << c.count << " " << c.full;
        RecordingRichText doc(c.width);
        OutChar(doc, c.text, c.count, c.full);
        // The written text is the repeat count times the text's length; a count of zero writes
        // nothing.
        EXPECT_EQ(doc.PlainText().size(), std::string(c.text).size() * static_cast<std::size_t>(std::max(c.repeats, 0)));
        if (c.repeats > 0) {
            // A rule is written black, size 10 and unstyled, with no font name.
            EXPECT_EQ(doc.Runs().front().Format, format("", false, false, false, kBlack, 10));
        }
    }
}

TEST(RtfWriters, NoDataLineWithItsBlankLines) {
    struct Case {
        int row;
        bool addLine;
        std::vector<std::string> paragraphs;
    };
    // Row -1 puts a blank paragraph before the no-data line, and addLine adds one after it;
    // another row gives only the line.
    for (const Case& c : {Case{-1, false, {"", "<keine Daten vorhanden>"}},
                          Case{-1, true, {"", "<keine Daten vorhanden>", ""}},
                          Case{3, false, {"<keine Daten vorhanden>"}}}) {
        RecordingRichText doc;
        OutNoData(doc, c.row, c.addLine);
        EXPECT_EQ(doc.Paragraphs(), c.paragraphs) << c.row << " " << c.addLine;
        // FormatAt looks at the line's first character, which comes after the leading break when
        // the row is -1.
        const int at = c.row == -1 ? 1 : 0;
        EXPECT_EQ(doc.FormatAt(at), format("Arial", false, false, false, kBlack, 10));
    }
}

TEST(RtfWriters, FormatRtfRestylesAStretchAndPutsTheCaretBack) {
    RecordingRichText doc;
    OutRTF(doc, "ab");
    doc.InsertRtf(R"({\rtf1 m\super 3\nosupersub})");
    OutRTF(doc, "cd");
    // The caret sits at 5, between c and d, to show it comes back there after the restyling.
    doc.SetCaret(5);

    // The stretch starts at 2 and is 2 long, covering "m3" of "abm3cd".
    FormatRTF(doc, true, false, true, kBlue, 11, 2, 2);

    EXPECT_EQ(doc.PlainText(), "abm3cd");
    EXPECT_EQ(doc.SelStart(), 5);
    EXPECT_EQ(doc.SelLength(), 0);
    EXPECT_EQ(doc.FormatAt(2), format("Arial", true, false, true, kBlue, 11));
    // The raised 3 takes the new attributes but keeps its superscript.
    EXPECT_EQ(doc.FormatAt(3), format("Arial", true, false, true, kBlue, 11, VerticalAlign::Superscript))
        << "the raised position stays";
    // Positions 1 and 4 keep OutRTF's size 10.
    EXPECT_EQ(doc.FormatAt(1).Size, 10) << "outside the stretch nothing changes";
    EXPECT_EQ(doc.FormatAt(4).Size, 10);
}

TEST(RtfWriters, StreamInReadsToTheEndAndAShortReadIsNoError) {
    // Ten bytes with the read position at 4, so the first chunk is "4567".
    MemoryStream stream{"0123456789", 4};
    char buffer[16];
    int read = -1;
    // A return of 0 means no error, and read holds how many bytes were copied.
    EXPECT_EQ(EditStreamInCallback(stream, buffer, 4, read), 0);
    EXPECT_EQ(read, 4);
    EXPECT_EQ(std::string(buffer, 4), "4567");
    // Only "89" is left, so 2 bytes come back; at the end of the stream 0 bytes come back, still
    // with return 0.
    EXPECT_EQ(EditStreamInCallback(stream, buffer, 16, read), 0) << "the last chunk is shorter than asked";
    EXPECT_EQ(read, 2);
    EXPECT_EQ(EditStreamInCallback(stream, buffer, 16, read), 0);
    EXPECT_EQ(read, 0);
}

TEST(RtfWriters, FragmentsReplaceTheSelectionAndReportWhatWasInserted) {
    // PutRTFSelection reads from the stream's position; CopySelectionFromStreamTo rewinds first.
    const std::string rtf = R"({\rtf1 m\super 2})";
    // The stream's position is at its end, so a read from there yields nothing.
    MemoryStream stream{rtf, rtf.size()};
    RecordingRichText doc;
    OutRTF(doc, "1 qm");
    // The selection covers "qm".
    doc.SetSelection(2, 2);
    EXPECT_EQ(PutRTFSelection(doc, stream), 0);
    EXPECT_EQ(doc.PlainText(), "1 qm") << "nothing read, nothing replaced";
    // The whole fragment replaces "qm" with "m" and a raised "2", 2 characters in all, and the
    // caret ends after them at 4.
    EXPECT_EQ(CopySelectionFromStreamTo(doc, stream), 2);
    EXPECT_EQ(doc.PlainText(), "1 m2");
    EXPECT_EQ(doc.SelStart(), 4);

    // A fragment larger than one read of the stream comes in whole.
    std::string big = R"({\rtf1 )" + std::string(10000, 'x') + "}";
    // The position starts at 0 and the fragment is larger than one read, so it has to come in over
    // several reads.
    MemoryStream bigStream{big, 0};
    RecordingRichText other;
    EXPECT_EQ(CopySelectionFromStreamTo(other, bigStream), 10000);
    EXPECT_EQ(other.TextLength(), 10000);

    // An empty stream inserts nothing and returns 0, leaving the earlier text as it was.
    MemoryStream empty;
    EXPECT_EQ(CopySelectionFromStreamTo(other, empty), 0);
    EXPECT_EQ(other.TextLength(), 10000);
}

TEST(RecordingRichText, LinesAndLinePositions) {
    RecordingRichText doc;
    EXPECT_EQ(doc.LineCount(), 0);
    OutRTF(doc, "ab\r\ncd\r\n");
    EXPECT_EQ(doc.LineCount(), 2) << "the empty line after a final break is not counted";
    EXPECT_EQ(doc.LineFromChar(0), 0);
    EXPECT_EQ(doc.LineFromChar(4), 1);
    EXPECT_EQ(doc.LineFromChar(6), 2);
    EXPECT_EQ(doc.LineIndex(1), 3);
    EXPECT_EQ(doc.LineIndex(2), 6);
    EXPECT_EQ(doc.LineIndex(3), -1);
    // Removing the text of the last line: from its start to the caret.
    OutRTF(doc, "ef");
    // The caret is at 8 and its line starts at 6, so "ef" is selected and replaced by nothing.
    const int start = doc.LineIndex(doc.LineFromChar(doc.SelStart()));
    doc.SetSelection(start, doc.SelStart() - start);
    doc.ReplaceSelection("", CharFormat{});
    EXPECT_EQ(doc.PlainText(), "ab\ncd\n");
    doc.BeginUpdate();
    doc.BeginUpdate();
    doc.EndUpdate();
    // Two BeginUpdate calls and one EndUpdate call leave a depth of 1.
    EXPECT_EQ(doc.UpdateDepth(), 1);
    doc.Clear();
    EXPECT_EQ(doc.TextLength(), 0);
}

}  // namespace
}  // namespace tolva::patient
