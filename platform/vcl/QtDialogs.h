#pragma once
// The dialog provider of the programs: real Qt message boxes with the button sets, icons and default
// buttons the requests name, and modal forms run in their own loop. On the offscreen platform nobody
// can answer, so requests are written to standard error and answered with their default result.
#include <QMessageBox>
#include <memory>

#include "platform/vcl/Dialogs.h"

namespace tolva::vcl {

class QtDialogProvider : public DialogProvider {
public:
    int show(const DialogRequest& request) override;
};

// The box for a MessageBox, MessageDlg or ShowMessage request, ready for exec().
std::unique_ptr<QMessageBox> buildMessageBox(const DialogRequest& request, QWidget* parent = nullptr);
// The request's result for the button a person pressed (the box's clicked standard button).
int resultForButton(const DialogRequest& request, QMessageBox::StandardButton button);

}  // namespace tolva::vcl
