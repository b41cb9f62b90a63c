/*
 * Builds and writes the log of an exception no handler caught. The lines are the time stamp, the
 * class name and the message, and for a database error the statement between separators. Each line
 * has its breaks turned into CR LF and is written in Windows-1252 when it fits. The file is
 * created new under a name from the stamp, with a counter when the name is taken.
 */
#include "tarvex/main/ExceptionLog.h"

#include "platform/base/TextEncoding.h"
#include "platform/db/DbError.h"
#include "tarvex/main/ExceptionName.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace tolva::tarvex {
namespace {

const std::string kSeparator(58, '-');

// Decided per line: one character outside Windows-1252 keeps that whole line in UTF-8, so a log
// may mix both encodings.
std::string toDisk(const std::string& utf8)
{
    // A character the log's code page cannot hold is kept in UTF-8 rather than lost.
    return base::isWin1252Representable(utf8) ? base::utf8ToWin1252(utf8) : utf8;
}

// Line breaks of a multi-line text written as CR LF.
std::string withCrLf(const std::string& text)
{
    std::string out;
    // CR LF counts as one break, a lone CR or LF as one each: "a\rb\n" becomes "a\r\nb\r\n".
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            out += "\r\n";
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

std::string exceptionTimeText(base::DateTime time)
{
    return base::FormatDateTime("yyyy-mm-dd hh:nn:ss:zzz", time, base::FormatSettings{});
}

std::vector<std::string> exceptionLogLines(base::DateTime time, const std::string& className,
                                           const std::string& message, const std::optional<std::string>& sql)
{
    // The first three lines are always there; a message spanning several lines is split at write
    // time.
    std::vector<std::string> lines{"Exception occurred : " + exceptionTimeText(time), className, message};
    if (sql) {
        lines.push_back(kSeparator);
        lines.push_back(*sql);
        lines.push_back(kSeparator);
    }
    return lines;
}

std::string exceptionLogFileName(base::DateTime time)
{
    std::string stamp = exceptionTimeText(time);
    // "2024-01-31 12:34:56:789" becomes "2024_01_31 12_34_56_789"; the space stays.
    for (char& c : stamp)
        if (c == '-' || c == ':')
            c = '_';
    return "Tarvex_Exception_" + stamp + ".err";
}

std::filesystem::path writeExceptionLog(const std::filesystem::path& folder, base::DateTime time,
                                        const std::exception& e)
{
    std::optional<std::string> sql;
    std::string message = e.what();
    // Only a DbError gets the statement block; the class name still comes from the whole
    // exception.
    if (const auto* dbError = dynamic_cast<const db::DbError*>(&e)) {
        // The statement goes into its own block; the message keeps the engine's words only.
        message = dbError->engineMessage();
        sql = dbError->sql();
    }
    std::string content;
    for (const std::string& line : exceptionLogLines(time, exceptionClassName(e), message, sql))
        content += toDisk(withCrLf(line)) + "\r\n";

    const std::string name = exceptionLogFileName(time);
    // Drops ".err" so the counter goes before the extension.
    const std::string stem = name.substr(0, name.size() - 4);
    for (int n = 1;; ++n) {
        const std::filesystem::path path = folder / (n == 1 ? name : stem + "_" + std::to_string(n) + ".err");
        // "x": never replace a log that exists.
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wbx"), std::fclose);
        if (!file) {
            // Names are tried up to "_1000"; any other error, or a taken "_1000", throws with the
            // system's reason.
            if (errno == EEXIST && n < 1000)
                continue;
            throw std::runtime_error("Cannot write " + path.string() + ": " + std::strerror(errno));
        }
        // A short write throws and leaves the partly written file behind.
        if (std::fwrite(content.data(), 1, content.size(), file.get()) != content.size())
            throw std::runtime_error("Cannot write " + path.string());
        return path;
    }
}

}  // namespace tolva::tarvex
