// The writers on a Qt text document (the formats the document ends up with, and agreement with the
// recording document), and the deferred caption timer.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextBlock>
#include <QTextEdit>
#include <functional>
#include <memory>

#include "common/constants/FieldNames.h"
#include "common/constants/MessageConstants.h"
#include "common/patient/QtRichText.h"
#include "common/patient/RecordingRichText.h"
#include "common/patient/RtfReader.h"
#include "common/patient/RtfWriters.h"
#include "common/startup/LibraryUnits.h"
#include "TextRunPrint.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/StdCtrls.h"

namespace tolva::patient {
namespace {

// The document's text as runs of equal format, in the terms of the rich-text interface.
std::vector<TextRun> runsOf(const QTextDocument& doc) {
    std::vector<TextRun> out;
    // Empty fragments are dropped, and a fragment whose format equals the last run's is joined
    // onto it. No two neighbouring runs therefore share a format, which is the form the run
    // comparisons below expect.
    auto add = [&](const std::string& text, const CharFormat& f) {
        if (text.empty()) return;
        if (!out.empty() && out.back().Format == f)
            out.back().Text += text;
        else
            out.push_back({text, f});
    };
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        // Each block after the first is preceded by a "\n" that takes the previous run's format,
        // or the default format when nothing was added yet. A paragraph break so counts as one
        // character, as it does in the plain text.
        if (block != doc.begin()) add("\n", out.empty() ? CharFormat{} : out.back().Format);
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat q = it.fragment().charFormat();
            CharFormat f;
            // Only the first family in the format's list is taken; an empty list gives an empty
            // font name.
            f.FontName = q.fontFamilies().toStringList().value(0).toStdString();
            // Any weight at or above QFont::Bold counts as bold, so a demibold weight reads as not
            // bold.
            f.Bold = q.fontWeight() >= QFont::Bold;
            f.Italic = q.fontItalic();
            f.Underline = q.fontUnderline();
            f.Color = vcl::fromQColor(q.foreground().color());
            // The point size is truncated, so a fractional size such as 10.5 reads as 10.
            f.Size = static_cast<int>(q.fontPointSize());
            // Every vertical alignment other than super- and subscript, such as middle or
            // baseline, maps to Normal.
            f.Align = q.verticalAlignment() == QTextCharFormat::AlignSuperScript ? VerticalAlign::Superscript
                      : q.verticalAlignment() == QTextCharFormat::AlignSubScript ? VerticalAlign::Subscript
                                                                                  : VerticalAlign::Normal;
            add(it.fragment().text().toStdString(), f);
        }
    }
    return out;
}

// Paragraph breaks take the format of the text before them in runsOf; the recording document keeps
// the format they were written with. Compare texts and formats of the characters only.
std::vector<TextRun> withoutBreaks(const std::vector<TextRun>& runs) {
    std::vector<TextRun> out;
    for (const TextRun& r : runs) {
        std::string text;
        // Breaks are removed from inside each run, and a run made only of breaks vanishes. The
        // runs on either side then merge when their formats are equal, e.g.
        // {"a",F},{"\n",G},{"b",F} becomes {"ab",F}.
        for (char c : r.Text)
            if (c != '\n') text += c;
        if (text.empty()) continue;
        if (!out.empty() && out.back().Format == r.Format)
            out.back().Text += text;
        else
            out.push_back({text, r.Format});
    }
    return out;
}

