/*
 * Builds synthetic ABDATA delivery files in memory and optionally writes them to disk. A fixed
 * table of kinds lists each kind's fields, key fields and key width; fieldsFor filters that table
 * by the file date. generateDelivery then makes insert, update and delete records from one seeded
 * ValueMaker, applies at most one record or header fault, and serialises header, definition
 * blocks, records and end block to Windows-1252 lines. Every random value comes from that single
 * generator in file order, so the same options always give the same bytes, while changing the
 * counts, their order or the fault shifts every later value.
 */
#include "tests/tools/AbdataGenerator.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string_view>

#include "platform/base/TextEncoding.h"

namespace tolva::tools {

namespace {

// Only Required counts as mandatory: inserts that empty their optionals blank every other value,
// and definition field 04 writes "0" for Required and "1" for the rest. Filler additionally routes
// a text field to code() whatever its width.
enum class Empty { Required, Null, Filler, FileDate };

// Marks a field that exists only before kCutOver or only from it; fieldsFor drops the field for
// files of the other era.
enum class Era { Always, BeforeCutOver, FromCutOver };

// One column of a kind; the order in the kind's table is the order in which inserts draw values,
// the definition blocks list fields and their positions are numbered.
struct FieldSpec {
    const char* number;
    const char* column;
    GenFieldType type;
    Empty empty;
    int width;  // typical width of generated texts, filler length
    Era era = Era::Always;
};

// keyWidth is the zero-padded width of the generated key text, so ordinal 0 of a kind with width 3
// becomes "001".
struct KindSpec {
    const char* name;
    std::vector<FieldSpec> fields;
    std::vector<std::string> keyFields;  // in the order a delete record carries them
    int keyWidth;
};

// Compared as a string; eight-digit yyyymmdd strings sort the same way the dates do.
constexpr const char* kCutOver = "20100901";

// Built once on first use as a function-local static; generatorKindNames returns the kinds in this
// order.
const std::vector<KindSpec>& kinds() {
    using T = GenFieldType;
    static const std::vector<KindSpec> all = {
        {"LAE_APO", {{"01", "LAE_APO_KEY", T::Text, Empty::Required, 3}, {"02", "BEZEICHNUNG", T::Text, Empty::Required, 40}}, {"01"}, 3},
        {"ADR_APO",
         {{"01", "ADR_APO_KEY", T::Text, Empty::Required, 5},
          {"02", "BEZEICHNUNG", T::Text, Empty::Required, 40},
          {"07", "LAE_APO_IDX", T::Text, Empty::Required, 3}},
         {"01"}, 5},
        {"DAR_APO",
         {{"01", "DAR_APO_KEY", T::Text, Empty::Required, 3},
          {"02", "KURZFORM", T::Text, Empty::Required, 10},
          {"03", "BEZEICHNUNG", T::Text, Empty::Required, 40}},
         {"01"}, 3},
        {"WAR_APO", {{"01", "WAR_APO_KEY", T::Text, Empty::Required, 8}, {"02", "BEZEICHNUNG", T::Text, Empty::Required, 40}}, {"01"}, 8},
        {"PAC_APO",
         {{"01", "PZN", T::Text, Empty::Required, 8},
          {"64", "ARTIKELTYP", T::Integer, Empty::Required, 0},
          {"26", "KURZNAME", T::Text, Empty::Required, 26},
          {"31", "LANGNAME", T::Text, Empty::Null, 50},
          {"44", "ADR_ANBIETER_IDX", T::Text, Empty::Filler, 5},
          {"66", "ADR_HERSTELLER_IDX", T::Text, Empty::Filler, 5},
          {"45", "DAR_APO_IDX", T::Text, Empty::Filler, 3},
          {"47", "WAR_APO_IDX", T::Text, Empty::Filler, 8},
          {"02", "APO_EK", T::Integer, Empty::Required, 0},
          {"04", "APO_VK", T::Integer, Empty::Required, 0},
          {"07", "AMPreisV_AMG", T::Integer, Empty::Required, 0},
          {"76", "AMPreisV_SGB", T::Integer, Empty::Required, 0},
          {"78", "Bedingte_Erstatt_FAM", T::Integer, Empty::Null, 0},
          {"18", "GROSSHANDEL_EK", T::Integer, Empty::Required, 0},
          {"I1", "GDat_VERTRIEBSSTATUS", T::Date, Empty::FileDate, 0},
          {"21", "GDat_PREISE", T::Date, Empty::FileDate, 0},
          {"77", "HM_ZUM_VERBRAUCH", T::Integer, Empty::Required, 0},
          {"92", "GENERIKUM", T::Integer, Empty::Required, 0, Era::FromCutOver},
          {"24", "KRANKENHAUS_EK", T::Integer, Empty::Required, 0},
          {"81", "LIFESTYLE", T::Integer, Empty::Required, 0},
          {"37", "MWST", T::Integer, Empty::Required, 0},
          {"39", "MENGE_PACKUNGSGROESSE", T::Text, Empty::Required, 10, Era::BeforeCutOver},
          {"72", "RAB_APO", T::Integer, Empty::Required, 0},
          {"74", "RABWERT_ANBIETER", T::Integer, Empty::Null, 0},
          {"85", "RABWERT_GENERIKUM", T::Integer, Empty::Null, 0},
          {"86", "RABWERT_PREISMORA", T::Integer, Empty::Null, 0},
          {"23", "IMPORT_REIMPORT", T::Integer, Empty::Null, 0},
          {"55", "VERTRIEBSSTATUS", T::Integer, Empty::Required, 0},
          {"52", "VERKEHRSSTATUS", T::Integer, Empty::Required, 0},
          {"88", "ZUZFREI_31SGB_FEB", T::Integer, Empty::Required, 0},
          {"97", "FESTBETRAG", T::Integer, Empty::Null, 0},
          {"A0", "RABWERT_130A_2_SGB", T::Integer, Empty::Null, 0}},
         {"01"}, 8},
        {"PGR2_APO",
         {{"01", "PZN", T::Text, Empty::Required, 8},
          {"03", "EINHEIT", T::Text, Empty::Required, 5},
          {"05", "TYP", T::Integer, Empty::Required, 0},
          {"06", "MENGE_PACKUNGSGROESSE", T::Text, Empty::Required, 10}},
         {"01"}, 8},
        {"HA3",
         {{"01", "PZN", T::Text, Empty::Required, 8},
          {"04", "PZN_PREIS", T::Decimal, Empty::Required, 0},
          {"02", "MG_PREIS", T::Decimal, Empty::Required, 0},
          {"06", "KEY_STO_BEZUGSSTOFF", T::Text, Empty::Required, 8},
          {"07", "BEZUGSTOFF_NAME", T::Text, Empty::Required, 40},
          {"08", "EINHEIT", T::Text, Empty::Required, 5},
          {"09", "BEZUGSTOFFMENGE_PZN", T::Decimal, Empty::Required, 0},
          {"10", "MOLARE_MASSE", T::Decimal, Empty::Null, 0},
          {"11", "KEY_TLG", T::Text, Empty::Null, 6},
          {"12", "ZAEHLER_TLUG", T::Text, Empty::Null, 2},
          {"13", "KEY_FG", T::Text, Empty::Required, 6},
          {"14", "ERMITTLUNG_ZG_PREIS", T::Integer, Empty::Required, 0}},
         {"01"}, 8},
        {"FG_HA3",
         {{"01", "KEY_FG", T::Text, Empty::Required, 6}, {"02", "FAKTOR_VERWURFSLIMIT", T::Decimal, Empty::Required, 0}},
         {"01"}, 6},
        {"TLG_HA3",
         {{"01", "KEY_TLG", T::Text, Empty::Required, 6},
          {"02", "ZAEHLER_TLUG", T::Text, Empty::Required, 2},
          {"03", "EINHEIT_ABGETEILT", T::Decimal, Empty::Required, 0},
          {"04", "MG_PREIS", T::Decimal, Empty::Required, 0}},
         {"01", "02"}, 6},
        {kStructuredKindName,
         {{"01", "PZN", T::Text, Empty::Required, 8},
          {"02", "BEZEICHNUNG", T::Text, Empty::Required, 40},
          {"03", "MENGE", T::Integer, Empty::Null, 0},
          {"04", "PREIS", T::Decimal, Empty::Null, 0},
          {"05", "GUELTIG_BIS", T::Date, Empty::Null, 0}},
         {"01"}, 8},
    };
    return all;
}

// Linear search by name; an unknown name throws std::invalid_argument before any record is made.
const KindSpec& kindSpec(const std::string& name) {
    for (const KindSpec& k : kinds())
        if (name == k.name) return k;
    throw std::invalid_argument("unknown ABDATA kind: " + name);
}

// Lexical comparison, so "20100815" is before the cut-over and "20100901" is already from it.
bool fromCutOver(const std::string& date) { return date >= kCutOver; }

// The fields a file of that date carries for the kind.
std::vector<FieldSpec> fieldsFor(const KindSpec& kind, const std::string& date) {
    std::vector<FieldSpec> out;
    for (const FieldSpec& f : kind.fields) {
        // For PAC_APO dated 20100815 this keeps "39" and drops "92"; from 20100901 on it is the
        // other way round.
        if (f.era == Era::BeforeCutOver && fromCutOver(date)) continue;
        if (f.era == Era::FromCutOver && !fromCutOver(date)) continue;
        out.push_back(f);
    }
    return out;
}

// Hard-coded per kind and has to name a field that fieldsFor keeps for the date, because
// sortFields places that field last in every insert. TLG_HA3 is the only kind left for the
// fallback, since kindSpec rejects unknown names first.
std::string endingField(const KindSpec& kind, const std::string& date) {
    const std::string name = kind.name;
    if (name == "LAE_APO" || name == "WAR_APO" || name == "FG_HA3") return "02";
    if (name == "ADR_APO") return "07";
    if (name == "DAR_APO") return "03";
    if (name == "PAC_APO") return fromCutOver(date) ? "92" : "88";
    if (name == "PGR2_APO") return "06";
    if (name == "HA3") return "14";
    if (name == kStructuredKindName) return "05";
    return "04";  // TLG_HA3
}

bool isKey(const KindSpec& kind, const std::string& number) {
    return std::find(kind.keyFields.begin(), kind.keyFields.end(), number) != kind.keyFields.end();
}

// Owns the only random stream of a delivery. Every next() call advances it, so the order in which
// records and fields ask for values determines the content; key() draws nothing.
class ValueMaker {
public:
    ValueMaker(std::uint32_t seed, bool plain, std::string fileDate)
        : rng_(seed), plain_(plain), fileDate_(std::move(fileDate)) {}

