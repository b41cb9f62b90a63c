#pragma once
// The error report window: the message in large type beside an error or information icon, OK, an
// optional retry button, and a button that opens the read-only details below. It opens collapsed.
// Enter and Space press OK, Esc closes; the result is true only when retry was pressed.
// ShowMessageForm (ErrorMessage.h) builds, logs and shows it. Thread affinity: GUI thread.
#include <functional>
#include <string>

#include "common/forms/BaseForms.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/StdCtrls.h"

class QScrollArea;

namespace tolva::diagnostics {

// Where the window's parts go once the message label has its size. Heights are client heights.
struct MessageFormLayout {
    int clientWidth = 460;
    int iconLeft = 418;
    int buttonsTop = 80;  // pbButtons
    int detailsTop = 128; // the details box
    int okLeft = 9;
    int collapsedHeight = 128;
    int expandedHeight = 254;
};
// labelWidth/labelHeight: the size the message takes on the window after it took the message (design
// size 330 x 64).
MessageFormLayout messageFormLayout(int labelWidth, int labelHeight, bool hasDetails, bool retry);

// The part of the window the message may take: the whole label while the window, opened up with its
// details, fits into the client height the screen offers; else as much as fits (at least the label's
// minimum height), and the message scrolls. A word wider than the label makes the label wider and the
// message scrolls sideways.
struct MessageArea {
    int labelWidth = 0;
    int labelHeight = 0;
    int areaWidth = 0;   // with a vertical scroll bar when the message scrolls down
    int areaHeight = 0;  // with a horizontal scroll bar when it scrolls sideways
    bool scrollsDown = false;
    bool scrollsSideways = false;
};
// wrapWidth: the label's width from its lines (330..350); widestWord: the widest unbreakable word;
// heightAt(width): the label's height at that width; maxClientHeight: the client height the screen
// offers; scrollBar: the scroll bars' thickness.
MessageArea messageArea(int wrapWidth, int widestWord, const std::function<int(int)>& heightAt, int maxClientHeight,
                        int scrollBar);

class TMessageForm : public forms::TNoDebug_Base_Language_Form {
public:
    explicit TMessageForm(vcl::Component* owner);
    ~TMessageForm() override;

    vcl::Image* imgIconInfo = nullptr;
    // Holds lbMessage; it scrolls when the message is larger than the screen allows.
    QScrollArea* scbMessage = nullptr;
    vcl::Label* lbMessage = nullptr;
    vcl::Panel* pbButtons = nullptr;
    vcl::Button* btnOK = nullptr;
    vcl::Button* RetryBtn = nullptr;
    vcl::Button* btnDetail = nullptr;
    // Made by Prepare, hidden until the details are opened.
    vcl::Memo* DetailMemo = nullptr;

    // Steps before showing: caption, message, icon, buttons, layout and the details memo.
    void Prepare(const std::string& caption, const std::string& message, const std::string& details, bool info,
                 bool retry);

    // Where the details were saved, when that is not the usual folder: said at the end of the details.
    void AddLogLocation(const std::string& file);

    bool RetryResult() const { return retryResult_; }
    bool Expanded() const;
    int CollapsedHeight() const { return layout_.collapsedHeight; }
    int ExpandedHeight() const { return layout_.expandedHeight; }
    const MessageFormLayout& Layout() const { return layout_; }
    bool ShowsInformationIcon() const { return info_; }

    // Handlers.
    void FormKeyPress(vcl::Component* sender, char& key);
    void btnOKClick(vcl::Component* sender);
    void btnDetailClick(vcl::Component* sender);
    void RetryBtnClick(vcl::Component* sender);
    void DetailMemoEnter(vcl::Component* sender);
    void btnOKMouseEnter(vcl::Component* sender);
    void btnOKMouseExit(vcl::Component* sender);

protected:
    void CreateComponents() override;

private:
    void styleButton(vcl::Button* button, bool hovered);
    // The client height the screen offers the window (the main form's screen, else the primary).
    int availableClientHeight() const;
    void keepOnScreen();

    MessageFormLayout layout_;
    bool retryResult_ = false;
    bool info_ = false;
};

}  // namespace tolva::diagnostics
