#include "tarvex/abdata/VersionText.h"

#include <algorithm>

#include "platform/base/FormatSettings.h"

namespace tolva::abdata {

std::string FormatVersion(double version) {
    std::string text = base::FloatToStr(version);
    std::replace(text.begin(), text.end(), ',', '.');
    // A whole number would otherwise be padded into a different number ("1" -> "10000").
    if (text.find_first_of(".E") == std::string::npos) text += '.';
    if (text.size() < 5) text.append(5 - text.size(), '0');
    return text;
}

}  // namespace tolva::abdata