    // A bound of 0 returns 0 without a draw; otherwise the result is in 0..bound-1.
    std::uint32_t next(std::uint32_t bound) { return bound == 0 ? 0 : static_cast<std::uint32_t>(rng_() % bound); }

    // Keys depend only on the ordinal. TLG_HA3 splits the ordinal over its two key fields, seven
    // "02" values per "01" value: ordinal 9 gives "02" = 9 % 7 + 1 = "03" and "01" = 9 / 7 + 1 =
    // "000002". Every other kind pads ordinal + 1, so ordinal 0 with key width 5 gives "00001".
    std::string key(const KindSpec& kind, const std::string& number, int ordinal) const {
        if (kind.name == std::string("TLG_HA3") && number == "02") return pad(ordinal % 7 + 1, 2);
        if (kind.name == std::string("TLG_HA3")) return pad(ordinal / 7 + 1, kind.keyWidth);
        return pad(ordinal + 1, kind.keyWidth);
    }

    // Integers fall in -1000..198999. Decimals take a whole part of 0..9999 and a fraction of
    // 0..999; a fraction divisible by 4 drops the point, so (12, 8) gives "12" while (12, 7) gives
    // "12.007". Dates use the year of fileDate_, which therefore has to start with four digits for
    // std::stoi.
    std::string value(const FieldSpec& f, int ordinal) {
        switch (f.type) {
            case GenFieldType::Integer: {
                const int v = static_cast<int>(next(200000)) - 1000;
                return std::to_string(v);
            }
            case GenFieldType::Decimal: {
                const std::uint32_t whole = next(10000);
                const std::uint32_t frac = next(1000);
                if (frac % 4 == 0) return std::to_string(whole);
                char buf[32];
                std::snprintf(buf, sizeof buf, "%u.%03u", whole, frac);
                return buf;
            }
            case GenFieldType::Date: {
                // Somewhere in the two years before the file date, a real calendar day.
                const int year = std::stoi(fileDate_.substr(0, 4)) - static_cast<int>(next(2));
                const int month = static_cast<int>(next(12)) + 1;
                // Days stop at 28, so every month/day pair is a real date.
                const int day = static_cast<int>(next(28)) + 1;
                char buf[16];
                std::snprintf(buf, sizeof buf, "%04d%02d%02d", year, month, day);
                return buf;
            }
            case GenFieldType::Text:
                break;
        }
        // Filler columns and texts no wider than 8 get a random code (an EINHEIT of width 5 gets
        // five letters); wider texts get a phrase from text().
        if (f.empty == Empty::Filler || f.width <= 8) return code(f.width, ordinal);
        return text(ordinal);
    }

