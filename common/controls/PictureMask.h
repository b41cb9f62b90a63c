#pragma once
// A picture mask in the Paradox syntax the formatted edit's masks are written in:
//   #  a digit            ?  a letter           &  a letter (upper case)
//   @  any character      !  any character (upper case)
//   ;c the character c itself (";." a literal dot)
//   [a,b]  optional, one of the alternatives     {a,b}  one of the alternatives
//   *n x   n times x      * x  any number of x
// Any other character stands for itself. The mask matches the text, not its case: "&" and "!" take
// either case. Texts are matched as a whole (IsComplete) or as the start of a text the mask would
// take (IsPartial). Literals the mask demands after a text are what AutoFill puts in.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::controls {

class PictureMask {
public:
    // Throws std::invalid_argument when the brackets or braces do not pair up, or ";" or "*" end
    // the mask.
    explicit PictureMask(std::u32string_view mask);
    ~PictureMask();
    PictureMask(PictureMask&&) noexcept;
    PictureMask& operator=(PictureMask&&) noexcept;

    bool IsPartial(std::u32string_view text) const;
    bool IsComplete(std::u32string_view text) const;
    // The literal characters that must follow `text` because the mask allows nothing else there
    // (none when the text could also end there or go on otherwise, or does not fit the mask).
    std::u32string ForcedLiterals(std::u32string_view text) const;
    // Whether `c` after `text` would be taken as one of the mask's literal characters.
    bool LiteralNext(std::u32string_view text, char32_t c) const;

private:
    friend class PictureMaskBuilder;
    struct State;
    using StateSet = std::vector<int>;
    StateSet run(std::u32string_view text) const;
    StateSet step(const StateSet& from, char32_t c, bool literalOnly) const;
    void close(StateSet& set) const;

    std::vector<State> states_;
    int start_ = 0;
    int accept_ = 0;
};

}  // namespace tolva::controls
