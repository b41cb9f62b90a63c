#pragma once
// The product ini "Tolva.ini": the only access to it. It is located once (option "-i" or the folder
// "Programs" of the installation root), read once per process into held values, and written only to
// record the newest program version that ran against the installation ([Settings] ProgramVersion).
//
// Login values are stored enciphered (Encryption.h). The deciphered password is held in memory and
// goes into the connection parameter text; it is never logged or shown.
//
// Thread affinity: GUI thread; the held values are guarded so that worker threads may read them.
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::config {

// "IniFile not present": the product ini is missing or cannot be read. File() is where it was
// looked for (empty when no installation folder "Programs" was found), for the operator's message.
class ETolvaIniFileNotPresentException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    ETolvaIniFileNotPresentException(const std::string& message, std::filesystem::path file)
        : std::runtime_error(message), file_(std::move(file)) {}
    const std::filesystem::path& File() const noexcept { return file_; }

private:
    std::filesystem::path file_;
};

// The product ini is there but names no database ([LoginDetails] Database is missing: the file is
// empty, cut short or damaged). No built-in database takes its place: on another machine that name
// could be a real database.
class ETolvaIniFileNoDatabaseException : public ETolvaIniFileNotPresentException {
public:
    explicit ETolvaIniFileNoDatabaseException(std::filesystem::path file)
        : ETolvaIniFileNotPresentException("Tolva.ini names no database: " + file.string(), file) {}
};

// Something that is no regular file lies where the product ini should be (a folder, a FIFO, a
// device): it is neither read nor waited on. Mode() is its st_mode, for the operator's message.
class ETolvaIniFileNotRegularException : public ETolvaIniFileNotPresentException {
public:
    ETolvaIniFileNotRegularException(std::filesystem::path file, unsigned mode)
        : ETolvaIniFileNotPresentException("Tolva.ini is no regular file: " + file.string(), file), mode_(mode) {}
    unsigned Mode() const noexcept { return mode_; }

private:
    unsigned mode_;
};

// The path an argument gives as the product ini ("-i<path>", "-i:<path>" or "-i <path>", quotes
// removed; empty for a bare "-i"), or nullopt when it is no ini option.
std::optional<std::string> iniOptionValue(const std::string& argument);

// The product ini is there but damaged: a NUL byte in it, or far larger than any product ini
// (kMaxProductIniSize). Its entries would not read as written; nothing is taken from it.
// Reason() says which, German, for the operator's message.
class ETolvaIniFileDamagedException : public ETolvaIniFileNotPresentException {
public:
    ETolvaIniFileDamagedException(std::filesystem::path file, std::string reason)
        : ETolvaIniFileNotPresentException("Tolva.ini is damaged: " + file.string(), file), reason_(std::move(reason)) {}
    const std::string& Reason() const noexcept { return reason_; }

private:
    std::string reason_;
};

inline constexpr long long kMaxProductIniSize = 1 << 20;

// One [IV-Vertrag] entry "NN?left,right": Number from the first two characters, the third skipped,
// LeftText up to the first comma after it, RightText the rest (without a comma LeftText is empty).
class TIV_Vertag_Value {
public:
    // Throws base::ConvertError when the first two characters are not an integer.
    explicit TIV_Vertag_Value(std::string_view text);
    int Number = 0;
    std::string LeftText;
    std::string RightText;
};

class TIV_Vertag_List {
public:
    TIV_Vertag_Value& AddEntry(std::string_view text);
    const TIV_Vertag_Value& GetEntry(std::size_t index) const;
    std::size_t Count() const { return entries_.size(); }
    void Clear();

private:
    std::vector<std::unique_ptr<TIV_Vertag_Value>> entries_;
};

class TTolvaIniFile {
public:
    TTolvaIniFile() = delete;

    // Full path of Tolva.ini, or empty when no folder "Programs" is found; cached once non-empty.
    static std::filesystem::path GetIniFileName();
    static bool IniFileExists();
    // Loads every key once. Throws ETolvaIniFileNotPresentException when the file is missing or
    // unreadable; the next call then tries again.
    static void LoadIniSettings();

    static std::string GetDatabaseName();
    static std::string GetUserName();
    static std::string GetPassword();
    static std::string GetCharacterSet();
    static std::string GetProgramVersion();  // trimmed
    static bool GetUseDefaultGDATDate();
    static int GetInstallType();

    // Params: "user_name=…", "password=…", "lc_ctype=…", "sql_role_name=" joined by CR alone.
    // True when the database name is not empty. hl7 = true throws (not supported).
    static bool GetConnection(std::string& dbName, std::string& params, bool hl7);
    // The same four lines, each ending in CRLF.
    static std::string GetDBParamsText();
    // [Settings] CSVSeparator: "TAB" gives a tab, else its first character; "," when missing/empty.
    // One character, UTF-8.
    static std::string GetCSVSeparator();
    static std::filesystem::path GetInstallationRoot();

    // One value straight from the file, without loading; the default when no file name is known.
    static std::string ReadString(std::string_view section, std::string_view ident, std::string_view defaultValue);
    static int ReadInteger(std::string_view section, std::string_view ident, int defaultValue);

    static void LoadIVVertragList();
    // Copy of the entries read by the last load (empty for the patch program).
    static std::vector<TIV_Vertag_Value> IVVertragEntries();

    // Forgets every cached value, so that tests (and nothing else) can start over.
    static void ResetForTesting();
};

// The built-in login used when the ini's value is missing or empty: ISC_USER / ISC_PASSWORD when
// set, else the product's old defaults.
std::string defaultUserName();
std::string defaultPassword();

}  // namespace tolva::config
