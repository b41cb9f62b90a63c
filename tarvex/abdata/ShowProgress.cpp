/*
 * Shows a progress window for long phases and a busy cursor, and offers both through
 * TShowProgressSink. StartProgress creates and shows the window and stores the maximum and step in
 * the module-wide ProgressMax and ProgressStep. Step then uses these through ProgressRedrawDue to
 * decide when to redraw, so they describe the most recently started window. The label shows either
 * a percentage line or, in Count mode, the caption above a running count.
 */
#include "tarvex/abdata/ShowProgress.h"

#include <QCoreApplication>

#include "platform/base/FormatSettings.h"
#include "platform/vcl/Application.h"

namespace tolva::abdata {

int ProgressStep = 0;
int ProgressMax = 0;

bool ProgressRedrawDue(int position)
{
    // A redraw is due on each multiple of the step and on every position within 100 of the
    // maximum. For example, step 50 and maximum 1000 redraw at 50, 100 and so on, and at every
    // position from 901 on; a step of 0 leaves only that tail.
    return (ProgressStep > 0 && position % ProgressStep == 0) || position > ProgressMax - 100;
}

std::string ProgressText(int position, int maximum, const std::string& itemName)
{
    // A phase without items is complete.
    const double percent = maximum > 0 ? static_cast<double>(position) / maximum * 100.0 : 100.0;
    return "Processing " + std::to_string(position) + " of " + std::to_string(maximum) + " " + itemName + " - " +
           base::FormatFloat("0.00%", percent);
}

TShowProgress::TShowProgress(vcl::Component* owner) : Form(owner) {}

void TShowProgress::CreateComponents()
{
    SetName("ShowProgress");
    SetBorderStyle(vcl::BorderStyle::bsDialog);
    SetBorderIcons(0);
    SetFormStyle(vcl::FormStyle::fsStayOnTop);
    SetPosition(vcl::Position::poScreenCenter);
    SetClientWidth(592);
    SetClientHeight(51);
    GetFont().SetName("MS Sans Serif");
    GetFont().SetHeight(-11);

    lblProgress = new vcl::Label(this);
    lblProgress->SetName("lblProgress");
    lblProgress->SetCaption("Processing");
    lblProgress->SetAlign(vcl::Align::alTop);

    Label1 = new vcl::Label(this);
    Label1->SetName("Label1");
    Label1->SetCaption("Label1");
    Label1->SetVisible(false);

    pbProgress = new vcl::ProgressBar(this);
    pbProgress->SetName("pbProgress");
    pbProgress->SetMin(0);
    pbProgress->SetMax(100);
    pbProgress->SetSmooth(true);
    pbProgress->SetAlign(vcl::Align::alClient);
}

TShowProgress* TShowProgress::StartProgress(const std::string& caption, const std::string& itemName, int minimum,
                                            int maximum, int step, ProgressLabel label)
{
    TShowProgress* window = vcl::createForm<TShowProgress>(nullptr);
    window->ItemName = itemName;
    window->Label = label;
    window->SetCaption(caption);
    window->pbProgress->SetMin(minimum);
    window->pbProgress->SetMax(maximum);
    window->pbProgress->SetPosition(minimum);
    ProgressMax = maximum;
    ProgressStep = step;
    if (label == ProgressLabel::Percent) {
        window->lblProgress->SetCaption("Processing " + std::to_string(minimum) + " of " + std::to_string(maximum) +
                                        " " + itemName);
    } else {
        // The count's line comes under the caption's: the window grows by it, the bar keeps its height.
        const int oneLine = window->lblProgress->Height();
        window->lblProgress->SetCaption(window->labelText(minimum));
        // The label's height is measured before and after the two-line text is set, and the window
        // grows by the difference.
        window->SetClientHeight(window->ClientHeight() + window->lblProgress->Height() - oneLine);
    }
    window->Show();
    // Count mode draws the count at once; Percent mode keeps its initial text until the first due
    // redraw.
    if (label == ProgressLabel::Count) window->redraw();
    return window;
}

void TShowProgress::Step()
{
    pbProgress->SetPosition(pbProgress->Position() + 1);
    if (ProgressRedrawDue(pbProgress->Position())) redraw();
}

void TShowProgress::redraw()
{
    const int position = pbProgress->Position();
    lblProgress->SetCaption(labelText(position));
    lblProgress->repaint();
    // Count mode lets the event loop run on every redraw but without user input; Percent mode
    // processes messages only at positions that are multiples of 10.
    if (Label == ProgressLabel::Count)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    else if (position % 10 == 0)
        vcl::application().ProcessMessages();
}

std::string TShowProgress::labelText(int position) const
{
    if (Label == ProgressLabel::Count) return Caption() + "\n" + std::to_string(position) + " " + ItemName;
    return ProgressText(position, pbProgress->Max(), ItemName);
}

// Saves the screen cursor before replacing it; the destructor puts it back, so the change lasts as
// long as the object.
TCursorObject::TCursorObject(vcl::TCursor cursor) : OldCursor(vcl::screen().Cursor())
{
    vcl::screen().SetCursor(cursor);
}

TCursorObject::~TCursorObject() { vcl::screen().SetCursor(OldCursor); }

TShowProgressSink::TShowProgressSink() = default;
TShowProgressSink::~TShowProgressSink() = default;

void TShowProgressSink::StartProgress(const std::string& caption, const std::string& itemName, int minimum,
                                      int maximum, int step)
{
    // The previous window is released first, so the sink holds at most one window.
    current_.reset();
    current_.reset(TShowProgress::StartProgress(caption, itemName, minimum, maximum, step));
}

void TShowProgressSink::Step()
{
    if (current_) current_->Step();
}

void TShowProgressSink::CloseProgress()
{
    if (current_) current_->Hide();
    current_.reset();
}

void TShowProgressSink::SetBusy(bool busy)
{
    // A second SetBusy(true) keeps the existing cursor object, so the saved cursor is the one from
    // before the first call; SetBusy(false) restores it by destroying that object.
    if (busy && !busy_)
        busy_ = std::make_unique<TCursorObject>(vcl::crHourGlass);
    else if (!busy)
        busy_.reset();
}

}  // namespace tolva::abdata
