/*
 * Maps connection character set names to the Charset enum and to engine ids, and converts text at
 * the connection edge. toConnection turns the program's UTF-8 into what the connection expects,
 * either by delegating to the Windows-1252 converter or by only validating. fromEngine goes the
 * other way and chooses the decoding by the character set id the engine reports for a value.
 */
#include "platform/db/Charset.h"

#include "platform/base/TextEncoding.h"
#include "platform/db/DbError.h"
#include "platform/db/FbClient.h"

#include <algorithm>
#include <cctype>

namespace tolva::db {

Charset charsetFromName(std::string_view name)
{
    // Names are compared in upper case, so "win1252" and "Win1252" are both accepted.
    std::string upper(name);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (upper == "WIN1252")
        return Charset::Win1252;
    if (upper == "UTF8" || upper == "UNICODE_FSS")
        return Charset::Utf8;
    if (upper == "NONE")
        return Charset::None;
    throw DbUsageError("Connection character set \"" + std::string(name) +
                       "\" is not supported (use WIN1252, UTF8 or NONE)");
}

const char* charsetName(Charset charset)
{
    switch (charset) {
    case Charset::Win1252: return "WIN1252";
    case Charset::Utf8: return "UTF8";
    case Charset::None: return "NONE";
    }
    // This line is reached only for a value outside the enum's three members.
    return "NONE";
}

unsigned charsetId(Charset charset)
{
    switch (charset) {
    case Charset::Win1252: return detail::kCharsetWin1252;
    case Charset::Utf8: return detail::kCharsetUtf8;
    case Charset::None: return detail::kCharsetNone;
    }
    return detail::kCharsetNone;
}

void toConnection(Charset charset, std::string_view utf8, std::string& out, std::string_view what)
{
    // The subject is built only when an error is thrown; an empty what becomes "Text".
    const auto subject = [&] { return what.empty() ? std::string("Text") : std::string(what); };
    switch (charset) {
    case Charset::Win1252:
        try {
            base::utf8ToWin1252(utf8, out);
        } catch (const base::EncodingError& e) {
            // The error is rethrown with the subject in front, keeping the converter's message
            // about the failing character.
            throw base::EncodingError(subject() + " cannot be sent in the connection character set WIN1252: " +
                                      e.what());
        }
        return;
    case Charset::Utf8:
    case Charset::None:
        // NONE is checked like UTF8: the bytes are sent unchanged, so they must already be valid
        // UTF-8.
        if (!base::isValidUtf8(utf8))
            throw base::EncodingError(subject() + " is not valid UTF-8");
        out.assign(utf8);
        return;
    }
    out.assign(utf8);
}

std::string toConnection(Charset charset, std::string_view utf8, std::string_view what)
{
    std::string out;
    toConnection(charset, utf8, out, what);
    return out;
}

std::string fromEngine(unsigned charsetId, std::string_view bytes)
{
    // The low byte is the character set; the high byte a collation.
    switch (charsetId & 0xFF) {
    case detail::kCharsetWin1252:
        return base::win1252ToUtf8(bytes);
    case detail::kCharsetUtf8:
    case 3:  // UNICODE_FSS
        return std::string(bytes);
    default:
        // This covers every other id, NONE included. Valid UTF-8 is kept; otherwise the bytes are
        // read as Windows-1252, which maps every byte to a character.
        if (base::isValidUtf8(bytes))
            return std::string(bytes);
        return base::win1252ToUtf8(bytes);
    }
}

}  // namespace tolva::db
