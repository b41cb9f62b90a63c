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
// Room above and below the message for the title bar, the margins and the buttons.
constexpr int kTitleAndButtons = 200;

// The widest a message box grows on this screen: Qt keeps boxes to this width and wraps or cuts
// what does not fit, so the text is laid out for it here.
int boxWidthLimit(const QRect& available) {
    return available.width() <= 1024 ? available.width() : std::min(available.width() - 480, 1000);
}

// `line` broken into pieces no wider than `limit`: after a blank or a path separator where one
// fits, else inside a word (a long path has no blanks).
QStringList wrapLine(const QString& line, const QFontMetrics& fm, int limit) {
    QStringList pieces;
    QString rest = line;
    while (fm.horizontalAdvance(rest) > limit) {
        int fits = 1;
        while (fits < rest.size() && fm.horizontalAdvance(rest.left(fits + 1)) <= limit) ++fits;
        int cut = fits;
        for (int i = fits; i > fits / 2; --i) {
            const QChar c = rest.at(i - 1);
            if (c == ' ' || c == '/' || c == '\\' || c == '_' || c == '-' || c == ',') {
                cut = i;
                break;
            }
        }
        pieces << rest.left(cut);
        rest = rest.mid(cut);
    }
    pieces << rest;
    return pieces;
}

// The whole text fits the box: a text that breaks its own lines keeps them, a line wider than the
// box is broken, and the box is made as wide as its widest line (no wider than the screen lets a
// box grow), so that Qt does not wrap each line again or cut it. A text taller than the screen
// shows its beginning; the whole of it is under the box's details, where it scrolls.
void fitText(QMessageBox& box, const QString& text, QWidget* parent) {
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    if (!label || !screen) return;
    const QRect available = screen->availableGeometry();
    const int limit = boxWidthLimit(available) - kIconAndMargins;
    const QFontMetrics fm(label->font());
    QStringList lines;
    int widest = 0;
    for (const QString& line : text.split('\n'))
        for (const QString& piece : wrapLine(line, fm, limit)) {
            lines << piece;
            widest = std::max(widest, fm.horizontalAdvance(piece));
        }
    const int maxLines = std::max(3, (available.height() - kTitleAndButtons) / std::max(1, fm.lineSpacing()));
    if (lines.size() > maxLines) {
        lines = lines.mid(0, maxLines - 2);
        lines << QString() << QStringLiteral("… (der ganze Text steht unter den Details)");
        box.setDetailedText(text);
    }
    if (const QString shown = lines.join('\n'); shown != text) box.setText(shown);
    if (lines.size() > 1) label->setMinimumWidth(std::min(widest + 2, limit));
}

}  // namespace

std::unique_ptr<QMessageBox> buildMessageBox(const DialogRequest& request, QWidget* parent) {
    auto box = std::make_unique<QMessageBox>(parent);
    box->setWindowTitle(QString::fromStdString(captionOf(request)));
    box->setText(displayText(request.text));
    box->setTextFormat(Qt::PlainText);
    fitText(*box, box->text(), parent);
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
        std::cerr << "unanswered dialog (offscreen): ";
        writeToStandardError(request);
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