    // A short code of the given width, as the _IDX columns carry.
    std::string code(int width, int ordinal) {
        // Thirty-three characters; the modulo 33 below keeps the index inside them and off the
        // terminating null.
        static const char letters[] = "ABCDEFGHJKLMNPRSTUVWXYZ0123456789";
        std::string s;
        // Each character costs one draw; adding the ordinal shifts the character choice from
        // record to record.
        for (int i = 0; i < width; ++i) s += letters[(next(33) + static_cast<std::uint32_t>(ordinal)) % 33];
        return s;
    }

    // One draw picks a phrase, and ordinal + 1 is appended, so ordinal 4 with "Salbe" gives "Salbe
    // 5". The fancy palette carries non-ASCII letters, quotes, commas, semicolons, backslash
    // sequences and leading and trailing spaces for exercising parsers.
    std::string text(int ordinal) {
        static const std::vector<std::string> plain = {"Tropfen zum Einnehmen", "Salbe", "Tabletten 20 St",
                                                       "Infusionsloesung", "Pflaster"};
        static const std::vector<std::string> fancy = {
            "Müller & Söhne GmbH", "Dr. O'Brien \"Spezial\"", "Salbe, 5 %; Tube", "Preis \\900 12,50",
            "Größe „XL“ – Ärztemuster", "  Leerzeichen am Rand  ", "Crème fraîche Œl", "Öl \\ABC Zusatz\\90"};
        const auto& palette = plain_ ? plain : fancy;
        return palette[next(static_cast<std::uint32_t>(palette.size()))] + " " + std::to_string(ordinal + 1);
    }

private:
    // Left-pads with zeros up to width; a longer number stays as it is, so pad(1234, 3) gives
    // "1234".
    static std::string pad(int n, int width) {
        std::string s = std::to_string(n);
        if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<std::size_t>(width) - s.size(), '0');
        return s;
    }

