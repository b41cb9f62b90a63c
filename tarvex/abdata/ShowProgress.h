#pragma once
// The small progress window of the structured import and the change review's rollback, the cursor
// guard both use, and the window's implementation of the import's progress display. Thread affinity: GUI
// thread.
#include <memory>
#include <string>

#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Screen.h"
#include "platform/vcl/StdCtrls.h"
#include "tarvex/abdata/StructuredImport.h"

namespace tolva::abdata {

// The step and maximum of the window started last; every window's Step redraws by them.
extern int ProgressStep;
extern int ProgressMax;

// True when Step's new position is to be shown: a multiple of ProgressStep, or within the last 100
// of ProgressMax.
bool ProgressRedrawDue(int position);
// "Processing <position> of <maximum> <item> - <position / maximum as 0.00%>".
std::string ProgressText(int position, int maximum, const std::string& itemName);

// What a window's label reads and how it keeps the screen current meanwhile.
//   Percent: ProgressText; the window messages are processed at every tenth position (the
//            structured import).
//   Count:   the caption and the count, "<caption>" LF "<position> <item>", drawn from the start;
//            every redraw processes the pending events except the operator's input, so the window
//            behind cannot be worked while the rollback of the change review runs.
enum class ProgressLabel { Percent, Count };

class TShowProgress : public vcl::Form {
public:
    explicit TShowProgress(vcl::Component* owner);

    vcl::Label* lblProgress = nullptr;
    vcl::ProgressBar* pbProgress = nullptr;
    vcl::Label* Label1 = nullptr;  // part of the window's definition; nothing writes it
    std::string ItemName;
    ProgressLabel Label = ProgressLabel::Percent;

    // A new window without owner, shown without waiting; the caller owns it.
    static TShowProgress* StartProgress(const std::string& caption, const std::string& itemName, int minimum,
                                        int maximum, int step, ProgressLabel label = ProgressLabel::Percent);
    // One item done: the bar moves on, the text is redrawn when ProgressRedrawDue says so.
    void Step();

protected:
    void CreateComponents() override;

private:
    void redraw();
    std::string labelText(int position) const;
};

// Shows `cursor` over every window for its lifetime and puts the cursor before it back, also when
// an exception passes.
class TCursorObject {
public:
    explicit TCursorObject(vcl::TCursor cursor);
    ~TCursorObject();
    TCursorObject(const TCursorObject&) = delete;
    TCursorObject& operator=(const TCursorObject&) = delete;

    vcl::TCursor OldCursor;
};

// The import's progress shown in TShowProgress windows, one per phase, and the hourglass while a
// file is read.
class TShowProgressSink : public StructuredProgress {
public:
    TShowProgressSink();
    ~TShowProgressSink() override;

    void StartProgress(const std::string& caption, const std::string& itemName, int minimum, int maximum,
                       int step) override;
    void Step() override;
    void CloseProgress() override;
    void SetBusy(bool busy) override;

    // The window of the current phase, or nullptr between phases.
    TShowProgress* CurrentProgress() const { return current_.get(); }

private:
    std::unique_ptr<TShowProgress> current_;
    std::unique_ptr<TCursorObject> busy_;
};

}  // namespace tolva::abdata