// Pumps the event loop for at least ms milliseconds, each round waiting up to 10 ms for events. It
// is used to show that nothing more happens in that time.
void processEventsFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Processes events until `done` holds; the limit only guards against a hang.
bool processEventsUntil(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        // After two minutes it gives up and returns false, so the caller's EXPECT fails instead of
        // the test hanging.
        if (t.elapsed() > 120000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class QtRichTextTest : public ::testing::Test {
protected:
    // The application object is created before any widget is made, and the field-name and message
    // constants are started before any writer runs.
    void SetUp() override {
        vcl::Application::instance();
        constants::StartFieldNames();
        constants::StartMessageConstants();
    }
    // The cubic-millimetre fragment set by one test is cleared so that it does not carry over into
    // the next test.
    void TearDown() override { constants::Globals().CubicMillimetreRTF.clear(); }
};

// The same writing on both documents.
void writeSample(RichText& doc) {
    OutFormat(doc, "Operationen", true, false, true, kRed, 14);
    Outln(doc, "", 2);
    OutFormat(doc, "Allgemeines (Operation #1)", true, false, true, kGreen, 12);
    OutRTF(doc, " plain");
    OutChar(doc, "_ ", 62, true);
    // One Short column with both Integer and Text set, and one Varying column with Text only, go
    // to AddDataRecord as row 0.
    std::vector<ColumnValue> row(2);
    row[0].Name = "LEUKOZYTEN";
    row[0].SqlType = db::sqltype::Short;
    row[0].IsNull = false;
    row[0].Integer = 3;
    row[0].Text = "3";
    row[1].Name = "NAME";
    row[1].SqlType = db::sqltype::Varying;
    row[1].IsNull = false;
    row[1].Text = "Muster";
    int lines = 0;
    AddDataRecord(doc, row, 0, true, lines, 0, {}, "", 0);
    OutNoData(doc, 0, false);
}

TEST_F(QtRichTextTest, DocumentFormatsMatchTheRecordingDocument) {
    // The fragment carries a raised 3. The spot checks below expect that digit in the Qt document
    // as a superscript run in Arial at size 10, not bold.
    constants::Globals().CubicMillimetreRTF = R"({\rtf1\ansi m\super 3\nosupersub})";
    QTextEdit edit;
    // The edit and the recording document both get width 716, so rules written by OutChar get the
    // same repeat count in both.
    edit.resize(716, 300);
    QtRichText qt(&edit);
    RecordingRichText recording(716);
    // The recording document takes the edit's default font name, so text written with no font
    // compares equal in both documents.
    recording.DefaultFontName = edit.document()->defaultFont().family().toStdString();

    writeSample(qt);
    writeSample(recording);

    EXPECT_EQ(qt.PlainText(), recording.PlainText());
    EXPECT_EQ(qt.TextLength(), recording.TextLength());
    EXPECT_EQ(qt.LineCount(), recording.LineCount());
    // The loop runs up to LineCount inclusive, so the start of the uncounted line after a final
    // break is compared as well.
    for (int line = 0; line <= recording.LineCount(); ++line) EXPECT_EQ(qt.LineIndex(line), recording.LineIndex(line));
    EXPECT_EQ(qt.LineFromChar(qt.TextLength()), recording.LineFromChar(recording.TextLength()));
    EXPECT_EQ(withoutBreaks(runsOf(*edit.document())), withoutBreaks(recording.Runs()));

    // Spot checks on the Qt document itself.
    const std::vector<TextRun> runs = withoutBreaks(runsOf(*edit.document()));
    ASSERT_FALSE(runs.empty());
    // The first run must be the heading exactly as OutFormat wrote it, in Arial.
    EXPECT_EQ(runs.front(), (TextRun{"Operationen", CharFormat{"Arial", true, false, true, kRed, 14}}));
    bool raised = false;
    for (const TextRun& r : runs)
        if (r.Text == "3" && r.Format.Align == VerticalAlign::Superscript) {
            raised = true;
            EXPECT_EQ(r.Format.FontName, "Arial");
            EXPECT_EQ(r.Format.Size, 10);
            EXPECT_FALSE(r.Format.Bold);
        }
    EXPECT_TRUE(raised) << "the fragment's raised digit is kept";
    // After all the writing, the wrapper's selection start must agree with the QTextEdit's own
    // cursor.
    EXPECT_EQ(edit.textCursor().position(), qt.SelStart()) << "the edit's caret follows";
}

// Positions are UTF-16 units in both documents, so a caret or selection computed on one holds on
// the other also behind a character outside the BMP.
TEST_F(QtRichTextTest, CharactersBeyondTheBmpTakeTheSamePositionsInBothDocuments) {
    QTextDocument document;
    // The wrapper here sits on a bare QTextDocument with an explicit width and no widget.
    QtRichText qt(&document, 716);
    RecordingRichText recording(716);
    const char* rtf = R"({\rtf1 a\u-10179?\u-8704?b\par c})";  // "a", U+1F600, "b", break, "c"
    for (RichText* doc : std::initializer_list<RichText*>{&qt, &recording}) {
        // The length is 6: "a", the two UTF-16 units of the emoji, "b", the break and "c".
        // InsertRtf returns the inserted length and leaves the caret at its end.
        EXPECT_EQ(doc->InsertRtf(rtf), 6);
        EXPECT_EQ(doc->TextLength(), 6);
        EXPECT_EQ(doc->SelStart(), 6);
        EXPECT_EQ(doc->LineIndex(1), 5);
        EXPECT_EQ(doc->LineFromChar(4), 0);
        // Position 3 is "b" only because the emoji takes two units; counted in code points,
        // position 3 would be the break.
        doc->SetSelection(3, 1);  // "b"
        doc->ReplaceSelection("B", CharFormat{});
    }
    EXPECT_EQ(qt.PlainText(), "a\U0001F600B\nc");
    EXPECT_EQ(recording.PlainText(), qt.PlainText());
}

// Many runs of changing format into the middle of one paragraph: every character keeps its own
// format, and the text around the insertion stays as it was.
TEST_F(QtRichTextTest, ManyRunsIntoOneParagraphKeepTheirFormats) {
    std::vector<TextRun> runs;
    // There are 20000 single letters whose attributes cycle with periods 2, 3, 5, 7, 4 and 11, so
    // neighbouring runs nearly always differ. Every 1000th run starts with a break, which gives 20
    // breaks inside the insertion.
    for (int i = 0; i < 20000; ++i) {
        CharFormat f{"Arial", i % 2 == 0, i % 3 == 0, i % 5 == 0, i % 7 == 0 ? kRed : kBlack, 10 + i % 4,
                     i % 11 == 0 ? VerticalAlign::Superscript : VerticalAlign::Normal};
        runs.push_back({(i % 1000 == 999 ? "\n" : "") + std::string(1, static_cast<char>('a' + i % 26)), f});
    }
    QTextEdit edit;
    edit.resize(716, 300);
    QtRichText qt(&edit);
    RecordingRichText recording(716);
    for (RichText* doc : std::initializer_list<RichText*>{&qt, &recording}) {
        doc->Append("vorher nachher", CharFormat{"Arial", false, false, false, kGreen, 12});
        // The caret at 7 sits between "vorher " and "nachher", so the insertion lands inside the
        // one paragraph.
        doc->SetSelection(7, 0);
        doc->InsertRuns(runs);
        // The caret ends just past the insertion: 7 plus the total length of the runs, breaks
        // included.
        EXPECT_EQ(doc->SelStart(), 7 + RunsLength(runs));
    }
    EXPECT_EQ(qt.TextLength(), recording.TextLength());
    EXPECT_EQ(qt.PlainText(), recording.PlainText());
    const std::vector<TextRun> shown = withoutBreaks(runsOf(*edit.document()));
    EXPECT_EQ(shown, withoutBreaks(recording.Runs()));
    ASSERT_GE(shown.size(), 2u);
    // The first inserted letter is bold and black, so "vorher " must stay a run of its own in its
    // green size-12 format. The same holds for "nachher" at the end.
    EXPECT_EQ(shown.front(), (TextRun{"vorher ", CharFormat{"Arial", false, false, false, kGreen, 12}}));
    EXPECT_EQ(shown.back(), (TextRun{"nachher", CharFormat{"Arial", false, false, false, kGreen, 12}}));
}

TEST_F(QtRichTextTest, SelectionClearWidthAndHeldUpdates) {
    QTextEdit edit;
    edit.resize(800, 200);
    QtRichText doc(&edit);
    EXPECT_EQ(doc.LineCount(), 0);
    OutChar(doc, "_", 97, true);
    // At width 800, "_" with count 97 and full gives 108 repeats, so the text is exactly 108
    // characters, with no break after it.
    EXPECT_EQ(doc.TextLength(), 108);
    OutRTF(doc, "\r\nab\r\n");
    // Each "\r\n" is one break. The rule and "ab" make two lines, and the empty line after the
    // final break is not counted.
    EXPECT_EQ(doc.LineCount(), 2);
    // The total is 108 + 1 + 2 + 1 = 112, so a length of 500 from position 105 is cut to 7.
    doc.SetSelection(105, 500);
    EXPECT_EQ(doc.SelStart(), 105);
    EXPECT_EQ(doc.SelLength(), doc.TextLength() - 105) << "clamped to the text";

    // The edit's caret is the selection, also when the user moved it.
    QTextCursor userCaret = edit.textCursor();
    userCaret.setPosition(3);
    edit.setTextCursor(userCaret);
    EXPECT_EQ(doc.SelStart(), 3);
    EXPECT_EQ(doc.SelLength(), 0);

    // Updates nest: the edit's updates stay off until the number of EndUpdate calls matches the
    // number of BeginUpdate calls.
    doc.BeginUpdate();
    doc.BeginUpdate();
    EXPECT_FALSE(edit.updatesEnabled());
    doc.EndUpdate();
    EXPECT_FALSE(edit.updatesEnabled());
    doc.EndUpdate();
    EXPECT_TRUE(edit.updatesEnabled());

    doc.Clear();
    EXPECT_EQ(doc.TextLength(), 0);
    EXPECT_EQ(doc.SelStart(), 0);
    OutRTF(doc, "x");
    EXPECT_EQ(doc.PlainText(), "x");

    // A document without a control reports the width it was given.
    QTextDocument offscreen;
    // At width 594, "_ " with count 62 and not full gives 61 repeats of two characters each, 122
    // in all.
    QtRichText detached(&offscreen, 594);
    OutChar(detached, "_ ", 62, false);
    EXPECT_EQ(detached.TextLength(), 122);
}

TEST_F(QtRichTextTest, DeferredCaptionIsSetOnceAtTheNextTimerMessage) {
    TMyTimer timer;
    // A fresh timer is disabled with interval 1, so it only acts once it is enabled and its timer
    // message arrives.
    EXPECT_FALSE(timer.lcTimer().Enabled());
    EXPECT_EQ(timer.lcTimer().Interval(), 1);

    vcl::Label label(nullptr);
    label.SetCaption("alt");
    timer.SetTarget(&label);
    // Text and target are set before enabling; the caption changes only when the timer message is
    // handled, not when the timer is enabled.
    timer.Text = "neu";
    timer.lcTimer().SetEnabled(true);
    EXPECT_EQ(label.Caption(), "alt") << "nothing happens before the timer message";
    // Waits for the timer message to set the caption. The test then expects the timer to have
    // switched itself off.
    EXPECT_TRUE(processEventsUntil([&] { return label.Caption() == "neu"; }));
    EXPECT_FALSE(timer.lcTimer().Enabled());
    label.SetCaption("später");
    // The caption is overwritten and events are pumped for 20 ms, to show the timer does not write
    // its text again.
    processEventsFor(20);
    EXPECT_EQ(label.Caption(), "später") << "once only";

    vcl::Edit edit(nullptr);
    // The same timer also writes the text of an edit control.
    timer.SetTarget(&edit);
    timer.Text = "Text";
    timer.lcTimer().SetEnabled(true);
    EXPECT_TRUE(processEventsUntil([&] { return edit.Text() == "Text"; }));

    // A target destroyed before the timer fires is left alone.
    auto gone = std::make_unique<vcl::Label>(nullptr);
    timer.SetTarget(gone.get());
    timer.lcTimer().SetEnabled(true);
    // The label is destroyed after the timer is armed but before any events run. The test then
    // expects the timer to switch off and its target to read as null.
    gone.reset();
    EXPECT_TRUE(processEventsUntil([&] { return !timer.lcTimer().Enabled(); }));
    EXPECT_EQ(timer.Target(), nullptr);
    EXPECT_FALSE(timer.lcTimer().Enabled());
}

TEST_F(QtRichTextTest, LibraryStartUpCreatesTheGlobalTimer) {
    // Starting the library units creates the global timer. Starting the RTF writers again keeps
    // the same instance, and stopping them leaves none.
    forms::StartLibraryUnits();
    ASSERT_NE(MyTimer(), nullptr);
    TMyTimer* first = MyTimer();
    StartRtfWriters();
    EXPECT_EQ(MyTimer(), first) << "one instance";
    StopRtfWriters();
    EXPECT_EQ(MyTimer(), nullptr);
}

}  // namespace
}  // namespace tolva::patient
