#pragma once
// The rich-text interface on a Qt text document, for the rich edits of the windows (a QTextEdit)
// or a document built off-screen. Colours go to the document as RGB; superscript and subscript
// are the character format's vertical alignment.
#include <QPointer>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include "common/patient/RtfWriters.h"

namespace tolva::patient {

class QtRichText : public RichText {
public:
    // Writes into the edit's document; Width() is the edit's width and updates are held on the edit.
    explicit QtRichText(QTextEdit* edit);
    // Writes into a document without a control; Width() reports `width`.
    QtRichText(QTextDocument* document, int width);

    int TextLength() const override;
    std::string PlainText() const override;
    int SelStart() const override;
    int SelLength() const override;
    void SetSelection(int start, int length) override;
    void InsertRuns(const std::vector<TextRun>& runs) override;
    void FormatSelection(const CharFormat& format) override;
    int LineCount() const override;
    int LineFromChar(int position) const override;
    int LineIndex(int line) const override;
    int Width() const override;
    void Clear() override;
    void BeginUpdate() override;
    void EndUpdate() override;

    QTextDocument* document() const { return document_; }
    // The cursor holding the selection (the edit's own when there is an edit).
    QTextCursor cursor() const { return current(); }
private:
    // The selection: the edit's own cursor when there is an edit, so the user's caret counts.
    QTextCursor current() const;
    void syncEdit();
    QPointer<QTextEdit> edit_;
    QTextDocument* document_;
    QTextCursor cursor_;
    int width_ = 0;
    int updateDepth_ = 0;
};

}  // namespace tolva::patient
