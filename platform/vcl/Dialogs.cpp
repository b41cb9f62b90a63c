/*
 * Sends the three message calls through one process-wide provider slot. Each call builds a
 * DialogRequest, works out the result the default button would give, hands the request to the
 * installed provider and returns its answer. The slot starts with a provider that writes the
 * request to standard error and returns that default, so unattended runs carry on.
 * ScopedScriptedDialogs uses setDialogProvider to install a ScriptedDialogs for its own lifetime
 * and to put the previous provider back when it is destroyed.
 */
#include "platform/vcl/Dialogs.h"

#include <iostream>

namespace tolva::vcl {
namespace {

class StderrDialogs : public DialogProvider {
public:
    int show(const DialogRequest& r) override {
        writeToStandardError(r);
        return r.defaultResult;
    }
};

// A function-local static, so the slot and its standard-error provider are created on first use.
std::unique_ptr<DialogProvider>& slot() {
    static std::unique_ptr<DialogProvider> provider = std::make_unique<StderrDialogs>();
    return provider;
}

}  // namespace

// CR LF becomes one LF, a bare CR becomes LF, and an LF passes unchanged: "a\r\nb\rc" gives
// "a\nb\nc".
std::string withLineFeeds(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
            continue;
        }
        out += '\n';
        // Skips the LF of a CR LF pair so the break is not doubled.
        if (i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
    }
    return out;
}

void writeToStandardError(const DialogRequest& request) {
    // An empty caption drops the "caption: " prefix and writes the text alone.
    std::cerr << withLineFeeds((request.caption.empty() ? std::string() : request.caption + ": ") + request.text)
              << '\n' << std::flush;
}

std::unique_ptr<DialogProvider> setDialogProvider(std::unique_ptr<DialogProvider> provider) {
    // A null provider reinstalls the standard-error one, so dialogProvider always has an object to
    // dereference.
    if (!provider) provider = std::make_unique<StderrDialogs>();
    std::swap(slot(), provider);
    return provider;
}

DialogProvider& dialogProvider() { return *slot(); }

bool dialogProviderIsDefault() { return dynamic_cast<StderrDialogs*>(slot().get()) != nullptr; }

int defaultMessageBoxResult(unsigned flags) {
    static const int buttons[6][3] = {{IDOK, IDOK, IDOK},
                                      {IDOK, IDCANCEL, IDCANCEL},
                                      {IDABORT, IDRETRY, IDIGNORE},
                                      {IDYES, IDNO, IDCANCEL},
                                      {IDYES, IDNO, IDNO},
                                      {IDRETRY, IDCANCEL, IDCANCEL}};
    // The low four bits pick the button set and bits 8 to 11 pick the default button. For example,
    // MB_YESNOCANCEL | MB_DEFBUTTON2 = 0x103 gives set 3 and default 1, so IDNO. An unknown set
    // answers IDOK, and a default index above 2 falls back to the first button.
    const unsigned set = flags & 0xF;
    const unsigned def = (flags >> 8) & 0xF;
    if (set > 5) return IDOK;
    return buttons[set][def > 2 ? 0 : def];
}

int defaultMessageDlgResult(unsigned buttons) {
    // OK wins over Yes, and Yes over the rest. Otherwise the first match in the table order
    // decides, so mbNo | mbCancel gives mrNo, and an empty set gives mrNone.
    if (buttons & mbOK) return mrOk;
    if (buttons & mbYes) return mrYes;
    static const std::pair<unsigned, int> order[] = {
        {mbNo, mrNo},       {mbCancel, mrCancel}, {mbAbort, mrAbort},     {mbRetry, mrRetry},
        {mbIgnore, mrIgnore}, {mbAll, mrAll},     {mbNoToAll, mrNoToAll}, {mbYesToAll, mrYesToAll},
        {mbHelp, mrHelp},   {mbClose, mrClose}};
    for (auto [b, r] : order)
        if (buttons & b) return r;
    return mrNone;
}

int MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
    DialogRequest r;
    r.kind = DialogRequest::Kind::MessageBox;
    r.text = text;
    r.caption = caption;
    r.flags = flags;
    r.defaultResult = defaultMessageBoxResult(flags);
    return dialogProvider().show(r);
}

int MessageDlg(const std::string& msg, MsgDlgType type, unsigned buttons, int) {
    DialogRequest r;
    r.kind = DialogRequest::Kind::MessageDlg;
    r.text = msg;
    r.type = type;
    r.flags = buttons;
    r.defaultResult = defaultMessageDlgResult(buttons);
    return dialogProvider().show(r);
}

// The provider's answer is dropped; the request still carries mrOk as its default.
void ShowMessage(const std::string& msg) {
    DialogRequest r;
    r.kind = DialogRequest::Kind::ShowMessage;
    r.text = msg;
    r.defaultResult = mrOk;
    dialogProvider().show(r);
}

// Every request is recorded before it is answered. A handler, if set, decides and leaves the queue
// untouched.
int ScriptedDialogs::show(const DialogRequest& request) {
    shown_.push_back(request);
    if (handler_) return handler_(request);
    if (answers_.empty()) return request.defaultResult;
    const int a = answers_.front();
    answers_.pop_front();
    return a;
}

ScopedScriptedDialogs::ScopedScriptedDialogs() {
    auto d = std::make_unique<ScriptedDialogs>();
    // The pointer is taken before ownership moves into the slot. It stays valid only while nothing
    // replaces this provider.
    dialogs_ = d.get();
    previous_ = setDialogProvider(std::move(d));
}

ScopedScriptedDialogs::~ScopedScriptedDialogs() { setDialogProvider(std::move(previous_)); }

}  // namespace tolva::vcl
