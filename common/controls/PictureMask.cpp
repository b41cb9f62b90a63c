/*
 * Compiles a picture mask into an automaton of numbered states and matches text against it.
 * PictureMaskBuilder reads the mask once and appends states to the mask's vector. It builds each
 * construct as a piece with one entry state and one exit state, and the constructor keeps the
 * whole mask's entry as start_ and its exit as accept_. Matching works on a set of live state
 * indices: run starts from the closure of start_ and steps that set by each character. IsPartial,
 * IsComplete, ForcedLiterals and LiteralNext all read the set that run leaves.
 */
#include "common/controls/PictureMask.h"

#include <algorithm>
#include <stdexcept>

namespace tolva::controls {

// One state of the mask's automaton: a character test leading to `next`, and moves that take no
// character.
struct PictureMask::State {
    // A state with test None takes no character and only passes on through its free moves; a test
    // state has one character move, to `next`.
    enum class Test { None, Digit, Letter, Any, Literal } test = Test::None;
    char32_t literal = 0;
    int next = -1;
    // Indices of states reached without taking a character; close() follows them.
    std::vector<int> free;

    bool takes(char32_t c) const
    {
        switch (test) {
        case Test::Digit: return c >= U'0' && c <= U'9';
        case Test::Letter:
            // Letters are the ASCII letters plus code points from 0xC0 up other than 0xD7 and
            // 0xF7; case is never checked, so the upper-case items take lower case as well.
            return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= 0xC0 && c != 0xD7 && c != 0xF7);
        case Test::Any: return true;
        case Test::Literal: return c == literal;
        case Test::None: break;
        }
        return false;
    }
};

// Builds the automaton by recursive descent over the mask text.
class PictureMaskBuilder {
public:
    // A construct's entry and exit states; an empty construct has in == out.
    struct Piece {
        int in, out;
    };

    PictureMaskBuilder(std::u32string_view mask, std::vector<PictureMask::State>& states) : mask_(mask), states_(states) {}

    Piece whole()
    {
        const Piece piece = sequence(false);
        // sequence(false) stops only at ']' or '}', so unread text here means a closer with no
        // opener, as in "##]".
        if (pos_ != mask_.size())
            fail("a closing bracket without its opening one");
        return piece;
    }

private:
    [[noreturn]] void fail(const std::string& why) const { throw std::invalid_argument("picture mask: " + why); }

    int add()
    {
        states_.emplace_back();
        return static_cast<int>(states_.size() - 1);
    }
    void link(int from, int to) { states_[static_cast<std::size_t>(from)].free.push_back(to); }

    // Two fresh states: `in` carries the test and moves to `out` on a matching character.
    Piece test(PictureMask::State::Test kind, char32_t literal = 0)
    {
        const int in = add(), out = add();
        auto& s = states_[static_cast<std::size_t>(in)];
        s.test = kind;
        s.literal = literal;
        s.next = out;
        return {in, out};
    }

    Piece sequence(bool inGroup)
    {
        const int in = add();
        int at = in;
        while (pos_ < mask_.size()) {
            const char32_t c = mask_[pos_];
            // Inside brackets a comma ends an alternative; at top level a comma falls through to
            // item() and is a literal.
            if (inGroup && (c == U',' || c == U']' || c == U'}'))
                break;
            if (!inGroup && (c == U']' || c == U'}'))
                break;
            const Piece piece = item();
            // Items are chained by free moves from each exit to the next entry; with no items the
            // sequence returns {in, in} and matches only the empty text.
            link(at, piece.in);
            at = piece.out;
        }
        return {in, at};
    }

    // Each alternative is a sequence joined by free moves from one shared entry and to one shared
    // exit, so exactly one of them is taken.
    Piece alternatives(char32_t closing)
    {
        const int in = add(), out = add();
        for (;;) {
            const Piece piece = sequence(true);
            link(in, piece.in);
            link(piece.out, out);
            if (pos_ >= mask_.size())
                fail("an opening bracket without its closing one");
            const char32_t c = mask_[pos_++];
            if (c == closing)
                break;
            // Reached when another closer ended the alternative, as in "[a}".
            if (c != U',')
                fail("brackets that do not pair up");
        }
        return {in, out};
    }

    Piece item()
    {
        using Test = PictureMask::State::Test;
        const char32_t c = mask_[pos_++];
        switch (c) {
        case U'#': return test(Test::Digit);
        case U'?':
        case U'&': return test(Test::Letter);
        case U'@':
        case U'!': return test(Test::Any);
        case U';':
            if (pos_ >= mask_.size())
                fail("\";\" at the end");
            return test(Test::Literal, mask_[pos_++]);
        case U'[': {
            const Piece piece = alternatives(U']');
            // The extra free move from entry to exit lets the whole bracket be skipped, which
            // makes it optional.
            link(piece.in, piece.out);
            return piece;
        }
        case U'{': return alternatives(U'}');
        case U'*': return repetition();
        default: return test(Test::Literal, c);
        }
    }

