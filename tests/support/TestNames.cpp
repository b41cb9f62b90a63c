/*
 * Turns free-text case labels into stable GoogleTest names and keeps, for each generator call
 * site, the set of names already given. testName does the character mapping. namesOf hands out the
 * shared set that the header's namedBy uses to add _2, _3 suffixes.
 */
#include "tests/support/TestNames.h"

#include <cctype>
#include <cstring>
#include <map>

namespace tolva::test {

namespace {
// A label is cut to this many characters after mapping, so the cut can fall inside a word.
const std::size_t kMaxLength = 60;  // long SQL texts as labels stay readable in a listing
}

std::string testName(std::string_view label)
{
    // UTF-8 umlauts and ß as the German spelling without them.
    static const struct {
        const char* utf8;
        const char* ascii;
    } kSpelled[] = {{"\xC3\xA4", "ae"}, {"\xC3\xB6", "oe"}, {"\xC3\xBC", "ue"}, {"\xC3\x84", "Ae"},
                    {"\xC3\x96", "Oe"}, {"\xC3\x9C", "Ue"}, {"\xC3\x9F", "ss"}, {"\xE2\x82\xAC", "Euro"}};
    std::string name;
    bool gap = false;
    // Every kept piece first pays any pending gap as one underscore, but never at the start.
    // Leading separators therefore vanish, a run of separators becomes one _, and a gap at the
    // very end is never written.
    auto append = [&](const std::string_view text) {
        if (gap && !name.empty())
            name += '_';
        gap = false;
        name += text;
    };
    for (std::size_t i = 0; i < label.size();) {
        bool spelled = false;
        for (const auto& s : kSpelled) {
            const std::size_t n = std::strlen(s.utf8);
            if (label.substr(i, n) == s.utf8) {
                append(s.ascii);
                i += n;
                spelled = true;
                break;
            }
        }
        if (spelled)
            continue;
        const char c = label[i++];
        const bool digitNext = i < label.size() && label[i] >= '0' && label[i] <= '9';
        // A sign only counts where no letter or digit comes before it. "a-5" gives "a_5", while "
        // -5" and "-5" both give "minus5".
        const bool wordBefore = i >= 2 && std::isalnum(static_cast<unsigned char>(label[i - 2]));
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            append(std::string_view(&c, 1));
        else if ((c == '-' || c == '+') && digitNext && !wordBefore)
            append(c == '-' ? "minus" : "plus");  // a sign, so that "-5" and "+5" differ
        else
            gap = true;
    }
    if (name.size() > kMaxLength)
        name.resize(kMaxLength);
    return name.empty() ? "empty" : name;
}

std::set<std::string>& namesOf(const Site& site)
{
    static std::map<std::string, std::set<std::string>> names;
    // Keyed by "file:line", so each INSTANTIATE_TEST_SUITE_P keeps its own set for as long as the
    // test program runs.
    return names[std::string(site.file) + ":" + std::to_string(site.line)];
}

}  // namespace tolva::test