    std::mt19937 rng_;
    bool plain_;
    // Read only by the Date case of value().
    std::string fileDate_;
};

// Stable sort of a record's field lines. With InsertEndLast, key fields come first, the ending
// field last and the rest by field-number string; with Ascending, only the string comparison
// applies, so "I1" sorts after "97".
void sortFields(std::vector<GenField>& fields, const KindSpec& kind, FieldOrder order, const std::string& ending) {
    std::stable_sort(fields.begin(), fields.end(), [&](const GenField& a, const GenField& b) {
        if (order == FieldOrder::InsertEndLast) {
            const bool ka = isKey(kind, a.number), kb = isKey(kind, b.number);
            if (ka != kb) return ka;
            const bool ea = a.number == ending, eb = b.number == ending;
            if (ea != eb) return eb;
        }
        return a.number < b.number;
    });
}

// Every field of the date gets a line: keys from key(), other fields from value(), or an empty
// value when emptyOptionals is set and the field is not Required. Skipped fields draw nothing, so
// emptying one insert changes the values of all later records.
GenRecord makeInsert(const KindSpec& kind, const std::vector<FieldSpec>& fields, ValueMaker& values, int ordinal,
                     bool emptyOptionals, const DeliveryOptions& o) {
    GenRecord r;
    r.kind = 'I';
    for (const FieldSpec& f : fields) {
        std::string v;
        if (isKey(kind, f.number))
            v = values.key(kind, f.number, ordinal);
        else if (!(emptyOptionals && f.empty != Empty::Required))
            v = values.value(f, ordinal);
        r.fields.push_back({f.number, v});
    }
    sortFields(r.fields, kind, o.order, endingField(kind, o.validDate));
    return r;
}

// Starts with the key fields in keyFields order, then keeps each non-key field with probability 2
// in 5, in table order and unsorted. If none is kept, the first non-key field is forced, so an
// update always carries at least one changed field. Updates never leave a field empty.
GenRecord makeUpdate(const KindSpec& kind, const std::vector<FieldSpec>& fields, ValueMaker& values, int ordinal) {
    GenRecord r;
    r.kind = 'U';
    for (const std::string& k : kind.keyFields) r.fields.push_back({k, values.key(kind, k, ordinal)});
    std::vector<GenField> changed;
    for (const FieldSpec& f : fields)
        if (!isKey(kind, f.number) && values.next(5) < 2) {
            GenField field{f.number, values.value(f, ordinal)};
            // A package size's TYP names its row (the writer matches PZN and TYP): an update keeps it.
            if (kind.name != std::string("PGR2_APO") || std::string_view(f.number) != "05")
                changed.push_back(std::move(field));
        }
    if (changed.empty()) {
        for (const FieldSpec& f : fields)
            if (!isKey(kind, f.number)) {
                changed.push_back({f.number, values.value(f, ordinal)});
                break;
            }
    }
    r.fields.insert(r.fields.end(), changed.begin(), changed.end());
    return r;
}

// A delete carries only its key fields and draws nothing, so its last line is the last key field.
GenRecord makeDelete(const KindSpec& kind, ValueMaker& values, int ordinal) {
    GenRecord r;
    r.kind = 'D';
    for (const std::string& k : kind.keyFields) r.fields.push_back({k, values.key(kind, k, ordinal)});
    return r;
}

// Returns the first matching non-key field in table order, or nullptr. The pointer refers into the
// given vector and stays valid only while that vector lives; for PAC_APO the first required
// integer is "64".
const FieldSpec* firstFieldOf(const std::vector<FieldSpec>& fields, const KindSpec& kind, GenFieldType type,
                              bool requiredOnly) {
    for (const FieldSpec& f : fields)
        if (f.type == type && !isKey(kind, f.number) && (!requiredOnly || f.empty == Empty::Required)) return &f;
    return nullptr;
}

// Sets the field's value in the record, adding the line before the insert-ending field when absent.
void putField(GenRecord& r, const std::string& number, const std::string& value, const std::string& ending) {
    for (GenField& g : r.fields)
        if (g.number == number) {
            g.value = value;
            return;
        }
    // When the record has no ending field, as most updates do, find_if yields end() and the line
    // is appended. Under Ascending order the ending field is not last, so a new line can land
    // inside the record.
    auto at = std::find_if(r.fields.begin(), r.fields.end(), [&](const GenField& g) { return g.number == ending; });
    r.fields.insert(at, {number, value});
}

// The code written into definition field 05 and GenFieldDefinition::format; Text is the fallback.
std::string formatCode(GenFieldType type) {
    switch (type) {
        case GenFieldType::Integer: return "NU1";
        case GenFieldType::Decimal: return "MPG";
        case GenFieldType::Date: return "DT8";
        case GenFieldType::Text: break;
    }
    return "FTX";
}

}  // namespace