    Piece repetition()
    {
        std::size_t count = 0;
        bool counted = false;
        // Decimal digits right after '*' are the count, so "*3#" reads count 3 and the item '#'; a
        // literal digit to repeat needs ';', as in "*3;5".
        while (pos_ < mask_.size() && mask_[pos_] >= U'0' && mask_[pos_] <= U'9') {
            count = count * 10 + (mask_[pos_++] - U'0');
            counted = true;
            if (count > 1000)
                fail("a repetition count above 1000");
        }
        if (pos_ >= mask_.size())
            fail("\"*\" at the end");
        const std::size_t itemStart = pos_;
        if (!counted) {
            // Any number: a loop back to the start, which may also be left at once.
            const int in = add();
            const Piece piece = item();
            link(in, piece.in);
            // The exit loops back to the entry and the piece returns {in, in}, so zero or more
            // copies match; "*#" takes "", "7" or "2024".
            link(piece.out, in);
            return {in, in};
        }
        const int in = add();
        int at = in;
        std::size_t itemEnd = 0;
        // Each pass rewinds to itemStart and parses the item again, so every copy gets its own
        // states. For count 0 the item is still parsed once so pos_ moves past it, but its states
        // stay unlinked and "*0#" matches only the empty text.
        for (std::size_t n = 0; n < std::max<std::size_t>(count, 1); ++n) {
            pos_ = itemStart;
            const Piece piece = item();
            itemEnd = pos_;
            if (count > 0) {
                link(at, piece.in);
                at = piece.out;
            }
        }
        // Leaves pos_ just after the item's text, where the last parse ended.
        pos_ = itemEnd;
        return {in, at};
    }

    std::u32string_view mask_;
    std::vector<PictureMask::State>& states_;
    std::size_t pos_ = 0;
};

PictureMask::PictureMask(std::u32string_view mask)
{
    PictureMaskBuilder builder(mask, states_);
    const auto piece = builder.whole();
    start_ = piece.in;
    accept_ = piece.out;
}

PictureMask::~PictureMask() = default;
PictureMask::PictureMask(PictureMask&&) noexcept = default;
PictureMask& PictureMask::operator=(PictureMask&&) noexcept = default;

void PictureMask::close(StateSet& set) const
{
    // A depth-first walk over free moves: the result holds each state reachable from the input set
    // exactly once, including the input states.
    std::vector<bool> seen(states_.size(), false);
    std::vector<int> work = set;
    set.clear();
    while (!work.empty()) {
        const int s = work.back();
        work.pop_back();
        if (seen[static_cast<std::size_t>(s)])
            continue;
        seen[static_cast<std::size_t>(s)] = true;
        set.push_back(s);
        for (int to : states_[static_cast<std::size_t>(s)].free)
            work.push_back(to);
    }
}

PictureMask::StateSet PictureMask::step(const StateSet& from, char32_t c, bool literalOnly) const
{
    StateSet next;
    for (int s : from) {
        const State& state = states_[static_cast<std::size_t>(s)];
        // With literalOnly, digit, letter and any-character tests are ignored; the closed result
        // again holds every state reachable for free.
        if (state.takes(c) && (!literalOnly || state.test == State::Test::Literal))
            next.push_back(state.next);
    }
    close(next);
    return next;
}

PictureMask::StateSet PictureMask::run(std::u32string_view text) const
{
    // The start's closure is the set before any character, so an empty text is complete when
    // accept_ is reachable for free.
    StateSet set{start_};
    close(set);
    for (char32_t c : text) {
        set = step(set, c, false);
        // Once no state survives, the rest of the text cannot match and the empty set is returned.
        if (set.empty())
            break;
    }
    return set;
}

bool PictureMask::IsPartial(std::u32string_view text) const
{
    return !run(text).empty();
}

bool PictureMask::IsComplete(std::u32string_view text) const
{
    const StateSet set = run(text);
    // Complete only when the accept state is among the states reached after the last character.
    return std::find(set.begin(), set.end(), accept_) != set.end();
}

std::u32string PictureMask::ForcedLiterals(std::u32string_view text) const
{
    std::u32string forced;
    StateSet set = run(text);
    // A mask of literals only could demand many; a few are all any mask here has in a row.
    while (!set.empty() && forced.size() < 16 && std::find(set.begin(), set.end(), accept_) == set.end()) {
        // `only` collects the one literal that every test state in the set demands; None states
        // are skipped because they take no character.
        char32_t only = 0;
        bool single = true;
        for (int s : set) {
            const State& state = states_[static_cast<std::size_t>(s)];
            if (state.test == State::Test::None)
                continue;
            if (state.test != State::Test::Literal || (only != 0 && state.literal != only)) {
                single = false;
                break;
            }
            only = state.literal;
        }
        // Stops when any state would take a class of characters or a different literal, or when no
        // state tests anything. With mask "##;-##" and text "12" the set holds just the '-' test,
        // so "-" is added. The next step then reaches a digit test and ends the loop.
        if (!single || only == 0)
            break;
        forced += only;
        set = step(set, only, false);
    }
    return forced;
}

bool PictureMask::LiteralNext(std::u32string_view text, char32_t c) const
{
    // Only literal tests may take c, so a '5' counts only if the mask has a literal '5' at that
    // point, not merely a '#'.
    return !step(run(text), c, true).empty();
}

}  // namespace tolva::controls
