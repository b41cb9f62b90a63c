#include "platform/vcl/QtDialogs.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <iostream>
#include <utility>
#include <vector>

#include "platform/vcl/Application.h"
#include "platform/vcl/DisplayText.h"

namespace tolva::vcl {
namespace {

using SB = QMessageBox::StandardButton;

// Buttons of the MessageBox button sets, in the platform's order, with their results.
std::vector<std::pair<SB, int>> messageBoxButtons(unsigned flags) {
    switch (flags & 0xF) {
        case MB_OKCANCEL: return {{SB::Ok, IDOK}, {SB::Cancel, IDCANCEL}};
        case MB_ABORTRETRYIGNORE: return {{SB::Abort, IDABORT}, {SB::Retry, IDRETRY}, {SB::Ignore, IDIGNORE}};
        case MB_YESNOCANCEL: return {{SB::Yes, IDYES}, {SB::No, IDNO}, {SB::Cancel, IDCANCEL}};
        case MB_YESNO: return {{SB::Yes, IDYES}, {SB::No, IDNO}};
        case MB_RETRYCANCEL: return {{SB::Retry, IDRETRY}, {SB::Cancel, IDCANCEL}};
        default: return {{SB::Ok, IDOK}};
    }
}

std::vector<std::pair<SB, int>> messageDlgButtons(unsigned buttons) {
    static const std::pair<MsgDlgBtn, std::pair<SB, int>> all[] = {
        {mbYes, {SB::Yes, mrYes}},         {mbNo, {SB::No, mrNo}},
        {mbOK, {SB::Ok, mrOk}},            {mbCancel, {SB::Cancel, mrCancel}},
        {mbAbort, {SB::Abort, mrAbort}},   {mbRetry, {SB::Retry, mrRetry}},
        {mbIgnore, {SB::Ignore, mrIgnore}}, {mbAll, {SB::YesToAll, mrAll}},
        {mbNoToAll, {SB::NoToAll, mrNoToAll}}, {mbYesToAll, {SB::YesToAll, mrYesToAll}},
        {mbHelp, {SB::Help, mrHelp}},      {mbClose, {SB::Close, mrClose}}};
    std::vector<std::pair<SB, int>> out;
    for (const auto& [bit, entry] : all)
        if ((buttons & bit) && !(bit == mbAll && (buttons & mbYesToAll))) out.push_back(entry);
    if (out.empty()) out.push_back({SB::Ok, mrOk});
    return out;
}

std::vector<std::pair<SB, int>> buttonsOf(const DialogRequest& r) {
    switch (r.kind) {
        case DialogRequest::Kind::MessageBox: return messageBoxButtons(r.flags);
        case DialogRequest::Kind::MessageDlg: return messageDlgButtons(r.flags);
        default: return {{SB::Ok, mrOk}};
    }
}

QMessageBox::Icon iconOf(const DialogRequest& r) {
    if (r.kind == DialogRequest::Kind::MessageBox) {
        switch (r.flags & 0xF0) {
            case MB_ICONERROR: return QMessageBox::Critical;
            case MB_ICONQUESTION: return QMessageBox::Question;
            case MB_ICONWARNING: return QMessageBox::Warning;
            case MB_ICONINFORMATION: return QMessageBox::Information;
            default: return QMessageBox::NoIcon;
        }
    }
    if (r.kind == DialogRequest::Kind::MessageDlg) {
        switch (r.type) {
            case MsgDlgType::Warning: return QMessageBox::Warning;
            case MsgDlgType::Error: return QMessageBox::Critical;
            case MsgDlgType::Information: return QMessageBox::Information;
            case MsgDlgType::Confirmation: return QMessageBox::Question;
            case MsgDlgType::Custom: return QMessageBox::NoIcon;
        }
    }
    return QMessageBox::NoIcon;
}

std::string applicationTitle() { return Application::exists() ? Application::instance().Title() : std::string(); }

std::string captionOf(const DialogRequest& r) {
    if (r.kind == DialogRequest::Kind::MessageBox) return r.caption;
    if (r.kind == DialogRequest::Kind::MessageDlg) {
        switch (r.type) {
            case MsgDlgType::Warning: return "Warnung";
            case MsgDlgType::Error: return "Fehler";
            case MsgDlgType::Information: return "Information";
            case MsgDlgType::Confirmation: return "Bestätigen";
            case MsgDlgType::Custom: break;
        }
    }
    return applicationTitle();
}

// Room beside the message for the icon and the box's margins.
constexpr int kIconAndMargins = 120;

// A text that breaks its own lines keeps them: the box is made wide enough for the widest line, as
// far as the screen allows, so that Qt does not wrap each line again at its own preferred width.
void keepLineBreaks(QMessageBox& box, const QString& text, QWidget* parent) {
    if (!text.contains('\n')) return;
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    if (!label) return;
    const QFontMetrics fm(label->font());
    int widest = 0;
    for (const QString& line : text.split('\n')) widest = std::max(widest, fm.horizontalAdvance(line));
    QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    if (screen) widest = std::min(widest, screen->availableGeometry().width() - kIconAndMargins);
    label->setMinimumWidth(widest);
}

}  // namespace

std::unique_ptr<QMessageBox> buildMessageBox(const DialogRequest& request, QWidget* parent) {
    auto box = std::make_unique<QMessageBox>(parent);
    box->setWindowTitle(QString::fromStdString(captionOf(request)));
    box->setText(displayText(request.text));
    box->setTextFormat(Qt::PlainText);
    keepLineBreaks(*box, box->text(), parent);
    box->setIcon(iconOf(request));
    QPushButton* defaultButton = nullptr;
    QPushButton* cancelButton = nullptr;
    for (const auto& [sb, result] : buttonsOf(request)) {
        QPushButton* b = box->addButton(sb);
        if (result == request.defaultResult && !defaultButton) defaultButton = b;
        if (result == IDCANCEL) cancelButton = b;
    }
    if (defaultButton) box->setDefaultButton(defaultButton);
    if (cancelButton) box->setEscapeButton(cancelButton);
    return box;
}

int resultForButton(const DialogRequest& request, QMessageBox::StandardButton button) {
    for (const auto& [sb, result] : buttonsOf(request))
        if (sb == button) return result;
    return request.defaultResult;
}

int QtDialogProvider::show(const DialogRequest& request) {
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        std::cerr << "unanswered dialog (offscreen): "
                  << (request.caption.empty() ? std::string() : request.caption + ": ") << request.text << '\n';
        return request.defaultResult;
    }
    if (request.kind == DialogRequest::Kind::ModalForm)
        return request.runModal ? request.runModal() : request.defaultResult;
    QWidget* parent = QApplication::activeModalWidget();
    if (!parent) parent = QApplication::activeWindow();
    auto box = buildMessageBox(request, parent);
    box->exec();
    auto* clicked = box->clickedButton();
    if (!clicked) return request.defaultResult;
    return resultForButton(request, box->standardButton(clicked));
}

}  // namespace tolva::vcl
