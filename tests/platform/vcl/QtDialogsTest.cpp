/*
 * Checks how dialog requests become Qt message boxes and results. buildMessageBox turns flags or a
 * dialog type into buttons, an icon, a default button, a caption and the text. resultForButton
 * turns a pressed standard button back into the request's result code. QtDialogProvider on the
 * offscreen platform answers with the request's default result and runs nothing modal. Other tests
 * check the German button texts and that lines the text already breaks are not wrapped again.
 */
#include "platform/vcl/QtDialogs.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTranslator>
#include <algorithm>
#include <QApplication>

#include "platform/vcl/Application.h"

using namespace tolva::vcl;

namespace {

// The text uses "\r" line breaks, which the box must show as "\n". defaultResult comes from the
// same flags, so the request agrees with the default button the box picks, and the offscreen
// provider test relies on that.
DialogRequest messageBox(unsigned flags) {
    DialogRequest r;
    r.kind = DialogRequest::Kind::MessageBox;
    r.text = "Zeile 1\rZeile 2";
    r.caption = "Achtung";
    r.flags = flags;
    r.defaultResult = defaultMessageBoxResult(flags);
    return r;
}

// The buttons are sorted so the comparison does not depend on the order in which the box holds
// them.
std::vector<QMessageBox::StandardButton> buttonsOf(QMessageBox& box) {
    std::vector<QMessageBox::StandardButton> out;
    for (auto* b : box.buttons()) out.push_back(box.standardButton(b));
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(QtDialogs, MessageBoxFlagsGiveButtonsIconAndDefault) {
    Application::instance();
    using SB = QMessageBox::StandardButton;
    struct Case {
        unsigned flags;
        std::vector<SB> buttons;
        QMessageBox::Icon icon;
        SB defaultButton;
    };
    // In the second case, MB_YESNO gives Yes and No, MB_ICONWARNING gives the Warning icon, and
    // MB_DEFBUTTON2 makes No, the second button, the default. Without a DEFBUTTON flag, the first
    // button is the default.
    const Case cases[] = {
        {MB_OK, {SB::Ok}, QMessageBox::NoIcon, SB::Ok},
        {MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2, {SB::Yes, SB::No}, QMessageBox::Warning, SB::No},
        {MB_YESNOCANCEL | MB_ICONQUESTION, {SB::Yes, SB::No, SB::Cancel}, QMessageBox::Question, SB::Yes},
        {MB_OKCANCEL | MB_ICONERROR | MB_DEFBUTTON2, {SB::Ok, SB::Cancel}, QMessageBox::Critical, SB::Cancel},
        {MB_ABORTRETRYIGNORE | MB_ICONINFORMATION | MB_DEFBUTTON3, {SB::Abort, SB::Retry, SB::Ignore}, QMessageBox::Information, SB::Ignore},
        {MB_RETRYCANCEL, {SB::Retry, SB::Cancel}, QMessageBox::NoIcon, SB::Retry},
    };
    for (const auto& c : cases) {
        auto r = messageBox(c.flags);
        auto box = buildMessageBox(r);
        auto expected = c.buttons;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(buttonsOf(*box), expected) << c.flags;
        EXPECT_EQ(box->icon(), c.icon) << c.flags;
        // The assert stops the test before the null default button would be used.
        ASSERT_NE(box->defaultButton(), nullptr);
        EXPECT_EQ(box->standardButton(box->defaultButton()), c.defaultButton) << c.flags;
        EXPECT_EQ(box->windowTitle(), "Achtung");
        EXPECT_EQ(box->text(), "Zeile 1\nZeile 2");
    }
}

TEST(QtDialogs, PressedButtonsMapToTheRequestsResults) {
    using SB = QMessageBox::StandardButton;
    struct Case { DialogRequest request; SB button; int result; };
    DialogRequest dlg;
    dlg.kind = DialogRequest::Kind::MessageDlg;
    dlg.flags = mbYes | mbNo | mbCancel;
    dlg.type = MsgDlgType::Confirmation;
    // These cases show that MessageBox requests answer with ID* codes, while the MessageDlg
    // request, built from mb* flags, answers with mr* codes.
    const Case cases[] = {
        {messageBox(MB_YESNO), SB::No, IDNO},
        {messageBox(MB_ABORTRETRYIGNORE), SB::Retry, IDRETRY},
        {dlg, SB::Cancel, mrCancel},
        {dlg, SB::Yes, mrYes},
    };
    for (const auto& c : cases) EXPECT_EQ(resultForButton(c.request, c.button), c.result);
}

TEST(QtDialogs, MessageDlgCaptionFollowsItsKindAndShowMessageUsesTheTitle) {
    // The application title becomes the caption for Custom dialogs and for ShowMessage. It is
    // cleared again at the end so later tests in the process see no title.
    Application::instance().SetTitle("Tolva-Taxations-Update");
    DialogRequest r;
    r.kind = DialogRequest::Kind::MessageDlg;
    r.flags = mbOK;
    struct Case { MsgDlgType type; const char* caption; QMessageBox::Icon icon; };
    const Case cases[] = {{MsgDlgType::Error, "Fehler", QMessageBox::Critical},
                          {MsgDlgType::Information, "Information", QMessageBox::Information},
                          {MsgDlgType::Warning, "Warnung", QMessageBox::Warning},
                          {MsgDlgType::Confirmation, "Bestätigen", QMessageBox::Question},
                          {MsgDlgType::Custom, "Tolva-Taxations-Update", QMessageBox::NoIcon}};
    for (const auto& c : cases) {
        r.type = c.type;
        auto box = buildMessageBox(r);
        EXPECT_EQ(box->windowTitle().toStdString(), c.caption);
        EXPECT_EQ(box->icon(), c.icon);
    }
    DialogRequest show;
    show.kind = DialogRequest::Kind::ShowMessage;
    show.text = "Das Update ist abgeschlossen.";
    EXPECT_EQ(buildMessageBox(show)->windowTitle(), "Tolva-Taxations-Update");
    Application::instance().SetTitle("");
}

TEST(QtDialogs, OffscreenProviderAnswersTheDefaultWithoutWaiting) {
    Application::instance();
    ASSERT_EQ(QGuiApplication::platformName(), "offscreen");
    QtDialogProvider provider;
    // With Yes/No and MB_DEFBUTTON2, No is the default button, so the provider must answer IDNO at
    // once.
    EXPECT_EQ(provider.show(messageBox(MB_YESNO | MB_DEFBUTTON2)), IDNO);
    DialogRequest modal;
    modal.kind = DialogRequest::Kind::ModalForm;
    modal.defaultResult = mrCancel;
    bool ran = false;
    modal.runModal = [&] {
        ran = true;
        return mrOk;
    };
    // The result is defaultResult (mrCancel), not the mrOk that runModal would give. ran stays
    // false because the callback is never called.
    EXPECT_EQ(provider.show(modal), mrCancel);
    EXPECT_FALSE(ran);
}

// The programs speak German: Qt's standard buttons come from Qt's German translations, which
// scripts/setup installs (qt6-translations-l10n). A folder without them is no error.
TEST(QtDialogs, StandardButtonsSpeakGerman) {
    Application::instance();
    auto r = messageBox(MB_YESNOCANCEL | MB_ICONWARNING);
    auto box = buildMessageBox(r);
    // remove('&') drops the mnemonic marker, so "&Ja" and "Ja" compare alike.
    EXPECT_EQ(box->button(QMessageBox::Yes)->text().remove('&').toStdString(), "Ja");
    EXPECT_EQ(box->button(QMessageBox::No)->text().remove('&').toStdString(), "Nein");
    EXPECT_EQ(box->button(QMessageBox::Cancel)->text().remove('&').toStdString(), "Abbrechen");

    // A folder without translation files yields nullptr rather than an error.
    EXPECT_EQ(installQtTranslations("/nonexistent/translations"), nullptr);
}

// Lines the text breaks itself are kept whole: no line of the question is wrapped again.
TEST(QtDialogs, TextWithLineBreaksIsNotWrappedAgain) {
    Application::instance();
    DialogRequest r = messageBox(MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
    r.text = "wenn Sie dieses Update starten, müssen alle nachfolgenden Taxations-Updates \r"
             "auch noch einmal durchgeführt werden, ansonsten kann es zu falschen \r"
             "Abrechnungen kommen.\r\rMöchten Sie fortfahren?";
    auto box = buildMessageBox(r);
    // The box is shown and events are processed so the label has its laid-out size before it is
    // measured.
    box->show();
    QApplication::processEvents();
    auto* label = box->findChild<QLabel*>("qt_msgbox_label");
    ASSERT_NE(label, nullptr);
    const QFontMetrics fm(label->font());
    // Every line, with each "\r" now a "\n", must fit in the label's width without wrapping.
    for (const QString& line : box->text().split('\n'))
        EXPECT_LE(fm.horizontalAdvance(line), label->contentsRect().width()) << line.toStdString();
    // Three text lines, one empty line and the question make five lines. The bound allows two
    // pixels beyond five line spacings.
    EXPECT_LE(label->heightForWidth(label->width()), 5 * fm.lineSpacing() + 2) << "five lines, none wrapped";
}
