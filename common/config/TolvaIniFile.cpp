#include "common/config/TolvaIniFile.h"

#include "common/config/Encryption.h"
#include "common/config/ProgramContext.h"
#include "common/config/VersionControl.h"
#include "platform/base/FormatSettings.h"
#include "platform/base/IniFile.h"
#include "platform/base/Paths.h"
#include "platform/base/StrUtils.h"
#include "platform/base/TextEncoding.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>

namespace fs = std::filesystem;

namespace tolva::config {
namespace {

// Defaults for keys that are missing (or, for the login, empty). Held as plain text so they keep
// working when TOLVA_CIPHER_PASSPHRASE replaces the built-in pass phrase.
constexpr const char* kDefaultUserName = "SYSDBA";
constexpr const char* kDefaultPassword = "pinecrest";
constexpr const char* kDefaultInstallType = "0";

struct IniState {
    std::recursive_mutex mutex;
    fs::path iniFileName;
    bool locatedByOption = false;
    fs::path installationRoot;
    bool loaded = false;
    bool versionWritten = false;

    std::string userName;
    std::string password;
    int installType = 0;
    std::string characterSet;
    bool useRestVialDates = true;
    std::string databaseName;
    std::string databaseName2;
    bool databaseMissing = false;
    bool useDefaultGdatDate = false;
    std::string programVersion;
    std::optional<std::string> csvSeparator;
    TIV_Vertag_List ivList;
};

IniState& state() {
    static IniState instance;
    return instance;
}

std::string envOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

// The entry of `dir` named `name` in any letter case, if it is a folder (or a regular file).
std::optional<fs::path> childNamed(const fs::path& dir, std::string_view name, bool wantDirectory) {
    if (dir.empty()) return std::nullopt;
    const auto found = base::findFileCaseInsensitive(dir, name);
    std::error_code ec;
    if (!found || !(wantDirectory ? fs::is_directory(*found, ec) : fs::is_regular_file(*found, ec))) return std::nullopt;
    return found;
}

fs::path programFolder() { return programFile().parent_path(); }

// The root by the locating rule: the program's folder when it holds "Programs", else its parent;
// a "Tolva_Med" program always lies one level below the root.
fs::path deriveInstallationRoot() {
    const fs::path folder = programFolder();
    const std::string name = base::UpperCase(programFile().filename().string());
    if (name.find("TOLVA_MED") == std::string::npos && childNamed(folder, "Programs", true)) return folder;
    return folder.parent_path();
}

std::optional<fs::path> fileFromOption() {
    for (const std::string& argument : commandLine()) {
        const std::optional<std::string> value = iniOptionValue(argument);
        std::error_code ec;
        // A relative path is taken from the folder the program was started in.
        if (value && !value->empty() && fs::is_regular_file(*value, ec)) return fs::absolute(*value, ec);
    }
    return std::nullopt;
}

// Throws unless the file can be read: missing or unreadable, or no regular file (a FIFO in its place
// is refused, never waited on).
void checkReadable(const fs::path& file) {
    if (file.empty()) throw ETolvaIniFileNotPresentException("IniFile not present", file);
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw ETolvaIniFileNotPresentException("IniFile not present", file);
    struct stat st{};
    const bool known = ::fstat(fd, &st) == 0;
    if (!known || !S_ISREG(st.st_mode)) ::close(fd);
    if (!known) throw ETolvaIniFileNotPresentException("IniFile not present", file);
    if (!S_ISREG(st.st_mode)) throw ETolvaIniFileNotRegularException(file, st.st_mode);
    // A damaged file (a NUL byte hides the sections after it, a huge one is read at every value)
    // is refused as a whole rather than read in part.
    if (st.st_size > kMaxProductIniSize) {
        ::close(fd);
        throw ETolvaIniFileDamagedException(file, "sie ist " + std::to_string(st.st_size) +
                                                      " Bytes groß, eine Tolva.ini hat höchstens " +
                                                      std::to_string(kMaxProductIniSize));
    }
    std::string bytes;
    char block[65536];
    for (ssize_t n; (n = ::read(fd, block, sizeof block)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        bytes.append(block, static_cast<std::size_t>(n));
        if (bytes.size() > static_cast<std::size_t>(kMaxProductIniSize)) break;
    }
    ::close(fd);
    if (const auto nul = bytes.find('\0'); nul != std::string::npos)
        throw ETolvaIniFileDamagedException(
            file, "sie enthält in Zeile " + std::to_string(1 + std::count(bytes.begin(), bytes.begin() + nul, '\n')) +
                      " ein NUL-Zeichen");
}

std::string connectionLine(int index) {
    switch (index) {
        case 0: return "user_name=" + TTolvaIniFile::GetUserName();
        case 1: return "password=" + TTolvaIniFile::GetPassword();
        case 2: return "lc_ctype=" + TTolvaIniFile::GetCharacterSet();
        default: return "sql_role_name=";
    }
}

void writeBackProgramVersion(IniState& s, const base::IniFile& ini) {
    const std::string stored = ini.ReadString("Settings", "ProgramVersion", "");
    s.programVersion = stored;
    if (s.versionWritten) return;
    const std::string running = TVersion_Control::FileVersionText();
    if (!stored.empty()) {
        const auto storedVersion = parseVersionText(stored);
        if (!storedVersion) {
            // Reported once; an unparsable text is left as it stands.
            TVersion_Control::IsNewerThanText(stored);
            return;
        }
        if (!isNewer(TVersion_Control::FileVersion(), *storedVersion)) return;
    }
    s.programVersion = running;
    s.versionWritten = true;
    // Another user's ini (named with -i) is read, never written.
    struct stat st {};
    if (::stat(ini.FileName().c_str(), &st) == 0 && st.st_uid != ::geteuid()) {
        logWarning("The program version was not recorded in " + ini.FileName().string() +
                   ": the file belongs to another user");
        return;
    }
    try {
        base::IniFile(ini.FileName()).WriteString("Settings", "ProgramVersion", running);
    } catch (const std::exception& e) {
        // A read-only installation must not stop the program from starting.
        logWarning("Could not record the program version in " + ini.FileName().string() + ": " + e.what());
    }
}

}  // namespace

std::optional<std::string> iniOptionValue(const std::string& argument) {
    const std::string arg = base::Trim(argument);
    if (arg.size() < 2 || base::LowerCase(arg.substr(0, 2)) != "-i") return std::nullopt;
    std::string value = arg.size() > 2 && (arg[2] == ' ' || arg[2] == ':') ? arg.substr(3) : arg.substr(2);
    value = base::Trim(value);
    if (!value.empty() && value.front() == '"') value.erase(0, 1);
    if (!value.empty() && value.back() == '"') value.pop_back();
    return value;
}

std::string defaultUserName() { return envOr("ISC_USER", kDefaultUserName); }
std::string defaultPassword() { return envOr("ISC_PASSWORD", kDefaultPassword); }

TIV_Vertag_Value::TIV_Vertag_Value(std::string_view text) {
    Number = base::StrToInt(text.substr(0, base::utf8CharacterOffset(text, 2)));
    const std::string_view rest = text.substr(base::utf8CharacterOffset(text, 3));
    if (const auto comma = rest.find(','); comma != std::string_view::npos) {
        LeftText = rest.substr(0, comma);
        RightText = rest.substr(comma + 1);
    } else {
        RightText = rest;
    }
}

TIV_Vertag_Value& TIV_Vertag_List::AddEntry(std::string_view text) {
    entries_.push_back(std::make_unique<TIV_Vertag_Value>(text));
    return *entries_.back();
}

const TIV_Vertag_Value& TIV_Vertag_List::GetEntry(std::size_t index) const { return *entries_.at(index); }

void TIV_Vertag_List::Clear() {
    while (!entries_.empty()) entries_.pop_back();
}

fs::path TTolvaIniFile::GetIniFileName() {
    IniState& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.iniFileName.empty()) return s.iniFileName;
    s.locatedByOption = false;
    if (auto fromOption = fileFromOption()) {
        s.locatedByOption = true;
        s.iniFileName = *fromOption;
        return s.iniFileName;
    }
    s.installationRoot = deriveInstallationRoot();
    if (auto programs = childNamed(s.installationRoot, "Programs", true)) {
        // A missing file keeps the name "Tolva.ini": loading then raises "IniFile not present" for
        // it, and reads give their defaults. Nothing creates the file here.
        s.iniFileName = childNamed(*programs, "Tolva.ini", false).value_or(*programs / "Tolva.ini");
    }
    return s.iniFileName;
}

bool TTolvaIniFile::IniFileExists() {
    std::error_code ec;
    const fs::path name = GetIniFileName();
    return !name.empty() && fs::is_regular_file(name, ec);
}

fs::path TTolvaIniFile::GetInstallationRoot() {
    IniState& s = state();
    std::lock_guard lock(s.mutex);
    if (s.installationRoot.empty()) s.installationRoot = deriveInstallationRoot();
    return s.installationRoot;
}

void TTolvaIniFile::LoadIniSettings() {
    IniState& s = state();
    std::lock_guard lock(s.mutex);
    if (s.loaded) return;
    const fs::path name = GetIniFileName();
    // No silent fall-back to the built-in login and database: the file must be there.
    checkReadable(name);

    const base::IniFile ini(name);
    auto readEnciphered = [&](const char* section, const char* key, const char* plainDefault) -> std::string {
        if (!ini.ValueExists(section, key)) return plainDefault;
        return DecryptText(ini.ReadString(section, key, ""));
    };

    s.userName = readEnciphered("LoginDetails", "UserName", "");
    if (s.userName.empty()) s.userName = defaultUserName();
    s.password = readEnciphered("LoginDetails", "Password", "");
    if (s.password.empty()) s.password = defaultPassword();

    const std::string installType = readEnciphered("SystemSettings", "InstallType", kDefaultInstallType);
    if (!base::TryStrToInt(installType, s.installType)) {
        // Nothing uses the value; a bad one must not keep the programs from connecting.
        logWarning("Tolva.ini: [SystemSettings] InstallType does not decipher to an integer; 0 is used");
        s.installType = 0;
    }
    s.characterSet = ini.ReadString("DatabaseSettings", "CharacterSet", "WIN1252");
    s.useRestVialDates = base::UpperCase(ini.ReadString("Production", "UseRestVialDates", "TRUE")) == "TRUE";
    // A file without the key (empty, cut, random bytes) names no database; a built-in one would
    // connect to whatever answers under that name.
    s.databaseMissing = !ini.ValueExists("LoginDetails", "Database");
    s.databaseName = readEnciphered("LoginDetails", "Database", "");
    s.databaseName2 = s.databaseName;
    if (programKind() == ProgramKind::Tarvex) {
        s.useDefaultGdatDate = ini.ReadString("Taxation", "Use_Default_GDAT_Date", "0") == "1";
        LoadIVVertragList();
    }
    writeBackProgramVersion(s, ini);
    s.loaded = true;
}

void TTolvaIniFile::LoadIVVertragList() {
    IniState& s = state();
    std::lock_guard lock(s.mutex);
    s.ivList.Clear();
    for (int n = 1;; ++n) {
        const std::string ident = "Entry" + std::to_string(n);
        const std::string value = ReadString("IV-Vertrag", ident, "");
        if (value.empty()) break;
        try {
            s.ivList.AddEntry(value);
        } catch (const base::ConvertError&) {
            logWarning("Tolva.ini: [IV-Vertrag] " + ident + " does not start with a number; skipped");
        }
    }
}

std::vector<TIV_Vertag_Value> TTolvaIniFile::IVVertragEntries() {
    IniState& s = state();
    std::lock_guard lock(s.mutex);
    std::vector<TIV_Vertag_Value> out;
    for (std::size_t i = 0; i < s.ivList.Count(); ++i) out.push_back(s.ivList.GetEntry(i));
    return out;
}

namespace {
// Loads the file on first use, then reads one held value.
template <class Get>
auto loadedValue(Get get) {
    TTolvaIniFile::LoadIniSettings();
    std::lock_guard lock(state().mutex);
    return get(state());
}
}  // namespace

std::string TTolvaIniFile::GetDatabaseName() {
    return loadedValue([](IniState& s) {
        if (s.databaseMissing) throw ETolvaIniFileNoDatabaseException(s.iniFileName);
        return s.databaseName;
    });
}
std::string TTolvaIniFile::GetUserName() { return loadedValue([](IniState& s) { return s.userName; }); }
std::string TTolvaIniFile::GetPassword() { return loadedValue([](IniState& s) { return s.password; }); }
std::string TTolvaIniFile::GetCharacterSet() { return loadedValue([](IniState& s) { return s.characterSet; }); }
std::string TTolvaIniFile::GetProgramVersion() {
    return loadedValue([](IniState& s) { return base::Trim(s.programVersion); });
}
// Loads first: asked before anything else has loaded, it would otherwise answer False.
bool TTolvaIniFile::GetUseDefaultGDATDate() { return loadedValue([](IniState& s) { return s.useDefaultGdatDate; }); }
int TTolvaIniFile::GetInstallType() { return loadedValue([](IniState& s) { return s.installType; }); }

bool TTolvaIniFile::GetConnection(std::string& dbName, std::string& params, bool hl7) {
    if (hl7) throw std::runtime_error("this connection retrieval procedure does not support HL7");
    dbName = GetDatabaseName();
    params.clear();
    for (int i = 0; i < 4; ++i) {
        if (i > 0) params += '\r';
        params += connectionLine(i);
    }
    return !dbName.empty();
}

std::string TTolvaIniFile::GetDBParamsText() {
    std::string text;
    for (int i = 0; i < 4; ++i) text += connectionLine(i) + "\r\n";
    return text;
}

std::string TTolvaIniFile::GetCSVSeparator() {
    IniState& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.csvSeparator) {
        std::string value = ReadString("Settings", "CSVSeparator", ",");
        s.csvSeparator = value.empty() ? "," : value;
    }
    if (*s.csvSeparator == "TAB") return "\t";
    // The first character, which in UTF-8 may span several bytes.
    return s.csvSeparator->substr(0, base::utf8CharacterOffset(*s.csvSeparator, 1));
}

std::string TTolvaIniFile::ReadString(std::string_view section, std::string_view ident, std::string_view defaultValue) {
    const fs::path name = GetIniFileName();
    if (name.empty()) return std::string(defaultValue);
    return base::IniFile(name).ReadString(section, ident, defaultValue);
}

int TTolvaIniFile::ReadInteger(std::string_view section, std::string_view ident, int defaultValue) {
    const fs::path name = GetIniFileName();
    if (name.empty()) return defaultValue;
    return base::IniFile(name).ReadInteger(section, ident, defaultValue);
}

void TTolvaIniFile::ResetForTesting() {
    IniState& s = state();
    std::lock_guard lock(s.mutex);
    s.iniFileName.clear();
    s.locatedByOption = false;
    s.installationRoot.clear();
    s.loaded = false;
    s.versionWritten = false;
    s.userName.clear();
    s.password.clear();
    s.installType = 0;
    s.characterSet.clear();
    s.useRestVialDates = true;
    s.databaseName.clear();
    s.databaseName2.clear();
    s.databaseMissing = false;
    s.useDefaultGdatDate = false;
    s.programVersion.clear();
    s.csvSeparator.reset();
    s.ivList.Clear();
}

}  // namespace tolva::config
