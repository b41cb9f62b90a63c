#include "tarvex/abdata/ProTypes.h"

namespace tolva::abdata {
namespace {

// Length in bytes of the UTF-8 sequence that starts with `lead` (1 for stray continuation bytes).
std::size_t sequenceLength(unsigned char lead)
{
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// Byte offset just after `count` code points from `from`, or npos when the text ends first.
std::size_t advance(const std::string& text, std::size_t from, int count)
{
    std::size_t pos = from;
    for (int i = 0; i < count; ++i) {
        if (pos >= text.size()) return std::string::npos;
        pos += sequenceLength(static_cast<unsigned char>(text[pos]));
        if (pos > text.size()) return std::string::npos;
    }
    return pos;
}

std::size_t codePoints(const std::string& text)
{
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < text.size(); pos += sequenceLength(static_cast<unsigned char>(text[pos])))
        ++n;
    return n;
}

}  // namespace

std::string ExpandProTypes(const std::string& text, const ProTypeLookup& lookup)
{
    if (codePoints(text) <= 4) return text;
    std::string result;
    std::size_t rest = 0;
    for (;;) {
        const std::size_t p = text.find('\\', rest);
        if (p == std::string::npos) {
            result.append(text, rest, std::string::npos);
            return result;
        }
        const std::size_t codeEnd = advance(text, p, 4);
        if (codeEnd == std::string::npos) {
            result.append(text, rest, std::string::npos);
            return result;
        }
        result.append(text, rest, p - rest);
        const std::string_view code(text.data() + p + 1, codeEnd - p - 1);
        if (auto name = lookup ? lookup(code) : std::nullopt)
            result += *name;
        else
            result.append(text, p, codeEnd - p);
        rest = codeEnd;
    }
}

}  // namespace tolva::abdata
