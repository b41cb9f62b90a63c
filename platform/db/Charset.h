#pragma once
// Conversion between the program's UTF-8 strings and the bytes of a connection character set.
#include <string>
#include <string_view>

namespace tolva::db {

// WIN1252: converted both ways; a character it cannot hold is an EncodingError, never "?".
// UTF8: passed through after a validity check. NONE: written as the program's UTF-8 bytes; read
// back unchanged when the bytes are UTF-8, otherwise taken as Windows-1252 (what other clients of
// a NONE column write).
enum class Charset { Win1252, Utf8, None };

// Parses an lc_ctype value (case-insensitive; "UNICODE_FSS" counts as UTF8). Throws DbUsageError
// for a character set the layer does not convert.
Charset charsetFromName(std::string_view name);
const char* charsetName(Charset charset);
unsigned charsetId(Charset charset);

// Throws tolva::base::EncodingError naming `what` when the text cannot be written.
std::string toConnection(Charset charset, std::string_view utf8, std::string_view what = {});
// The same into `out`, whose room is reused (a statement's parameter from execute to execute).
void toConnection(Charset charset, std::string_view utf8, std::string& out, std::string_view what = {});
// Decodes bytes the engine delivered in the given character set id (WIN1252, UTF8, NONE/OCTETS).
std::string fromEngine(unsigned charsetId, std::string_view bytes);

}  // namespace tolva::db
