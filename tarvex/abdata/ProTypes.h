#pragma once
// Expansion of ProType codes ("\" + three characters, e.g. "\900" for the euro sign) inside the
// texts of ABDATA records.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolva::abdata {

// The Bezeichnung of a ProType code (the three characters after "\"), or nullopt.
using ProTypeLookup = std::function<std::optional<std::string>(std::string_view code)>;

// Texts of at most 4 characters come back unchanged. Otherwise every "\" followed by three
// characters is replaced by the list's text for those three characters; codes the list lacks stay
// as they are, and a "\" with fewer than three characters after it ends the expansion. Characters
// are counted in code points of the UTF-8 text (one per Windows-1252 character of the file).
std::string ExpandProTypes(const std::string& text, const ProTypeLookup& lookup);

}  // namespace tolva::abdata