// Linear search; with duplicate numbers the first line wins.
const std::string* GenRecord::find(const std::string& number) const {
    for (const GenField& f : fields)
        if (f.number == number) return &f.value;
    return nullptr;
}

// Every kind of the table except the structured one, in table order.
std::vector<std::string> generatorKindNames() {
    std::vector<std::string> names;
    for (const KindSpec& k : kinds())
        if (k.name != std::string(kStructuredKindName)) names.emplace_back(k.name);
    return names;
}

std::vector<GenField> generatedKey(const std::string& kindName, int ordinal) {
    const KindSpec& kind = kindSpec(kindName);
    // The seed, palette and date are irrelevant because key() draws nothing, so the result matches
    // the keys generateDelivery writes for the same ordinal, which is the key base plus the record
    // index.
    ValueMaker values(0, true, "20240101");
    std::vector<GenField> key;
    for (const std::string& k : kind.keyFields) key.push_back({k, values.key(kind, k, ordinal)});
    return key;
}

std::vector<GenFieldDefinition> generatedFieldDefinitions(const std::string& kindName, const std::string& validDate) {
    std::vector<GenFieldDefinition> out;
    for (const FieldSpec& f : fieldsFor(kindSpec(kindName), validDate))
        out.push_back({f.number, f.column, formatCode(f.type), f.width, f.empty == Empty::Required});
    return out;
}

