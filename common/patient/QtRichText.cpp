/*
 * Puts the rich-text interface onto a QTextDocument, which may belong to a QTextEdit. Reads of the
 * selection go through current(): it uses the edit's own cursor while the edit still shows this
 * document, and the private cursor_ otherwise. Writes work on cursor_ and then call syncEdit,
 * which hands cursor_ back to the edit so the caret follows. BeginUpdate and EndUpdate nest by a
 * depth count, and only the outermost pair turns the edit's painting off and on.
 */
#include "common/patient/QtRichText.h"

#include <QTextBlock>
#include <QTextCharFormat>
#include <algorithm>

#include "platform/vcl/Graphics.h"

namespace tolva::patient {

namespace {

// With `withAlign` false, no vertical alignment goes into the format, so a merge leaves the
// alignment of existing text alone.
QTextCharFormat toQt(const CharFormat& f, bool withAlign) {
    QTextCharFormat q;
    // An empty FontName sets no family, so a merge keeps the font the text already has.
    if (!f.FontName.empty()) q.setFontFamilies(QStringList{QString::fromStdString(f.FontName)});
    q.setFontWeight(f.Bold ? QFont::Bold : QFont::Normal);
    q.setFontItalic(f.Italic);
    q.setFontUnderline(f.Underline);
    q.setForeground(vcl::toQColor(f.Color));
    q.setFontPointSize(f.Size);
    if (withAlign) {
        switch (f.Align) {
        case VerticalAlign::Normal: q.setVerticalAlignment(QTextCharFormat::AlignNormal); break;
        case VerticalAlign::Superscript: q.setVerticalAlignment(QTextCharFormat::AlignSuperScript); break;
        case VerticalAlign::Subscript: q.setVerticalAlignment(QTextCharFormat::AlignSubScript); break;
        }
    }
    return q;
}

}  // namespace

QtRichText::QtRichText(QTextEdit* edit) : edit_(edit), document_(edit->document()), cursor_(edit->document()) {}

QtRichText::QtRichText(QTextDocument* document, int width) : document_(document), cursor_(document), width_(width) {}

// characterCount includes the closing paragraph separator, so 1 is taken off; an empty document
// counts 1 and gives 0.
int QtRichText::TextLength() const { return std::max(0, document_->characterCount() - 1); }

std::string QtRichText::PlainText() const { return document_->toPlainText().toStdString(); }

QTextCursor QtRichText::current() const {
    // The QPointer goes null once the edit is destroyed, and the document test fails if the edit
    // was given another document; either way cursor_ is used.
    return edit_ && edit_->document() == document_ ? edit_->textCursor() : cursor_;
}

int QtRichText::SelStart() const { return current().selectionStart(); }

int QtRichText::SelLength() const {
    const QTextCursor c = current();
    return c.selectionEnd() - c.selectionStart();
}

// Both ends are clamped into the text. Example: with 10 characters, SetSelection(8, 5) selects 8
// to 10, and a negative start becomes 0.
void QtRichText::SetSelection(int start, int length) {
    const int size = TextLength();
    start = std::clamp(start, 0, size);
    length = std::clamp(length, 0, size - start);
    cursor_.setPosition(start);
    cursor_.setPosition(start + length, QTextCursor::KeepAnchor);
    syncEdit();
}

void QtRichText::InsertRuns(const std::vector<TextRun>& runs) {
    // Starting from current() means the user's selection in the edit is the text that gets
    // replaced.
    cursor_ = current();
    cursor_.removeSelectedText();
    // The font in force where the text goes: the character format before the cursor, or the
    // document's font at an empty document.
    const QString inForce = document_->isEmpty() ? document_->defaultFont().family()
                                                 : cursor_.charFormat().font().family();
    // The edit block makes the whole insertion a single undo step.
    cursor_.beginEditBlock();
    for (const TextRun& run : runs) {
        if (run.Text.empty()) continue;
        QTextCharFormat f = toQt(run.Format, true);
        // Runs with no font name take the font found before any text was inserted, so they all
        // share one font.
        if (run.Format.FontName.empty()) f.setFontFamilies(QStringList{inForce});
        cursor_.insertText(QString::fromStdString(run.Text), f);
    }
    cursor_.endEditBlock();
    syncEdit();
}

void QtRichText::FormatSelection(const CharFormat& format) {
    cursor_ = current();
    // With no selection nothing changes; the merge only touches the properties that toQt set.
    if (cursor_.hasSelection()) cursor_.mergeCharFormat(toQt(format, false));
}

int QtRichText::LineCount() const {
    if (document_->isEmpty()) return 0;
    const int blocks = document_->blockCount();
    // A trailing break leaves an empty last block holding only its separator, and that block is
    // not counted. Example: "ab\n" has 2 blocks and counts 1 line; "ab" counts 1.
    return document_->lastBlock().length() <= 1 ? blocks - 1 : blocks;
}

int QtRichText::LineFromChar(int position) const {
    return document_->findBlock(std::clamp(position, 0, TextLength())).blockNumber();
}

int QtRichText::LineIndex(int line) const {
    const QTextBlock block = document_->findBlockByNumber(line);
    // A line number outside the document gives -1.
    return block.isValid() ? block.position() : -1;
}

int QtRichText::Width() const { return edit_ ? edit_->width() : width_; }

void QtRichText::Clear() {
    document_->clear();
    // The old cursor pointed into the cleared content, so a new one starts at the beginning.
    cursor_ = QTextCursor(document_);
    syncEdit();
}

void QtRichText::BeginUpdate() {
    if (updateDepth_++ == 0 && edit_) edit_->setUpdatesEnabled(false);
}

void QtRichText::EndUpdate() {
    // An EndUpdate with no matching BeginUpdate is ignored, so the depth never goes below zero.
    if (updateDepth_ == 0) return;
    if (--updateDepth_ == 0 && edit_) edit_->setUpdatesEnabled(true);
}

void QtRichText::syncEdit() {
    if (edit_ && edit_->document() == document_) edit_->setTextCursor(cursor_);
}

}  // namespace tolva::patient
