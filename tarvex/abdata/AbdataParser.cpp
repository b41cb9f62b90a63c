#include "tarvex/abdata/AbdataParser.h"

#include <algorithm>

#include "platform/base/FormatSettings.h"
#include "platform/base/StrUtils.h"
#include "tarvex/abdata/AbdataFieldRules.h"
#include "tarvex/abdata/AbdataLineReader.h"
#include "tarvex/abdata/FileDate.h"

namespace tolva::abdata {

namespace {

// Data files write decimals with "."; the conversion itself follows the process-wide separator,
// so a value already written with that separator converts too.
double decimalValue(std::string_view value) {
    const base::FormatSettings& fs = base::formatSettings();
    std::string text = base::Trim(value);
    if (const auto dot = text.find('.'); dot != std::string::npos) text[dot] = fs.DecimalSeparator;
    return base::StrToFloat(text, fs);
}

template <class Fn>
void forEachTarget(const FieldRule& rule, TAbdataRecords& records, Fn&& fn) {
    std::visit([&](auto target) { fn(target(records)); }, rule.target);
    if (rule.alsoTarget) std::visit([&](auto target) { fn(target(records)); }, *rule.alsoTarget);
}

struct Assignment {
    bool ok = true;
    const char* reason = nullptr;
};

// Most integer fields are a few plain digits: read at once; everything else by StrToInt's rules.
int integerValue(std::string_view text) {
    const std::size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
    const std::size_t digits = text.size() - start;
    if (digits == 0 || digits > 9) return base::StrToInt(text);
    int value = 0;
    for (std::size_t i = start; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return base::StrToInt(text);
        value = value * 10 + (text[i] - '0');
    }
    return start ? -value : value;
}

// Field numbers and kind letters are one or two characters: compared inline.
bool same(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < b.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// The kind's field rules by number, looked up once per line: a table of the two-character
// numbers (the first rule of a number wins), the rest searched in order.
class RuleIndex {
public:
    explicit RuleIndex(const KindRules& rules) : table_(128 * 128, nullptr) {
        for (const FieldRule& r : rules.fields) {
            if (isShort(r.number)) {
                const FieldRule*& slot = table_[key(r.number)];
                if (!slot) slot = &r;
            } else {
                others_.push_back(&r);
            }
        }
    }
    const FieldRule* find(std::string_view number) const {
        if (isShort(number)) {
            if (const FieldRule* r = table_[key(number)]) return r;
        }
        for (const FieldRule* r : others_)
            if (r->number == number) return r;
        return nullptr;
    }

private:
    static bool isShort(std::string_view n) {
        return n.size() == 2 && static_cast<unsigned char>(n[0]) < 128 && static_cast<unsigned char>(n[1]) < 128;
    }
    static std::size_t key(std::string_view n) { return static_cast<std::size_t>(n[0]) * 128 + n[1]; }
    std::vector<const FieldRule*> table_;
    std::vector<const FieldRule*> others_;
};

// Puts one field line into the record. Lines of fields the kind does not list succeed unchanged.
// Integers and decimals that do not convert raise base::ConvertError.
Assignment assignField(const RuleIndex& rules, TAbdataRecords& records, const FieldView& line,
                       base::DateTime fileDate) {
    const FieldRule* const rule = rules.find(line.field);
    if (!rule) return {};
    const std::string_view v = line.value;

    if (v.empty()) {
        switch (rule->empty) {
            case EmptyRule::Required:
                return {false, "empty value of a required field"};
            case EmptyRule::Null:
                forEachTarget(*rule, records, [](auto& field) {
                    if constexpr (!std::is_same_v<std::decay_t<decltype(field)>, std::string>) field.SetNull();
                });
                return {};
            case EmptyRule::Filler:
                forEachTarget(*rule, records, [&](auto& field) {
                    if constexpr (std::is_same_v<std::decay_t<decltype(field)>, TGenString>)
                        field.Set(std::string(rule->filler));
                });
                return {};
            case EmptyRule::FileDate:
                forEachTarget(*rule, records, [&](auto& field) {
                    if constexpr (std::is_same_v<std::decay_t<decltype(field)>, TGenDouble>) field.Set(fileDate.Value);
                });
                return {};
        }
    }

    switch (rule->type) {
        case FieldType::Text:
            forEachTarget(*rule, records, [&](auto& field) {
                using F = std::decay_t<decltype(field)>;
                if constexpr (std::is_same_v<F, std::string>) {
                    field.assign(v);
                } else if constexpr (std::is_same_v<F, TGenString>) {
                    // Into the room the field kept from the record before.
                    field.Value.assign(v);
                    field.IsNull = false;
                    field.Assigned = true;
                }
            });
            return {};
        case FieldType::Integer: {
            const int value = integerValue(v);
            forEachTarget(*rule, records, [&](auto& field) {
                if constexpr (std::is_same_v<std::decay_t<decltype(field)>, TGenInteger>) field.Set(value);
            });
            return {};
        }
        case FieldType::Decimal: {
            const double value = decimalValue(v);
            forEachTarget(*rule, records, [&](auto& field) {
                if constexpr (std::is_same_v<std::decay_t<decltype(field)>, TGenDouble>) field.Set(value);
            });
            return {};
        }
        case FieldType::Date: {
            base::DateTime date;
            if (!ParseFileDate(v, date, false)) return {false, "invalid date"};
            forEachTarget(*rule, records, [&](auto& field) {
                if constexpr (std::is_same_v<std::decay_t<decltype(field)>, TGenDouble>) field.Set(date.Value);
            });
            return {};
        }
    }
    return {};
}

bool allDigits(std::string_view text) {
    return !text.empty() && text.size() <= 18 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reads the end block after "00E" to the end of the file. Where it carries the counts of the
// delete, insert and update records (01, 02, 03) and of the file's lines (04), they must agree
// with what was read; a block without them is accepted. Anything else after "00E" means the file
// goes on after its end (an append, two files joined); the end-of-file mark of older tools, one
// Ctrl-Z as the last line or at the end of it, is no content.
const char* checkEndBlock(AbdataLineReader& reader, const long long (&opened)[3]) {
    FieldView line;
    bool seen[4] = {false, false, false, false};
    bool endOfFileMark = false;
    while (reader.readFieldView(line)) {
        if (same(line.field, kEmptyLineField)) continue;
        if (endOfFileMark) return "the file goes on after its end-of-file mark Ctrl-Z";
        if (same(line.field, "\x1A") && line.value.empty()) {
            endOfFileMark = true;
            continue;
        }
        std::string_view text = line.value;
        if (!text.empty() && text.back() == '\x1A') {
            endOfFileMark = true;
            text.remove_suffix(1);
        }
        const int number = line.field.size() == 2 && line.field[0] == '0' ? line.field[1] - '0' : 0;
        if (number < 1 || number > 4 || seen[number - 1]) return "the file goes on after its end record 00E";
        seen[number - 1] = true;
        if (!allDigits(text)) continue;
        const long long value = std::stoll(std::string(text));
        if (number == 1 && value != opened[0]) return "the end block's count of delete records differs";
        if (number == 2 && value != opened[1]) return "the end block's count of insert records differs";
        if (number == 3 && value != opened[2]) return "the end block's count of update records differs";
        if (number == 4 && value != reader.lineNumber()) return "the end block's count of lines differs";
    }
    return nullptr;
}

// The header record as the parse meets it, compared with the one the caller checked: the same
// fields in the same way as the header reader (01 and 02 at each occurrence, the last 03 and 04
// before 06, the first 06).
class HeaderWatch {
public:
    explicit HeaderWatch(const AbdataCheckedHeader* checked) : checked_(checked), done_(!checked) {}

    // Takes a line of the file's start; false when the header differs from the checked one.
    bool take(const FieldView& line, bool firstLine) {
        if (done_) return true;
        if (firstLine && !(same(line.field, "00") && same(line.value, "K"))) return differs();
        if (same(line.field, "00")) {
            if (same(line.value, "K")) return true;
            return finish();  // the header ended before its field 06
        }
        if (same(line.field, "01") && line.value != checked_->name) return differs();
        if (same(line.field, "02") && line.value != checked_->extension) return differs();
        if (same(line.field, "03")) validDate_.assign(line.value);
        if (same(line.field, "04")) secondDate_.assign(line.value);
        if (same(line.field, "06")) {
            title_.assign(line.value);
            return finish();
        }
        return true;
    }
    // At the end of the file.
    bool finish() {
        if (done_) return true;
        done_ = true;
        return validDate_ == checked_->validDate && secondDate_ == checked_->secondDate && title_ == checked_->title;
    }

private:
    bool differs() {
        done_ = true;
        return false;
    }
    const AbdataCheckedHeader* checked_;
    bool done_;
    std::string validDate_, secondDate_, title_;
};

bool parse(AbdataKind kind, AbdataLineReader& reader, const std::string& title, base::DateTime fileDate,
           AbdataRecordSink& sink, AbdataParseProgress* progress, AbdataParseFailure* failure,
           const AbdataCheckedHeader* checked = nullptr) {
    const KindRules rules = rulesFor(kind, fileDate);
    const RuleIndex index(rules);
    TAbdataRecords records;
    rules.clear(records);
    // Whether a value was taken since the last clear: a record that starts right after the one
    // written before (which cleared them) finds the records clear already.
    bool assigned = false;
    if (progress) progress->FileStarted(title, fileDate);
    rules.setFileDate(records, fileDate);

    enum class Current { None, Insert, Update, Delete };
    Current current = Current::None;
    // Inside a K or F block: its lines belong to no record, also for kinds that offer every line.
    bool inOtherBlock = false;
    bool updatePending = false;
    bool result = true;
    auto fail = [&](const char* reason) {
        result = false;
        if (failure) *failure = {reader.lineNumber(), reason};
    };
    // A refused value is named by the line at which its record starts.
    std::int64_t recordLine = 0;
    auto write = [&](AbdataOperation operation) {
        try {
            sink.WriteAbdataRecord(kind, operation, records, fileDate);
        } catch (AbdataValueTooLong& e) {
            e.setLine(recordLine);
            throw;
        }
    };
    auto clear = [&] {
        rules.clear(records);
        assigned = false;
    };
    auto writePendingUpdate = [&] {
        updatePending = false;
        write(AbdataOperation::Update);
        clear();
    };

    bool ended = false;
    long long opened[3] = {0, 0, 0};  // D, I, U records, for the end block's counts
    // A value that does not convert names its line, so that the operator can find it in the file.
    auto assign = [&](const FieldView& l) __attribute__((always_inline)) {
        assigned = true;
        try {
            return assignField(index, records, l, fileDate);
        } catch (const base::ConvertError& e) {
            throw base::ConvertError("line " + std::to_string(reader.lineNumber()) + ": " + e.what());
        }
    };

    HeaderWatch header(checked);
    bool firstLine = true;
    auto headerChanged = [&] {
        fail("the header differs from the one checked before the run: the file was replaced");
        if (failure) failure->headerChanged = true;
    };

    FieldView line;
    while (reader.readFieldView(line)) {
        if (same(line.field, kEmptyLineField)) continue;
        if (!header.take(line, firstLine)) {
            headerChanged();
            break;
        }
        firstLine = false;
        if (same(line.field, "00")) inOtherBlock = line.value == "K" || line.value == "F";
        if (rules.offerEveryLine && !inOtherBlock) {
            // Only the collected values matter here; the kind step below judges the line itself.
            assigned = true;
            try {
                assignField(index, records, line, fileDate);
            } catch (const base::ConvertError&) {
            }
        }
        if (same(line.field, "00")) {
            const std::string_view k = line.value;
            if (same(k, "E")) {
                if (updatePending) writePendingUpdate();
                ended = true;
                if (const char* fault = checkEndBlock(reader, opened)) fail(fault);
                break;
            }
            if (same(k, "I")) current = Current::Insert, ++opened[1];
            else if (same(k, "U")) current = Current::Update, ++opened[2];
            else if (same(k, "D")) current = Current::Delete, ++opened[0];
            else if (same(k, "K") || same(k, "F")) current = Current::None;  // a pending update stays pending
            else {
                fail("unknown record kind");
                break;
            }
            if (current != Current::None) {
                if (updatePending) writePendingUpdate();
                if (assigned) clear();
                recordLine = reader.lineNumber();
            }
        }
        switch (current) {
            case Current::Insert: {
                const Assignment a = assign(line);
                if (!a.ok) {
                    fail(a.reason);
                    break;
                }
                if (same(line.field, rules.insertEndingField)) {
                    write(AbdataOperation::Insert);
                    current = Current::None;
                    clear();
                }
                break;
            }
            case Current::Delete:
                if (same(line.field, rules.deleteKeyField)) {
                    assigned = true;
                    if (!rules.setDeleteKey(records, std::string(line.value))) {
                        fail("empty delete key");
                        break;
                    }
                    write(AbdataOperation::Delete);
                    current = Current::None;
                    clear();
                }
                break;
            case Current::Update: {
                const Assignment a = assign(line);
                if (!a.ok) {
                    fail(a.reason);
                    break;
                }
                updatePending = true;
                break;
            }
            case Current::None:
                break;
        }
        if (!result) break;
    }
    if (result && !header.finish()) headerChanged();
    if (updatePending) {
        // An update is complete only when the next record or "00E" follows it.
        if (result) fail("update record not closed before the end of the file");
        result = false;
    }
    // A file is whole only up to its end record: without it the file was cut short.
    if (result && !ended) fail("the file ends before its end record 00E");
    return result;
}

}  // namespace

bool ParseAbdataStream(AbdataKind kind, std::istream& in, const std::string& title, base::DateTime fileDate,
                       AbdataRecordSink& sink, AbdataParseProgress* progress, AbdataParseFailure* failure) {
    AbdataLineReader reader(in);
    return parse(kind, reader, title, fileDate, sink, progress, failure);
}

bool ParseAbdataFile(AbdataKind kind, const std::filesystem::path& fileName, const std::string& title,
                     base::DateTime fileDate, AbdataRecordSink& sink, AbdataParseProgress* progress,
                     AbdataParseFailure* failure, const AbdataCheckedHeader* checked) {
    const auto changed = [failure](const DeliveryFileChanged& e) {
        if (failure) {
            failure->line = 0;
            failure->reason = e.what();
            failure->headerChanged = true;
        }
        return false;
    };
    // The file must be the one checked when it is opened and still be it after its last read: a
    // file written in place while it was read would hand on records that were never one file.
    const std::optional<FileIdentity> expected = checked ? checked->identity : std::nullopt;
    try {
        AbdataLineReader reader(fileName, expected);
        const bool ok = parse(kind, reader, title, fileDate, sink, progress, failure, checked);
        reader.checkUnchanged();
        return ok;
    } catch (const DeliveryFileChanged& e) {
        return changed(e);
    }
}

#define TOLVA_ABDATA_PARSER(NAME)                                                                               \
    bool Parse##NAME(const std::filesystem::path& fileName, const std::string& title, base::DateTime fileDate, \
                     AbdataRecordSink& sink, AbdataParseProgress* progress) {                                  \
        return ParseAbdataFile(AbdataKind::NAME, fileName, title, fileDate, sink, progress);                   \
    }

TOLVA_ABDATA_PARSER(LAE_APO)
TOLVA_ABDATA_PARSER(ADR_APO)
TOLVA_ABDATA_PARSER(DAR_APO)
TOLVA_ABDATA_PARSER(WAR_APO)
TOLVA_ABDATA_PARSER(PAC_APO)
TOLVA_ABDATA_PARSER(PGR2_APO)
TOLVA_ABDATA_PARSER(HA3)
TOLVA_ABDATA_PARSER(FG_HA3)
TOLVA_ABDATA_PARSER(TLG_HA3)

#undef TOLVA_ABDATA_PARSER

}  // namespace tolva::abdata
