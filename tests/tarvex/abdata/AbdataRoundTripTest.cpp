// Deliveries from the generator, parsed back: every record reaches the sink in file order with the
// operation and the values the file carried, for every kind and line-end and layout variant.
#include <gtest/gtest.h>

#include "tarvex/abdata/AbdataParser.h"
#include "tests/tarvex/abdata/AbdataTestSupport.h"
#include "tests/tools/AbdataGenerator.h"

namespace tolva::abdata {
namespace {

using testing::Cell;
using testing::RecordingSink;
using testing::TempDir;
using tools::DefinitionLayout;
using tools::DeliveryOptions;

// One generated delivery: the kind name and valid date passed to the generator, LF-only or CRLF
// line ends, where the field definitions sit, and whether inserts, updates and deletes are mixed
// together.
struct RoundTripCase {
    std::string kind;
    std::string date;
    bool lfOnly;
    DefinitionLayout layout;
    bool interleave;
};

// Builds a unique gtest name from every field, e.g. {"LAE_APO", "20240101", false, With00F, false}
// gives "LAE_APO_20240101_CRLF_00F", and the LF/Numbered0108/interleaved case gives
// "..._LF_numbered_mixed".
std::string caseName(const ::testing::TestParamInfo<RoundTripCase>& info) {
    const RoundTripCase& c = info.param;
    return c.kind + "_" + c.date + (c.lfOnly ? "_LF" : "_CRLF") +
           (c.layout == DefinitionLayout::None ? "" : c.layout == DefinitionLayout::With00F ? "_00F" : "_numbered") +
           (c.interleave ? "_mixed" : "");
}

// Each generator kind gets two cases with different dates and opposite settings: CRLF with 00F
// definitions in file order, and LF with numbered definitions interleaved. Two PAC_APO cases
// without definitions on 2010 dates follow, and their distinct dates keep the names unique.
std::vector<RoundTripCase> roundTripCases() {
    std::vector<RoundTripCase> cases;
    for (const std::string& kind : tools::generatorKindNames()) {
        cases.push_back({kind, "20240101", false, DefinitionLayout::With00F, false});
        cases.push_back({kind, "20240115", true, DefinitionLayout::Numbered0108, true});
    }
    cases.push_back({"PAC_APO", "20100815", false, DefinitionLayout::None, true});
    cases.push_back({"PAC_APO", "20100901", true, DefinitionLayout::None, false});
    return cases;
}

// The parser's value equals the file's text: texts and integers as written, decimals by value.
bool sameValue(const std::string& fileText, const std::string& parsed) {
    // Exact text equality covers texts and integers. Otherwise the file text is turned into its
    // canonical decimal form and compared. canonicalDecimal throws invalid_argument for text that
    // is no decimal, which counts as a mismatch.
    if (fileText == parsed) return true;
    try {
        return testing::canonicalDecimal(fileText) == parsed;
    } catch (const std::invalid_argument&) {
        return false;
    }
}

// Reads the date field of the sub-record that belongs to the kind. HA3 uses GUELTIG_AB of
// H3_PREIS. The first four kinds hold a DateTime directly; the others wrap the raw Value. The
// trailing return covers a kind value outside the listed enumerators.
base::DateTime recordDate(AbdataKind kind, const TAbdataRecords& r) {
    switch (kind) {
        case AbdataKind::LAE_APO: return r.LAE_APO.DATE_CHANGE;
        case AbdataKind::ADR_APO: return r.ADR_APO.DATE_CHANGE;
        case AbdataKind::DAR_APO: return r.DAR_APO.DATE_CHANGE;
        case AbdataKind::WAR_APO: return r.WAR_APO.DATE_CHANGE;
        case AbdataKind::PAC_APO: return base::DateTime(r.PAC_APO.DATE_CHANGE.Value);
        case AbdataKind::PGR2_APO: return base::DateTime(r.PGR2_APO.DATE_CHANGE.Value);
        case AbdataKind::HA3: return base::DateTime(r.H3_PREIS.GUELTIG_AB.Value);
        case AbdataKind::FG_HA3: return base::DateTime(r.H3_FAM_GRUPPE.DATE_CHANGE.Value);
        case AbdataKind::TLG_HA3: return base::DateTime(r.H3_TL_GRUPPE.DATE_CHANGE.Value);
    }
    return {};
}

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, EveryRecordReachesTheSinkAsWritten) {
    const RoundTripCase& c = GetParam();
    DeliveryOptions o;
    o.kindName = c.kind;
    o.validDate = c.date;
    o.lfOnly = c.lfOnly;
    o.definitions = c.layout;
    o.interleave = c.interleave;
    o.inserts = 12;
    o.updates = 7;
    o.deletes = 5;
    // Gives a deterministic seed per case from the kind name length and the last date character,
    // e.g. "HA3" with "20240101" gives 3 * 31 + '1' (49) = 142.
    o.seed = static_cast<std::uint32_t>(c.kind.size() * 31 + c.date.back());
    TempDir dir;
    tools::Delivery delivery;
    const auto path = tools::writeDelivery(dir.path(), o, &delivery);

    // The name comes from the generator's own kind list, so kindFromName is dereferenced without a
    // check.
    const AbdataKind kind = *kindFromName(c.kind);
    const base::DateTime fileDate = testing::dateOf(c.date);
    RecordingSink sink;
    AbdataParseFailure failure;
    // On a failed parse the failure's reason and line are printed, so a broken variant names where
    // it stopped.
    ASSERT_TRUE(ParseAbdataFile(kind, path, "Titel", fileDate, sink, nullptr, &failure))
        << failure.reason << " at line " << failure.line;
    // The counts must agree before the loop indexes sink.written with the generator's indices.
    ASSERT_EQ(sink.written.size(), delivery.records.size());

    for (std::size_t i = 0; i < delivery.records.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        const tools::GenRecord& expected = delivery.records[i];
        const testing::WrittenRecord& got = sink.written[i];
        EXPECT_EQ(got.kind, kind);
        EXPECT_EQ(got.fileDate, fileDate);
        // The record's own date field must hold the file date, whatever the delivery wrote for it.
        EXPECT_EQ(recordDate(kind, got.records), fileDate);
        // Maps the generator's letter to the operation: 'I' is Insert, 'U' is Update, and any
        // other letter is Delete.
        const AbdataOperation op = expected.kind == 'I'   ? AbdataOperation::Insert
                                   : expected.kind == 'U' ? AbdataOperation::Update
                                                          : AbdataOperation::Delete;
        EXPECT_EQ(got.operation, op);

        // Walks every cell the parsed record exposes, keyed by field number. expected.find yields
        // null when the generated record did not carry that number.
        for (const auto& [number, cell] : testing::cellsOf(kind, got.records)) {
            SCOPED_TRACE("field " + number);
            const std::string* fileValue = expected.find(number);
            // A delete is compared exactly, with no decimal tolerance: every field the file
            // carried must come back with the same text, and every other field must stay
            // unassigned.
            if (op == AbdataOperation::Delete) {
                // A delete carries its key only.
                if (fileValue) {
                    ASSERT_TRUE(cell.value.has_value());
                    EXPECT_EQ(*cell.value, *fileValue);
                } else {
                    EXPECT_FALSE(cell.assigned);
                }
                continue;
            }
            if (!fileValue) {
                EXPECT_FALSE(cell.assigned);
            } else if (!fileValue->empty()) {
                EXPECT_TRUE(cell.assigned);
                ASSERT_TRUE(cell.value.has_value());
                // Values are compared through sameValue, so a decimal written in another form
                // still matches by value.
                EXPECT_TRUE(sameValue(*fileValue, *cell.value)) << *fileValue << " vs " << *cell.value;
            } else {
                // An empty optional value takes its empty rule, which marks the field as set.
                EXPECT_TRUE(cell.assigned);
            }
        }
    }
}

// Runs the round trip once per case from roundTripCases, named by caseName.
INSTANTIATE_TEST_SUITE_P(Kinds, RoundTrip, ::testing::ValuesIn(roundTripCases()), caseName);

// Faults put into generated files on purpose: the result, whether a conversion error leaves the
// parser, and how many records reached the sink before the fault.
enum class Outcome { True, False, Throws };

// The generator puts one fault at index faultAt. The case then expects a parse result or a
// ConvertError, plus the number of records that reached the sink; -1 means all that were
// generated.
struct FaultCase {
    const char* name;
    std::string kind;
    tools::Fault fault;
    int faultAt;
    Outcome outcome;
    int recordsBefore;  // -1: every generated record
};

class GeneratedFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(GeneratedFaults, StopAtTheFaultWithEarlierRecordsHandedOver) {
    const FaultCase& c = GetParam();
    DeliveryOptions o;
    o.kindName = c.kind;
    o.inserts = 6;
    o.updates = 3;
    o.deletes = 2;
    o.fault = c.fault;
    o.faultAt = c.faultAt;
    // Only the LongValue fault uses this length. It makes a 300000-character value, which must
    // arrive whole.
    o.longValueLength = 300000;
    TempDir dir;
    tools::Delivery delivery;
    const auto path = tools::writeDelivery(dir.path(), o, &delivery);

