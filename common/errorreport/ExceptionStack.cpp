#include "common/errorreport/ExceptionStack.h"

#include <backtrace.h>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <typeinfo>

#include "common/config/ProgramContext.h"
#include "common/config/TolvaIniFile.h"
#include "common/diagnostics/SqlMasking.h"
#include "common/errorreport/ErrorMessage.h"
#include "platform/base/Paths.h"
#include "platform/base/TextEncoding.h"
#include "platform/vcl/Component.h"

namespace fs = std::filesystem;

namespace tolva::diagnostics {

namespace {

constexpr std::size_t kMaxAddresses = 64;
constexpr std::size_t kMaxInlineLevels = 8;
constexpr std::size_t kMaxMessage = 64 * 1024;
constexpr std::size_t kMaxRanges = 2048;
const std::string kDashes(57, '-');
const char* const kUnknown = "unknown";

std::atomic<bool> gInstalled{false};
std::atomic<std::uint64_t> gReports{0};
thread_local bool tInNotifier = false;

// Address ranges of the modules loaded when the notifier was installed: the program's own code.
// Filled once, before gInstalled is first set, and only read afterwards.
struct Range {
    std::uintptr_t begin, end;
};
std::array<Range, kMaxRanges> gRanges;
std::size_t gRangeCount = 0;
backtrace_state* gBacktrace = nullptr;
std::mutex gInstallMutex;

struct Shared {
    std::mutex mutex;
    std::function<base::DateTime()> clock;
    // The Logging switch as last read, valid while the ini file is unchanged.
    std::string iniPath;
    struct stat iniStat {};
    bool logging = false;
    bool cached = false;
};

Shared& shared() {
    static Shared s;
    return s;
}

int recordModule(dl_phdr_info* info, std::size_t, void*) {
    for (int i = 0; i < info->dlpi_phnum && gRangeCount < kMaxRanges; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        const std::uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
        gRanges[gRangeCount++] = {begin, begin + ph.p_memsz};
    }
    return 0;
}

bool inOwnModule(std::uintptr_t address) {
    for (std::size_t i = 0; i < gRangeCount; ++i)
        if (address >= gRanges[i].begin && address < gRanges[i].end) return true;
    return false;
}

std::string demangle(const char* name) {
    if (!name || !*name) return {};
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && d ? std::string(d.get()) : std::string(name);
}

std::string baseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// [Debugging] Logging = 1, read again only when the ini file changed since the last read. A value
// that is not an integer counts as 0.
bool loggingSwitchedOn() {
    const fs::path ini = config::TTolvaIniFile::GetIniFileName();
    struct stat now {};
    if (ini.empty() || ::stat(ini.c_str(), &now) != 0) return false;
    Shared& s = shared();
    {
        std::lock_guard lock(s.mutex);
        if (s.cached && s.iniPath == ini.native() && sameFile(s.iniStat, now)) return s.logging;
    }
    const bool logging = config::TTolvaIniFile::ReadInteger("Debugging", "Logging", 0) == 1;
    std::lock_guard lock(s.mutex);
    s.iniPath = ini.native();
    s.iniStat = now;
    s.logging = logging;
    s.cached = true;
    return logging;
}

base::DateTime reportTime() {
    std::function<base::DateTime()> clock;
    {
        std::lock_guard lock(shared().mutex);
        clock = shared().clock;
    }
    return clock ? clock() : base::Now();
}

void ignoreError(void*, const char*, int) {}

struct PcInfo {
    std::vector<StackFrame>* frames;
    StackFrame base;
    std::size_t levels = 0;
};

int addPcInfo(void* data, std::uintptr_t, const char* file, int line, const char* function) {
    auto* info = static_cast<PcInfo*>(data);
    if (!file && !function) return 0;
    StackFrame frame = info->base;
    frame.file = file ? file : "";
    frame.line = file ? line : 0;
    frame.function = demangle(function);
    info->frames->push_back(std::move(frame));
    return ++info->levels >= kMaxInlineLevels ? 1 : 0;
}

void addSymbol(void* data, std::uintptr_t, const char* name, std::uintptr_t, std::uintptr_t) {
    static_cast<StackFrame*>(data)->function = demangle(name);
}

// The frames from the throw site outwards; a return address gives its source through the call
// instruction just before it. Inlined calls give one frame each, innermost first.
std::vector<StackFrame> captureFrames(std::uintptr_t throwSite) {
    std::array<void*, kMaxAddresses> raw{};
    const int count = ::backtrace(raw.data(), static_cast<int>(raw.size()));
    int first = 0;
    for (int i = 0; i < count; ++i)
        if (reinterpret_cast<std::uintptr_t>(raw[i]) == throwSite) {
            first = i;
            break;
        }
    std::vector<StackFrame> frames;
    frames.reserve(static_cast<std::size_t>(count - first) * 2);
    for (int i = first; i < count; ++i) {
        StackFrame frame;
        frame.address = reinterpret_cast<std::uintptr_t>(raw[i]);
        const std::uintptr_t pc = frame.address - 1;
        Dl_info dl{};
        if (::dladdr(reinterpret_cast<void*>(pc), &dl) != 0) {
            frame.module = baseName(dl.dli_fname ? dl.dli_fname : "");
            frame.moduleOffset = frame.address - reinterpret_cast<std::uintptr_t>(dl.dli_fbase);
        }
        if (frame.module.empty()) frame.module = base::programPath().filename().string();
        PcInfo info{&frames, frame};
        if (gBacktrace) {
            backtrace_pcinfo(gBacktrace, pc, addPcInfo, ignoreError, &info);
            // The symbol table names the function that was not inlined, with its scope and
            // parameters, where the line information gives only the bare name.
            backtrace_syminfo(gBacktrace, pc, addSymbol, ignoreError, &frame);
        }
        if (info.levels == 0)
            frames.push_back(std::move(frame));
        else if (!frame.function.empty())
            frames.back().function = std::move(frame.function);
    }
    return frames;
}

// The thrown object as a T, or null when a handler for T would not catch it.
template <class T>
const T* thrownAs(void* object, std::type_info* type) {
    void* adjusted = object;
    return typeid(T).__do_catch(type, &adjusted, 1) ? static_cast<const T*>(adjusted) : nullptr;
}

// The exception object's message and class name; objects not derived from std::exception have no
// message. A database error's message quotes the failing statement, so passwords in it are masked
// here, before the report reaches the error report, its logs or a .stack file.
void describe(void* object, std::type_info* type, std::string& message, std::string& typeName) {
    if (const auto* e = thrownAs<std::exception>(object, type)) {
        const char* what = e->what();
        if (what) message = maskSqlPasswords(std::string(what, ::strnlen(what, kMaxMessage)));
    }
    typeName = vcl::demangledClassName(*type);
}

// Windows-1252 for the file; a character that code page lacks becomes "?".
std::string toFileBytes(const std::string& utf8) {
    if (base::isWin1252Representable(utf8)) return base::utf8ToWin1252(utf8);
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        const std::size_t start = pos;
        const bool decoded = base::nextCodePoint(utf8, pos).has_value();
        if (!decoded) ++pos;
        const std::string_view one(utf8.data() + start, pos - start);
        out += decoded && base::isWin1252Representable(one) ? base::utf8ToWin1252(one) : std::string("?");
    }
    return out;
}

// Writes into a file that did not exist yet; false with errno set otherwise.
bool createAndWrite(const fs::path& file, const std::string& bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    bool ok = true;
    while (ok && left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) {
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    const int savedErrno = errno;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(file.c_str());
        errno = savedErrno;
    }
    return ok;
}

void notify(void* object, std::type_info* type, std::uintptr_t throwSite) noexcept {
    tInNotifier = true;
    try {
        ++gReports;
        // A failed allocation may come from code that holds the lock of the command line or the
        // ini; the report is still kept, but neither is consulted and no file is written.
        const bool outOfMemory = thrownAs<std::bad_alloc>(object, type) != nullptr;
        const bool logging = !outOfMemory && loggingSwitchedOn();
        std::vector<StackFrame> frames = captureFrames(throwSite);
        std::string message, typeName;
        describe(object, type, message, typeName);
        const base::DateTime when = reportTime();
        StackFrame where;
        where.address = throwSite;
        if (!frames.empty()) where = frames.front();
        // These programs keep no signed-in user in the process-wide user data.
        const std::string text =
            stackReportText(buildExceptionStackReport(frames, where, "", message, typeName, when));
        SetLastExceptionReport(text);
        if (logging) {
            const StackFileResult saved = WriteStackFile(stackFileFolder(), when, text);
            if (!saved.written) config::logWarning("The exception stack report could not be saved: " + saved.error);
        }
    } catch (...) {
        // A stale report would describe another exception.
        try {
            SetLastExceptionReport("The stack report of the last exception could not be made.\r\n");
        } catch (...) {
        }
    }
    tInNotifier = false;
}

}  // namespace

