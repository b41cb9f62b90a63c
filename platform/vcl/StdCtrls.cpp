/*
 * Implements the standard controls on top of Qt widgets. A person's edits reach the VCL events
 * through Qt signals wrapped in guarded(). The Set methods instead change the widget under a
 * QSignalBlocker and fire the event themselves, so each change in code fires once. Label keeps the
 * caption apart from the text it shows, throttles redraws with a lazily made single-shot timer and
 * refits itself when auto-sized. Memo converts between Qt's LF-separated text and CR LF lines.
 */
#include "platform/vcl/StdCtrls.h"

#include <QScrollBar>

#include "platform/vcl/DisplayText.h"
#include "platform/vcl/Forms.h"

namespace tolva::vcl {
namespace {

// window() gives the top-level widget, and the cast yields nullptr when that widget is not a Form.
Form* formOf(QWidget* w) { return dynamic_cast<Form*>(w->window()); }

}  // namespace

Label::Label(Component* owner, QWidget* parent) : ClickableControlT<QLabel>(owner, parent) {
    // With plain text, characters in a caption that look like markup are shown literally.
    setTextFormat(Qt::PlainText);
    applyAlignment();
}

void Label::SetCaption(const std::string& caption) {
    caption_ = caption;
    // Throttling applies only with a positive interval on a visible label. A hidden label draws at
    // once, and that also resets lastDrawn_.
    if (redrawInterval_.count() > 0 && isVisible()) {
        const auto now = std::chrono::steady_clock::now();
        const auto due = lastDrawn_ + redrawInterval_;
        // Example with a 100 ms interval and a last draw at t=0: a caption at t=30 starts a 70 ms
        // timer. Captions at t=50 and t=80 only replace caption_ because the timer is already
        // running. At t=100 the latest caption is drawn.
        if (now < due) {
            if (!pendingCaption_) {
                // The timer is created on first need and parented to the label, so Qt deletes it
                // together with the label.
                pendingCaption_ = new QTimer(this);
                pendingCaption_->setSingleShot(true);
                QObject::connect(pendingCaption_, &QTimer::timeout, this, [this] { showCaption(); });
            }
            if (!pendingCaption_->isActive())
                pendingCaption_->start(std::chrono::ceil<std::chrono::milliseconds>(due - now));
            return;
        }
    }
    showCaption();
}

void Label::showCaption() {
    // A direct draw makes a pending timed draw redundant, and the new time stamp starts the next
    // interval from here.
    if (pendingCaption_) pendingCaption_->stop();
    lastDrawn_ = std::chrono::steady_clock::now();
    setText(displayText(caption_));
    fit();
}

// A new font changes the text's metrics, so the label is fitted again after the base class applies
// the font.
void Label::applyFont() {
    ClickableControlT<QLabel>::applyFont();
    fit();
}

void Label::SetAutoSize(bool autoSize) {
    autoSize_ = autoSize;
    fit();
}

void Label::SetWordWrap(bool wrap) {
    setWordWrap(wrap);
    fit();
}

void Label::SetAlignment(Alignment a) {
    alignment_ = a;
    applyAlignment();
}

void Label::SetLayout(TextLayout l) {
    layout_ = l;
    applyAlignment();
}

void Label::applyAlignment() {
    Qt::Alignment h = alignment_ == Alignment::taCenter        ? Qt::AlignHCenter
                      : alignment_ == Alignment::taRightJustify ? Qt::AlignRight
                                                                : Qt::AlignLeft;
    Qt::Alignment v = layout_ == TextLayout::tlCenter   ? Qt::AlignVCenter
                      : layout_ == TextLayout::tlBottom ? Qt::AlignBottom
                                                        : Qt::AlignTop;
    setAlignment(h | v);
}

// With AutoSize off, the label keeps whatever size it was given.
void Label::fit() {
    if (!autoSize_) return;
    if (wordWrap()) {
        // A wrapping label keeps its width and grows or shrinks in height.
        resize(width(), std::max(heightForWidth(width()), fontMetrics().height()));
    } else {
        // adjustSize resizes both width and height to the size hint.
        adjustSize();
    }
}

Button::Button(Component* owner, QWidget* parent) : ControlT<QPushButton>(owner, parent) {
    // Buttons start at this default size until the caller resizes them.
    resize(75, 25);
    // With autoDefault off, a focused button does not become the default; only SetDefault makes
    // one.
    setAutoDefault(false);
    QObject::connect(this, &QPushButton::clicked, [this] { guarded(this, [this] { Click(); }); });
}

void Button::Click() {
    // The form's modal result is set before the OnClick handlers run, and only when the top-level
    // window is a Form.
    if (modalResult_ != 0)
        if (Form* f = formOf(this)) f->SetModalResult(modalResult_);
    Control::Click();
}

CheckBox::CheckBox(Component* owner, QWidget* parent) : ControlT<QCheckBox>(owner, parent) {
    // toggled also fires for setChecked in code, which is why SetChecked blocks signals and fires
    // the click itself.
    QObject::connect(this, &QCheckBox::toggled, [this](bool) { guarded(this, [this] { Control::Click(); }); });
}

void CheckBox::SetChecked(bool checked) {
    // Setting the current state fires nothing.
    if (checked == isChecked()) return;
    {
        const QSignalBlocker block(this);
        setChecked(checked);
    }
    Control::Click();
}

Edit::Edit(Component* owner, QWidget* parent) : ControlT<QLineEdit>(owner, parent) {
    resize(121, 21);
    QObject::connect(this, &QLineEdit::textChanged, [this](const QString&) {
        if (OnChange) guarded(this, [this] { OnChange(this); });
    });
}

void Edit::SetText(const std::string& text) {
    const QString t = QString::fromStdString(text);
    // Text equal to the current text fires no OnChange.
    if (t == this->text()) return;
    {
        const QSignalBlocker block(this);
        setText(t);
    }
    if (OnChange) OnChange(this);
}

Memo::Memo(Component* owner, QWidget* parent) : ControlT<QPlainTextEdit>(owner, parent) {
    // The constructor also applies the ssNone policies to the widget, turning both scroll bars
    // off.
    SetScrollBars(ScrollStyle::ssNone);
    QObject::connect(this, &QPlainTextEdit::textChanged, [this] {
        if (OnChange) guarded(this, [this] { OnChange(this); });
    });
}

std::string Memo::Text() const {
    QString s = toPlainText();
    // For example, "a\nb" becomes "a\r\nb\r\n", while an empty memo gives an empty string.
    s.replace('\n', "\r\n");
    if (!s.isEmpty()) s += "\r\n";
    return s.toStdString();
}

void Memo::setTextSilently(const QString& text) {
    {
        const QSignalBlocker block(this);
        setPlainText(text);
    }
    if (OnChange) OnChange(this);
}

void Memo::SetText(const std::string& text) {
    QString s = displayText(text);
    // One trailing LF is dropped because Text() adds the final line break back, so Text() fed back
    // into SetText does not grow an empty last line.
    if (s.endsWith('\n')) s.chop(1);
    setTextSilently(s);
}

std::vector<std::string> Memo::Lines() const {
    std::vector<std::string> out;
    // An empty document has no lines, whereas splitting an empty string would give one empty line.
    if (document()->isEmpty()) return out;
    for (const QString& l : toPlainText().split('\n')) out.push_back(l.toStdString());
    return out;
}

void Memo::LinesAdd(const std::string& line) {
    QString s = toPlainText();
    // LF is inserted only between lines, never before the first one.
    if (!document()->isEmpty()) s += '\n';
    s += displayText(line);
    setTextSilently(s);
    // Scrolling to the maximum keeps the added line in view.
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

// Clearing also fires OnChange, through setTextSilently.
void Memo::Clear() { setTextSilently(QString()); }

void Memo::SetScrollBars(ScrollStyle s) {
    scrollBars_ = s;
    const bool h = s == ScrollStyle::ssHorizontal || s == ScrollStyle::ssBoth;
    const bool v = s == ScrollStyle::ssVertical || s == ScrollStyle::ssBoth;
    setHorizontalScrollBarPolicy(h ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(v ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    // Like the platform's memo: a horizontal scroll bar means the lines do not wrap.
    if (h) setLineWrapMode(QPlainTextEdit::NoWrap);
}

void Memo::SetWordWrap(bool wrap) { setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap); }

GroupBox::GroupBox(Component* owner, QWidget* parent) : ControlT<QGroupBox>(owner, parent) {}

}  // namespace tolva::vcl
