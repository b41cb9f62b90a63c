#pragma once
// Per-kind description that drives the one parsing routine: which field fills which part of the
// record, how it converts, what an empty value means, and which fields end an insert or a delete.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/base/DateTime.h"
#include "tarvex/abdata/AbdataKinds.h"
#include "tarvex/abdata/AbdataRecords.h"

namespace tolva::abdata {

enum class FieldType { Text, Integer, Decimal, Date };

enum class EmptyRule {
    Required,  // an empty value fails the record and the file
    Null,      // NULL
    Filler,    // a fixed text
    FileDate,  // the file's date
};

using PlainTextTarget = std::string& (*)(TAbdataRecords&);
using StringTarget = TGenString& (*)(TAbdataRecords&);
using IntegerTarget = TGenInteger& (*)(TAbdataRecords&);
using DoubleTarget = TGenDouble& (*)(TAbdataRecords&);
using FieldTarget = std::variant<PlainTextTarget, StringTarget, IntegerTarget, DoubleTarget>;

struct FieldRule {
    std::string_view number;
    FieldType type;
    EmptyRule empty;
    FieldTarget target;
    std::optional<FieldTarget> alsoTarget = std::nullopt;  // package field I1 sets two columns
    std::string_view filler = {};
};

struct KindRules {
    AbdataKind kind;
    std::vector<FieldRule> fields;  // for the file's date (packages drop 39 or 92)
    std::string_view insertEndingField;
    std::string_view deleteKeyField;
    // TL groups: every line of a record is first offered to the field assignment, so that a
    // delete collects its first key (field 01) before its second (field 02) ends it. Lines of K and
    // F blocks are not: they would overwrite a pending update's keys.
    bool offerEveryLine = false;
    void (*clear)(TAbdataRecords&);
    void (*setFileDate)(TAbdataRecords&, base::DateTime);
    // Puts the delete key into the record; false when the record cannot be deleted (empty key).
    bool (*setDeleteKey)(TAbdataRecords&, const std::string&);
};

// The rules of a kind for a file of that date.
KindRules rulesFor(AbdataKind kind, base::DateTime fileDate);

}  // namespace tolva::abdata