void InstallExceptionStackNotifier() {
    std::lock_guard lock(gInstallMutex);
    if (gInstalled) return;
    if (!gBacktrace) {
        gRangeCount = 0;
        ::dl_iterate_phdr(recordModule, nullptr);
        gBacktrace = backtrace_create_state(nullptr, 1, ignoreError, nullptr);
        // The first backtrace() loads the unwinder; done here rather than inside a throw.
        std::array<void*, 2> warmUp{};
        ::backtrace(warmUp.data(), static_cast<int>(warmUp.size()));
    }
    gInstalled = true;
}

void UninstallExceptionStackNotifier() { gInstalled = false; }

bool ExceptionStackNotifierInstalled() { return gInstalled; }

std::uint64_t ExceptionStackReportCount() { return gReports; }

std::string frameLine(const StackFrame& frame) {
    char head[96];
    std::snprintf(head, sizeof head, "[%016" PRIXPTR "] {", frame.address);
    char offset[32];
    std::snprintf(offset, sizeof offset, "+0x%" PRIXPTR "} ", frame.moduleOffset);
    std::string line = head + (frame.module.empty() ? std::string(kUnknown) : frame.module) + offset;
    line += frame.function.empty() ? kUnknown : frame.function;
    if (frame.file.empty())
        line += " (unknown source)";
    else
        line += " (" + baseName(frame.file) + ", line " + std::to_string(frame.line) + ")";
    return line;
}

