/*
 * Keeps the process-wide program kind, unattended flag and captured command line, and sends
 * operator messages to a message box or to standard error. The kind and the flag are atomics; the
 * argument list sits behind a mutex and is copied out on each read.
 */
#include "common/config/ProgramContext.h"

#include "platform/base/Paths.h"
#include "platform/vcl/Dialogs.h"

#include <atomic>
#include <iostream>
#include <mutex>

namespace tolva::config {
namespace {

std::atomic<ProgramKind> gKind{ProgramKind::Tarvex};
std::atomic<bool> gUnattended{false};

struct CommandLineStore {
    std::mutex mutex;
    std::vector<std::string> arguments;
};

CommandLineStore& store() {
    static CommandLineStore instance;
    return instance;
}

}  // namespace

void setProgramKind(ProgramKind kind) { gKind = kind; }
ProgramKind programKind() { return gKind; }

void setUnattended(bool unattended) { gUnattended = unattended; }
bool isUnattended() { return gUnattended; }

void captureCommandLine(int argc, const char* const* argv) {
    std::vector<std::string> arguments;
    // A null argv entry becomes an empty string, so the list keeps exactly argc entries.
    for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i] ? argv[i] : "");
    // Argument 0 is the full path of the running file, not argv[0] as typed.
    if (const auto self = base::programPath(); !self.empty()) {
        // With argc 0 an empty slot is added so that index 0 can take the path.
        if (arguments.empty()) arguments.emplace_back();
        arguments[0] = self.string();
    }
    setCommandLine(std::move(arguments));
}

void setCommandLine(std::vector<std::string> arguments) {
    std::lock_guard lock(store().mutex);
    store().arguments = std::move(arguments);
}

std::vector<std::string> commandLine() {
    std::lock_guard lock(store().mutex);
    return store().arguments;
}

std::filesystem::path programFile() {
    std::lock_guard lock(store().mutex);
    return store().arguments.empty() ? std::filesystem::path() : std::filesystem::path(store().arguments[0]);
}

void notifyUser(const std::string& text, unsigned messageBoxFlags) {
    // An unattended run only writes the text to standard error, so this call never waits for an
    // answer.
    if (isUnattended()) {
        logWarning(text);
        return;
    }
    vcl::MessageBox(text, "", vcl::MB_OK | messageBoxFlags);
}

void logWarning(const std::string& text) { std::cerr << vcl::withLineFeeds(text) << '\n'; }

}  // namespace tolva::config
