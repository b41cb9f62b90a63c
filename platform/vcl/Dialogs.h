#pragma once
// The one dialog interface of the programs: MessageBox, MessageDlg, ShowMessage and modal forms go
// through the installed DialogProvider. The programs install the Qt provider; tests install
// ScriptedDialogs, which answers from a queue and records what was shown, so no test waits on a
// window. This header and its implementation are Qt-free so that non-window code may ask.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tolva::vcl {

// Windows MessageBox flags and results, values as the platform defines them.
enum MsgBoxFlag : unsigned {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_ABORTRETRYIGNORE = 0x2,
    MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4,
    MB_RETRYCANCEL = 0x5,
    MB_ICONHAND = 0x10,
    MB_ICONERROR = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONEXCLAMATION = 0x30,
    MB_ICONWARNING = 0x30,
    MB_ICONASTERISK = 0x40,
    MB_ICONINFORMATION = 0x40,
    MB_DEFBUTTON1 = 0x000,
    MB_DEFBUTTON2 = 0x100,
    MB_DEFBUTTON3 = 0x200,
};

enum class MsgDlgType { Warning, Error, Information, Confirmation, Custom };

// Button set of MessageDlg.
enum MsgDlgBtn : unsigned {
    mbYes = 1u << 0,
    mbNo = 1u << 1,
    mbOK = 1u << 2,
    mbCancel = 1u << 3,
    mbAbort = 1u << 4,
    mbRetry = 1u << 5,
    mbIgnore = 1u << 6,
    mbAll = 1u << 7,
    mbNoToAll = 1u << 8,
    mbYesToAll = 1u << 9,
    mbHelp = 1u << 10,
    mbClose = 1u << 11,
};

// Modal results; the first seven equal the MessageBox results IDOK .. IDNO.
enum ModalResult : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
    mrClose = 8,
    mrHelp = 9,
    mrAll = 12,
    mrNoToAll = 13,
    mrYesToAll = 14,
};
constexpr int IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7;

struct DialogRequest {
    enum class Kind { MessageBox, MessageDlg, ShowMessage, ModalForm };
    Kind kind = Kind::ShowMessage;
    std::string text;     // message text (UTF-8)
    std::string caption;  // MessageBox caption; ModalForm: the form's class name
    unsigned flags = 0;   // MessageBox flags, or MessageDlg button set
    MsgDlgType type = MsgDlgType::Information;  // MessageDlg only
    // The answer a person gets by pressing Enter: the default button's result.
    int defaultResult = mrOk;
    // ModalForm: runs the form's own modal loop and returns its ModalResult. A provider that shows
    // real windows calls it; a scripted one answers instead.
    std::function<int()> runModal;
};

// Thread affinity: GUI thread. Implementations must not throw for a dialog they cannot show; they
// answer the default result.
class DialogProvider {
public:
    virtual ~DialogProvider() = default;
    virtual int show(const DialogRequest& request) = 0;
};

// The texts carry the Windows line breaks (CR, CR LF); a terminal or log file wants LF, or a bare CR
// makes the next line overwrite the one before.
std::string withLineFeeds(const std::string& text);
// "caption: text" and a line break on standard error, every line break written as LF.
void writeToStandardError(const DialogRequest& request);

// Installs a provider and returns the previous one. With none installed, requests are written to
// standard error and answered with their default result, so unattended runs never block.
std::unique_ptr<DialogProvider> setDialogProvider(std::unique_ptr<DialogProvider> provider);
DialogProvider& dialogProvider();
// True while the built-in standard-error provider is installed.
bool dialogProviderIsDefault();

int MessageBox(const std::string& text, const std::string& caption, unsigned flags);
int MessageDlg(const std::string& msg, MsgDlgType type, unsigned buttons, int helpContext = 0);
void ShowMessage(const std::string& msg);

// The result a person gets by pressing Enter on a MessageBox with these flags.
int defaultMessageBoxResult(unsigned flags);
// The result of the default button of a MessageDlg with these buttons (the platform's choice:
// OK, else Yes, else the first button of the set).
int defaultMessageDlgResult(unsigned buttons);

// Test double: answers from a queue (or the default result when the queue is empty) and records
// every request. Optionally a handler decides instead of the queue.
class ScriptedDialogs : public DialogProvider {
public:
    int show(const DialogRequest& request) override;

    void answer(int result) { answers_.push_back(result); }
    void setHandler(std::function<int(const DialogRequest&)> handler) { handler_ = std::move(handler); }

    const std::vector<DialogRequest>& shown() const { return shown_; }
    void clear() { shown_.clear(); answers_.clear(); }

private:
    std::deque<int> answers_;
    std::vector<DialogRequest> shown_;
    std::function<int(const DialogRequest&)> handler_;
};

// Installs a ScriptedDialogs for the lifetime of the guard and restores the previous provider.
class ScopedScriptedDialogs {
public:
    ScopedScriptedDialogs();
    ~ScopedScriptedDialogs();
    ScopedScriptedDialogs(const ScopedScriptedDialogs&) = delete;
    ScopedScriptedDialogs& operator=(const ScopedScriptedDialogs&) = delete;
    ScriptedDialogs& operator*() { return *dialogs_; }
    ScriptedDialogs* operator->() { return dialogs_; }

private:
    ScriptedDialogs* dialogs_;
    std::unique_ptr<DialogProvider> previous_;
};

}  // namespace tolva::vcl