std::string locationText(const StackFrame& where) {
    char address[32];
    std::snprintf(address, sizeof address, "%016" PRIXPTR, where.address);
    const std::string unit = where.file.empty() ? kUnknown : baseName(where.file);
    const std::string unitName = where.file.empty() ? kUnknown : fs::path(unit).stem().string();
    const std::string procedure = where.function.empty() ? kUnknown : where.function;
    const std::string line = where.line > 0 ? std::to_string(where.line) : kUnknown;
    return std::string("Exception occured at address : $") + address + "\rModule : \"" + unitName +
           "\"\rProcedure : \"" + procedure + "\"\rUnit : \"" + unit + "\"\rLine : " + line + "\r\r";
}

std::vector<std::string> buildExceptionStackReport(const std::vector<StackFrame>& frames, const StackFrame& where,
                                                   const std::string& userName, const std::string& message,
                                                   const std::string& typeName, base::DateTime when) {
    std::vector<std::string> lines;
    lines.reserve(frames.size() + 9);
    for (const StackFrame& frame : frames) lines.push_back(frameLine(frame));
    lines.push_back(kDashes);
    lines.push_back(locationText(where));
    lines.push_back(kDashes);
    lines.push_back("User : " + userName);
    lines.push_back(kDashes);
    lines.push_back("Message : " + message + "\r");
    lines.push_back("Type : " + typeName + "\r");
    lines.push_back("Exception occurred at : " + base::FormatDateTime("YYYY-MM-DD HH:NN:SS", when) + "\r");
    return lines;
}

std::string stackReportText(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

std::string stackFileName(base::DateTime when) {
    return base::FormatDateTime("YYYY_MM_DD_HH_NN_SS_ZZZ", when) + ".stack";
}

fs::path stackFileFolder() {
    fs::path folder = config::programFile().parent_path();
    if (folder.empty()) folder = base::programDir();
    return folder / "Debugging";
}

StackFileResult WriteStackFile(const fs::path& folder, base::DateTime when, const std::string& text) {
    StackFileResult result;
    try {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) {
            result.error = folder.string() + ": " + ec.message();
            return result;
        }
        const std::string bytes = toFileBytes(text);
        const std::string name = stackFileName(when);
        const std::string stem = name.substr(0, name.size() - 6);
        for (int n = 1; n < 1000; ++n) {
            const fs::path file = folder / (n == 1 ? name : stem + "_" + std::to_string(n) + ".stack");
            if (createAndWrite(file, bytes)) {
                result.written = true;
                result.file = file;
                return result;
            }
            if (errno != EEXIST) {
                result.error = file.string() + ": " + std::strerror(errno);
                return result;
            }
        }
        result.error = "no free file name in " + folder.string();
    } catch (const std::exception& e) {
        result.error = e.what();
    }
    return result;
}

void setExceptionStackClock(std::function<base::DateTime()> clock) {
    std::lock_guard lock(shared().mutex);
    shared().clock = std::move(clock);
}

}  // namespace tolva::diagnostics

// Every throw of a program that links this library comes through here before the runtime's own
// entry point; the notifier only looks while it is installed and not already at work on this thread.
namespace __cxxabiv1 {
extern "C" void __cxa_throw(void* object, std::type_info* type, void (*destructor)(void*)) {
    using Throw = void (*)(void*, std::type_info*, void (*)(void*));
    static const Throw next = reinterpret_cast<Throw>(::dlsym(RTLD_NEXT, "__cxa_throw"));
    if (!next) std::abort();
    const auto site = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    if (tolva::diagnostics::gInstalled.load(std::memory_order_acquire) && !tolva::diagnostics::tInNotifier &&
        tolva::diagnostics::inOwnModule(site))
        tolva::diagnostics::notify(object, type, site);
    next(object, type, destructor);
    __builtin_unreachable();
}
}  // namespace __cxxabiv1