std::string insertEndingField(const std::string& kindName, const std::string& validDate) {
    return endingField(kindSpec(kindName), validDate);
}

Delivery generateDelivery(const DeliveryOptions& o) {
    const KindSpec& kind = kindSpec(o.kindName);
    const std::vector<FieldSpec> fields = fieldsFor(kind, o.validDate);
    const std::string ending = endingField(kind, o.validDate);
    ValueMaker values(o.seed, o.plainTexts, o.validDate);

    Delivery d;
    // Uses the requested extension even when HeaderWrongExtension changes the header line.
    d.fileName = o.kindName + "." + o.extension;

    // Records in file order.
    int nextInsert = 0, nextUpdate = 0, nextDelete = 0;
    auto addInsert = [&] {
        // Empties the optionals of every n-th insert: with n = 3 these are inserts 2, 5, 8
        // (0-based). A value of 0 or below disables it.
        const bool empty = o.emptyOptionalEvery > 0 && (nextInsert % o.emptyOptionalEvery) == o.emptyOptionalEvery - 1;
        d.records.push_back(makeInsert(kind, fields, values, o.insertKeyBase + nextInsert, empty, o));
        ++nextInsert;
    };
    auto addUpdate = [&] { d.records.push_back(makeUpdate(kind, fields, values, o.updateKeyBase + nextUpdate++)); };
    auto addDelete = [&] { d.records.push_back(makeDelete(kind, values, o.deleteKeyBase + nextDelete++)); };
    // Round robin that keeps going while any count remains: 5 inserts, 4 updates and 3 deletes
    // give IUD IUD IUD IU I. Values differ from the non-interleaved order because the stream is
    // consumed in file order.
    if (o.interleave) {
        while (nextInsert < o.inserts || nextUpdate < o.updates || nextDelete < o.deletes) {
            if (nextInsert < o.inserts) addInsert();
            if (nextUpdate < o.updates) addUpdate();
            if (nextDelete < o.deletes) addDelete();
        }
    } else {
        while (nextInsert < o.inserts) addInsert();
        while (nextUpdate < o.updates) addUpdate();
        while (nextDelete < o.deletes) addDelete();
    }

    // Faults inside records.
    const bool recordFault = o.fault == Fault::EmptyRequiredField || o.fault == Fault::BadInteger ||
                             o.fault == Fault::BadDecimal || o.fault == Fault::BadDate ||
                             o.fault == Fault::UnknownFieldNumber || o.fault == Fault::LongValue ||
                             o.fault == Fault::BadKindLetter || o.fault == Fault::EmptyKindLetter;
    if (recordFault) {
        // Record faults need an existing record at faultAt; the check comes after all records are
        // made.
        if (o.faultAt < 0 || o.faultAt >= static_cast<int>(d.records.size()))
            throw std::invalid_argument("faultAt is outside the generated records");
        d.faultRecord = o.faultAt;
        GenRecord& r = d.records[static_cast<std::size_t>(o.faultAt)];
        // Throws for the faults that need a record with non-key values to change.
        auto needChange = [&] {
            if (r.kind == 'D') throw std::invalid_argument("this fault needs an insert or update record");
        };
        switch (o.fault) {
            case Fault::EmptyRequiredField:
                // Clearing the last key value leaves the delete's ending key line present but
                // empty.
                if (r.kind == 'D') {
                    r.fields.back().value.clear();  // the (last) key field ends the delete
                } else {
                    const FieldSpec* f = nullptr;
                    for (const FieldSpec& s : fields)
                        if (!isKey(kind, s.number) && s.empty == Empty::Required && s.type == GenFieldType::Text) {
                            f = &s;
                            break;
                        }
                    // Takes the first required non-key text field, or else the first required
                    // decimal: PAC_APO empties "26", FG_HA3 has no such text and empties "02".
                    if (!f) f = firstFieldOf(fields, kind, GenFieldType::Decimal, true);
                    if (!f) throw std::invalid_argument("kind has no required field to empty");
                    // An insert already carries the field, so its value is overwritten; an update
                    // may receive the line before its ending field or at its end.
                    putField(r, f->number, "", ending);
                }
                break;
            case Fault::BadInteger: {
                needChange();
                const FieldSpec* f = firstFieldOf(fields, kind, GenFieldType::Integer, true);
                if (!f) throw std::invalid_argument("kind has no integer field");
                // Kinds whose table has no required non-key integer, such as LAE_APO, throw here.
                putField(r, f->number, "12x", ending);
                break;
            }
            case Fault::BadDecimal: {
                needChange();
                const FieldSpec* f = firstFieldOf(fields, kind, GenFieldType::Decimal, true);
                if (!f) throw std::invalid_argument("kind has no decimal field");
                putField(r, f->number, "1.2.3", ending);
                break;
            }
            case Fault::BadDate:
                needChange();
                if (o.kindName != "PAC_APO") throw std::invalid_argument("only PAC_APO carries date fields");
                // Month 13 makes the I1 value an invalid date.
                putField(r, "I1", "20101332", ending);
                break;
            case Fault::UnknownFieldNumber:
                // Placed right after the first field line, which is a key in every record, so the
                // ending field stays last; deletes are accepted too.
                r.fields.insert(r.fields.begin() + 1, {"Z9", "nicht belegt"});
                break;
            case Fault::LongValue: {
                needChange();
                // Takes the first non-key text field, required or not.
                const FieldSpec* f = firstFieldOf(fields, kind, GenFieldType::Text, false);
                if (!f) throw std::invalid_argument("kind has no text field");
                std::string longText;
                static const std::string pattern = "Äöü\\900x";  // 5 characters per round
                while (longText.size() < o.longValueLength * 2) longText += pattern;
                // Cut at a character boundary of the given length.
                std::string cut;
                std::size_t chars = 0;
                for (std::size_t i = 0; i < longText.size() && chars < o.longValueLength; ++chars) {
                    // Treats a byte from 0xC0 up as the lead of a two-byte UTF-8 sequence, which
                    // covers the umlauts of the pattern. With length 4 the cut is "Äöü\", four
                    // characters in seven bytes.
                    const std::size_t len = (static_cast<unsigned char>(longText[i]) >= 0xC0) ? 2 : 1;
                    cut += longText.substr(i, len);
                    i += len;
                }
                putField(r, f->number, cut, ending);
                break;
            }
            // Header faults and the end-of-file faults are applied while the lines are written.
            default:
                break;
        }
    }
    if (o.fault == Fault::PendingUpdateAtEnd) {
        // Appended after all other records with ordinal 0, not updateKeyBase, and drawing after
        // them; the end block below is left out for this fault.
        d.records.push_back(makeUpdate(kind, fields, values, 0));
        d.faultRecord = static_cast<int>(d.records.size()) - 1;
    }

    // Lines, UTF-8.
    std::vector<std::string> lines;
    // HA3 is swapped for FG_HA3 and any other kind for HA3; GES becomes UPD and anything else GES,
    // so the header name always differs from the file name.
    const std::string name = o.fault == Fault::HeaderWrongName ? std::string(o.kindName == "HA3" ? "FG_HA3" : "HA3")
                                                               : o.kindName;
    const std::string ext = o.fault == Fault::HeaderWrongExtension ? (o.extension == "GES" ? "UPD" : "GES") : o.extension;
    // An empty list makes header field 08 "0" and writes no blocks.
    std::vector<FieldSpec> defined = o.definitions == DefinitionLayout::None ? std::vector<FieldSpec>{} : fields;
    lines.push_back(o.fault == Fault::HeaderNotK ? "00I" : "00K");
    lines.push_back("01" + name);
    lines.push_back("02" + ext);
    lines.push_back("03" + (o.fault == Fault::HeaderBadValidDate ? std::string("20240231") : o.validDate));
    // Seven digits, one too few for yyyymmdd.
    lines.push_back("04" + (o.fault == Fault::HeaderBadSecondDate ? std::string("2023121") : o.secondDate));
    // Fields 05 and 07 are read by no program here; the values only fill the layout.
    lines.push_back("0501");
    if (o.fault == Fault::HeaderEndsBeforeTitle) {
        // The file stops after "0501", and the returned Delivery lists no records.
        d.records.clear();
    } else {
        lines.push_back("06" + (o.fault == Fault::HeaderEmptyTitle ? std::string() : o.title));
        lines.push_back("07ABDATA");
        lines.push_back("08" + std::to_string(defined.size()));
        int position = 1;
        for (const FieldSpec& f : defined) {
            // Both block layouts take eight lines per field: "00F" with 01..07, or 01..07 with
            // "08".
            if (o.definitions == DefinitionLayout::With00F) lines.push_back("00F");
            lines.push_back(std::string("01") + f.number);
            lines.push_back(std::string("02") + f.column);
            // Positions count from 1 in table order after the era filter.
            lines.push_back("03" + std::to_string(position++));
            lines.push_back(std::string("04") + (f.empty == Empty::Required ? "0" : "1"));
            lines.push_back("05" + formatCode(f.type));
            lines.push_back("06" + std::to_string(f.width));
            lines.push_back("070");
            if (o.definitions == DefinitionLayout::Numbered0108) lines.push_back("08");
        }
        // The order D, I, U matches end-block fields 01, 02 and 03.
        int counts[3] = {0, 0, 0};  // D, I, U
        for (std::size_t i = 0; i < d.records.size(); ++i) {
            const GenRecord& r = d.records[i];
            // The stray kind line goes before the record's own "00" line; it is neither counted
            // nor listed in records.
            if (static_cast<int>(i) == d.faultRecord && o.fault == Fault::BadKindLetter) lines.push_back("00X");
            if (static_cast<int>(i) == d.faultRecord && o.fault == Fault::EmptyKindLetter) lines.push_back("00");
            lines.push_back(std::string("00") + r.kind);
            // An empty value still gives a line holding only the field number.
            for (const GenField& f : r.fields) lines.push_back(f.number + f.value);
            ++counts[r.kind == 'D' ? 0 : r.kind == 'I' ? 1 : 2];
        }
        // Both faults leave the file without its end block.
        if (o.fault != Fault::MissingEnd && o.fault != Fault::PendingUpdateAtEnd) {
            lines.push_back("00E");
            lines.push_back("01" + std::to_string(counts[0]));
            lines.push_back("02" + std::to_string(counts[1]));
            lines.push_back("03" + std::to_string(counts[2]));
            // Counts the lines so far plus this one: if "00E" through "03" bring the list to 40
            // lines, this 41st line reads "0441", the file's total.
            lines.push_back("04" + std::to_string(lines.size() + 1));
        }
    }

    const std::string eol = o.lfOnly ? "\n" : "\r\n";
    for (const std::string& line : lines) {
        // Lines are built in UTF-8 and converted one by one; the end of line follows every line,
        // the last included.
        d.bytes += base::utf8ToWin1252(line);
        d.bytes += eol;
    }
    d.lineCount = static_cast<std::int64_t>(lines.size());
    return d;
}

std::filesystem::path writeDelivery(const std::filesystem::path& folder, const DeliveryOptions& options,
                                    Delivery* delivery) {
    // Generating first means a throwing option creates neither the folder nor the file.
    Delivery d = generateDelivery(options);
    std::filesystem::create_directories(folder);
    const std::filesystem::path path = folder / d.fileName;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(d.bytes.data(), static_cast<std::streamsize>(d.bytes.size()));
    out.close();
    // Checked after close so that a failed open, write or final flush all throw; the caller's
    // Delivery is filled only on success.
    if (!out) throw std::runtime_error("cannot write " + path.string());
    if (delivery) *delivery = std::move(d);
    return path;
}

}  // namespace tolva::tools
