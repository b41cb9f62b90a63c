#pragma once
// The SQL error window: the class name of the error in large bold letters, the message and the
// failing statement in a memo, and a "Close" button. Thread affinity: GUI thread.
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"

namespace tolva::tarvex {

class TfrmException : public vcl::Form {
public:
    explicit TfrmException(vcl::Component* owner);

    vcl::Panel* Panel1 = nullptr;
    vcl::Image* Image1 = nullptr;
    vcl::Label* lblException = nullptr;
    vcl::Memo* memException = nullptr;
    vcl::Panel* pnlButtons = nullptr;
    vcl::Button* Button1 = nullptr;

    void Button1Click(vcl::Component* sender);

protected:
    void CreateComponents() override;
};

}  // namespace tolva::tarvex
