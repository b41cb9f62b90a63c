#pragma once
// The error report window: the message in large type beside an error or information icon, OK, an
// optional retry button, and a button that opens the read-only details below. It opens collapsed.
// Enter and Space press OK, Esc closes; the result is true only when retry was pressed.
// ShowMessageForm (ErrorMessage.h) builds, logs and shows it. Thread affinity: GUI thread.
#include <string>

#include "common/forms/BaseForms.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/StdCtrls.h"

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
// labelWidth/labelHeight: the message label's size after it took the message (design size 330 x 64).
MessageFormLayout messageFormLayout(int labelWidth, int labelHeight, bool hasDetails, bool retry);

class TMessageForm : public forms::TNoDebug_Base_Language_Form {
public:
    explicit TMessageForm(vcl::Component* owner);
    ~TMessageForm() override;

    vcl::Image* imgIconInfo = nullptr;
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

    MessageFormLayout layout_;
    bool retryResult_ = false;
    bool info_ = false;
};

}  // namespace tolva::diagnostics
