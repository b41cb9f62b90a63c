/*
 * Turns a live-update message into the separated text form and back. EncodeMessage writes Target,
 * Kind, KeyFields and Options as fields, then the key values as one field, with each key followed
 * by the key separator. It first uses checkField to refuse any text the splitter would cut or the
 * record terminator would end. DecodeMessage splits with SplitFields and fills the message field
 * by field in the same order.
 */
#include "common/db/MessageTranslator.h"

#include <algorithm>
#include <charconv>

#include "platform/base/FormatSettings.h"

namespace tolva::db {

namespace {

constexpr char FieldSep = '\x03';
constexpr char KeySep = '\x0B';
constexpr std::string_view Terminator = "\x05\x06";

// isKey adds the key separator to the forbidden characters, because key values are split a second
// time inside their own field.
void checkField(std::string_view what, std::string_view text, bool isKey) {
    if (text.find(FieldSep) != std::string_view::npos)
        throw EMessageFormatError(std::string(what) + " holds the field separator #3");
    if (isKey && text.find(KeySep) != std::string_view::npos)
        throw EMessageFormatError(std::string(what) + " holds the key separator #11");
    if (text.find(Terminator) != std::string_view::npos)
        throw EMessageFormatError(std::string(what) + " holds the message terminator #5#6");
}

}  // namespace

std::string KeyValueToString(const TKeyValue& value) {
    struct Visitor {
        std::string operator()(std::monostate) const { return {}; }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(std::int64_t i) const { return std::to_string(i); }
        // Every digit the double needs to read back as itself (the receiver must find the record
        // by exactly this value), the decimal separator of the process settings as before.
        std::string operator()(double d) const {
            char buffer[64];
            // std::to_chars with no format gives the shortest text that parses back to the same
            // double.
            std::string text(buffer, std::to_chars(buffer, buffer + sizeof buffer, d).ptr);
            std::replace(text.begin(), text.end(), '.', base::formatSettings().DecimalSeparator);
            return text;
        }
        std::string operator()(bool b) const { return b ? "True" : "False"; }
    };
    return std::visit(Visitor{}, value);
}

std::vector<std::string> SplitFields(std::string_view text, char separator) {
    std::vector<std::string> fields;
    std::string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != separator) current += c;
        // A field is closed at a separator or at the last character. For "a", sep, sep, "b" the
        // result is "a", "", "b": one empty field for each gap, and none for a leading or trailing
        // separator.
        if (c == separator || i + 1 == text.size()) {
            if (!current.empty()) fields.push_back(std::move(current));
            current.clear();
            if (c == separator && i + 1 < text.size() && text[i + 1] == separator) fields.emplace_back();
        }
    }
    return fields;
}

std::string TMessageTranslator::EncodeMessage(const TDataSetMsg& msg) const {
    if (msg.Target.empty())
        throw EMessageFormatError("A live-update message needs a target");
    checkField("The target", msg.Target, false);
    checkField("The key field list", msg.KeyFields, false);

    std::vector<std::string> keys;
    for (const TKeyValue& v : msg.KeyValues.Values()) keys.push_back(KeyValueToString(v));
    // A key set that is unassigned, or that holds one value but has none, becomes a single empty
    // key, which the check below then refuses. An array with no elements stays empty and passes.
    if (!msg.KeyValues.IsAssigned() || (!msg.KeyValues.IsArray() && keys.empty())) keys.assign(1, {});
    for (std::size_t i = 0; i < keys.size(); ++i)
        checkField("Key value " + std::to_string(i + 1), keys[i], true);
    if (!keys.empty() && keys.front().empty())
        throw EMessageFormatError("The first key value is empty and would be lost in transit");

    std::string text = msg.Target;
    text += FieldSep;
    text += std::to_string(msg.Kind);
    text += FieldSep;
    text += msg.KeyFields;
    text += FieldSep;
    text += std::to_string(msg.Options.to_ulong());
    text += FieldSep;
    // Each key carries its own trailing key separator, so ["7","8"] gives 7, sep, 8, sep inside
    // the last field.
    for (const std::string& key : keys) {
        text += key;
        text += KeySep;
    }
    text += FieldSep;
    return text;
}

void TMessageTranslator::DecodeMessage(std::string_view text, TDataSetMsg& msg) const {
    const std::vector<std::string> fields = SplitFields(text, FieldSep);
    // Fields past the fifth are ignored. A text with fewer fields leaves the later members of msg
    // as they were.
    const std::size_t n = std::min<std::size_t>(fields.size(), 5);
    for (std::size_t f = 0; f < n; ++f) {
        const std::string& field = fields[f];
        switch (f) {
        case 0:
            msg.Target = field;
            break;
        case 1: {
            const int kind = base::StrToInt(field);
            if (kind < 0 || kind > 255)
                throw base::ConvertError("'" + field + "' is not a valid message kind");
            msg.Kind = static_cast<std::uint8_t>(kind);
            break;
        }
        case 2:
            msg.KeyFields = field;
            break;
        case 3: {
            const unsigned mask = static_cast<unsigned>(base::StrToInt(field));
            // Only the low six bits fit the six option members, so 67 (64+3) becomes 3.
            msg.Options = TMsgOptions(mask & 0x3Fu);
            break;
        }
        case 4: {
            // The keys become string alternatives of TKeyValue, whatever type the sender had.
            std::vector<std::string> keys = SplitFields(field, KeySep);
            if (keys.empty()) break;
            std::vector<TKeyValue> values(keys.begin(), keys.end());
            msg.KeyValues = TKeyValues::Array(std::move(values));
            break;
        }
        }
    }
}

}  // namespace tolva::db
