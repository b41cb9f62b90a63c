#pragma once
// Names for the cases of parameterised suites (INSTANTIATE_TEST_SUITE_P's fourth argument), made
// from what the case says rather than from its bytes, so that a name stays the same from build to
// build and `ctest -R` can pick it.
#include <set>
#include <string>
#include <string_view>

namespace tolva::test {

// A valid GoogleTest name from a label: ASCII letters and digits kept, German umlauts and ß spelled
// out, a sign before a number as "minus"/"plus", every other run of characters one "_", none at
// either end, at most 60 characters; "empty" for a label without a letter or digit.
std::string testName(std::string_view label);

// Where a generator was made. The compilers' own builtins, as std::source_location needs a builtin
// that clang before 15 lacks (the sanitizer build uses clang).
struct Site {
    const char* file;
    unsigned line;
};

// The names given so far to the cases of one INSTANTIATE_TEST_SUITE_P, which evaluates its
// generator afresh for every case.
std::set<std::string>& namesOf(const Site& site);

// The generator that names each case by label(param); a name that an earlier case of the same
// instantiation already has gets "_2", "_3", ... so that two similar labels never clash.
template <class Label>
auto namedBy(Label label, const Site site = Site{__builtin_FILE(), __builtin_LINE()})
{
    return [label, site](const auto& info) {
        std::set<std::string>& seen = namesOf(site);
        if (info.index == 0)
            seen.clear();  // each test of the suite names the cases again, from the first on
        const std::string base = testName(std::string_view(label(info.param)));
        std::string name = base;
        for (int n = 2; !seen.insert(name).second; ++n)
            name = base + "_" + std::to_string(n);
        return name;
    };
}

// The generator that names each case by one of its members (a label string).
template <class Param, class Text>
auto namedByMember(Text Param::*member, const Site site = Site{__builtin_FILE(), __builtin_LINE()})
{
    return namedBy([member](const Param& p) -> std::string { return std::string(p.*member); }, site);
}

}  // namespace tolva::test