    RecordingSink sink;
    const AbdataKind kind = *kindFromName(c.kind);
    // validDate is left at the generator's default, so the file date is taken from the same
    // options.
    const base::DateTime fileDate = testing::dateOf(o.validDate);
    // The sink count is checked after every outcome, so even when a conversion error escapes, the
    // records before the fault must already have been delivered.
    switch (c.outcome) {
        case Outcome::True:
            EXPECT_TRUE(ParseAbdataFile(kind, path, "T", fileDate, sink));
            break;
        case Outcome::False:
            EXPECT_FALSE(ParseAbdataFile(kind, path, "T", fileDate, sink));
            break;
        case Outcome::Throws:
            EXPECT_THROW(ParseAbdataFile(kind, path, "T", fileDate, sink), base::ConvertError);
            break;
    }
    const std::size_t expected =
        c.recordsBefore < 0 ? delivery.records.size() : static_cast<std::size_t>(c.recordsBefore);
    ASSERT_EQ(sink.written.size(), expected);
    for (std::size_t i = 0; i < expected; ++i) {
        const auto cells = testing::cellsOf(kind, sink.written[i].records);
        // Field "01" of each delivered record must match the generated one, which shows the
        // records arrived in file order. cells.at throws if the kind has no field "01".
        EXPECT_EQ(cells.at("01").value, *delivery.records[i].find("01")) << "record " << i;
    }
}

using tools::Fault;
// MissingEnd and UpdatePendingAtEnd deliver every record (11 = 6 + 3 + 2) yet still return false.
// Integer and decimal faults throw. An unknown field number and an over-long value parse
// successfully.
INSTANTIATE_TEST_SUITE_P(
    Faults, GeneratedFaults,
    ::testing::Values(
        FaultCase{"MissingEndIsCutShort", "LAE_APO", Fault::MissingEnd, 0, Outcome::False, -1},
        FaultCase{"UnknownKindLetter", "ADR_APO", Fault::BadKindLetter, 4, Outcome::False, 4},
        FaultCase{"EmptyKindLetter", "WAR_APO", Fault::EmptyKindLetter, 2, Outcome::False, 2},
        FaultCase{"EmptyRequiredText", "DAR_APO", Fault::EmptyRequiredField, 3, Outcome::False, 3},
        FaultCase{"EmptyRequiredInUpdate", "PAC_APO", Fault::EmptyRequiredField, 7, Outcome::False, 7},
        FaultCase{"EmptyDeleteKey", "PGR2_APO", Fault::EmptyRequiredField, 9, Outcome::False, 9},
        FaultCase{"EmptySecondKeyOfTlDelete", "TLG_HA3", Fault::EmptyRequiredField, 10, Outcome::False, 10},
        FaultCase{"BadInteger", "PAC_APO", Fault::BadInteger, 2, Outcome::Throws, 2},
        FaultCase{"BadIntegerInPrices", "HA3", Fault::BadInteger, 5, Outcome::Throws, 5},
        FaultCase{"BadDecimal", "FG_HA3", Fault::BadDecimal, 1, Outcome::Throws, 1},
        FaultCase{"BadDecimalInUpdate", "TLG_HA3", Fault::BadDecimal, 6, Outcome::Throws, 6},
        FaultCase{"BadPackageDate", "PAC_APO", Fault::BadDate, 4, Outcome::False, 4},
        FaultCase{"UpdatePendingAtEnd", "HA3", Fault::PendingUpdateAtEnd, 0, Outcome::False, 11},
        FaultCase{"UnknownFieldIgnored", "PGR2_APO", Fault::UnknownFieldNumber, 1, Outcome::True, -1},
        FaultCase{"LongLineKeptWhole", "PAC_APO", Fault::LongValue, 3, Outcome::True, -1}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// A 1 << 20 = 1048576-character value in the second HA3 record must arrive in KEY_STO_BEZUGSSTOFF
// unshortened and equal to field "06" as generated.
TEST(GeneratedFaults, LongLineArrivesUncutAndUndecodedCodesKept) {
    DeliveryOptions o;
    o.kindName = "HA3";
    o.inserts = 2;
    o.fault = Fault::LongValue;
    o.faultAt = 1;
    o.longValueLength = 1 << 20;
    TempDir dir;
    tools::Delivery delivery;
    const auto path = tools::writeDelivery(dir.path(), o, &delivery);
    RecordingSink sink;
    ASSERT_TRUE(ParseAbdataFile(AbdataKind::HA3, path, "T", testing::dateOf(o.validDate), sink));
    ASSERT_EQ(sink.written.size(), 2u);
    const std::string& written = sink.written[1].records.H3_PREIS.KEY_STO_BEZUGSSTOFF.Value;
    EXPECT_EQ(written, *delivery.records[1].find("06"));
    // The backslash code sequence is still present, so the parser passes codes through unexpanded;
    // ExpandProTypes runs in the writer.
    EXPECT_NE(written.find("Äöü\\900x"), std::string::npos);
}

}  // namespace
}  // namespace tolva::abdata
