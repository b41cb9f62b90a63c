/*
 * Checks the scripted dialog provider. Queued answers are returned in order, and an empty queue
 * falls back to the button the flags mark as default. Every request is recorded, whatever answered
 * it. The default-result functions are also checked directly.
 */
#include "platform/vcl/Dialogs.h"

#include <gtest/gtest.h>

using namespace tolva::vcl;

TEST(Dialogs, ScriptedAnswersAndRecords) {
    ScopedScriptedDialogs dlg;
    dlg->answer(IDNO);
    EXPECT_EQ(MessageBox("Weiter?", "Achtung", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2), IDNO);
    // Empty queue: the default button answers.
    EXPECT_EQ(MessageBox("Weiter?", "Achtung", MB_YESNO | MB_DEFBUTTON2), IDNO);
    EXPECT_EQ(MessageDlg("Frage", MsgDlgType::Confirmation, mbYes | mbNo), mrYes);
    ShowMessage("Hallo");
    // Four records in call order: two MessageBox calls, one MessageDlg and one ShowMessage.
    ASSERT_EQ(dlg->shown().size(), 4u);
    EXPECT_EQ(dlg->shown()[0].caption, "Achtung");
    EXPECT_EQ(dlg->shown()[3].kind, DialogRequest::Kind::ShowMessage);
}

TEST(Dialogs, DefaultResults) {
    struct Case { unsigned flags; int result; };
    for (auto c : {Case{MB_OK, IDOK}, Case{MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
                   Case{MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL}, Case{MB_RETRYCANCEL, IDRETRY}})
        EXPECT_EQ(defaultMessageBoxResult(c.flags), c.result) << c.flags;
    EXPECT_EQ(defaultMessageDlgResult(mbYes | mbNo | mbCancel), mrYes);
    EXPECT_EQ(defaultMessageDlgResult(mbAbort | mbIgnore), mrAbort);
}
