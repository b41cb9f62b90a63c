// The constant units' start-up values, their classes, and counts of the tables where a slip in
// transcription would show.
#include "common/constants/ConstantTables.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/base/FormatSettings.h"

namespace tolva::constants {
namespace {

// The probe returning false makes every port absent. EndOfDay must come out as 23:59:59 under both
// ':' and '.', and the separator is restored afterwards so later tests see the old one.
TEST(ConstantUnits, EndOfDayIsReadWithTheTimeSeparatorInForce) {
    const char saved = base::formatSettings().TimeSeparator;
    for (char sep : {':', '.'}) {
        base::formatSettings().TimeSeparator = sep;
        StartConstantUnits([](int) { return false; });
        EXPECT_DOUBLE_EQ(Constants().EndOfDay.Value, base::EncodeTime(23, 59, 59, 0).Value) << sep;
    }
    base::formatSettings().TimeSeparator = saved;
}

// Ports 1 to 4 are probed. Present numbers are packed from the front and the rest filled with 0,
// so {2,4} gives {2,4,0,0}. PortPresent keeps each port at index n-1, and AnyPortPresent is false
// only when the set is empty.
TEST(ConstantUnits, PresentPortsArePackedFromTheStart) {
    struct Case {
        std::set<int> present;
        std::array<std::int32_t, 4> numbers;
        bool any;
    };
    for (const Case& c : {Case{{}, {0, 0, 0, 0}, false}, Case{{2, 4}, {2, 4, 0, 0}, true},
                          Case{{1, 2, 3, 4}, {1, 2, 3, 4}, true}, Case{{3}, {3, 0, 0, 0}, true}}) {
        const SerialPorts p = probeSerialPorts([&](int n) { return c.present.count(n) > 0; });
        EXPECT_EQ(p.PortNumbers, c.numbers);
        EXPECT_EQ(p.AnyPortPresent, c.any);
        for (int n = 1; n <= 4; ++n) EXPECT_EQ(p.PortPresent[n - 1], c.present.count(n) > 0);
    }
    // The host probe only reads the kernel's description; a port that cannot exist is absent.
    EXPECT_FALSE(hostSerialPortPresent(1000));
}

// With only port 2 present, 2 comes first. BackupMessage is a registered window message, so it
// lies at or above 0xC000, repeats for the same string and differs for another string. Both
// Datamatrix objects carry -1 defaults, '/' as separator and Setting9 of 100.
TEST(ConstantUnits, StartUpMakesTheGlobalObjects) {
    StartConstantUnits([](int n) { return n == 2; });
    const ConstantUnits& u = Constants();
    EXPECT_EQ(u.Ports.PortNumbers[0], 2);
    EXPECT_EQ(u.OSVersion.dwOSVersionInfoSize, 148u);
    EXPECT_GE(u.BackupMessage, 0xC000u);
    EXPECT_EQ(u.BackupMessage, RegisterWindowMessage("This is Tolva-Backup from Jx"));
    EXPECT_NE(u.BackupMessage, RegisterWindowMessage("another message"));
    ASSERT_TRUE(u.Datamatrix1 && u.Datamatrix2);
    EXPECT_EQ(u.Datamatrix1->Kind, 1);
    EXPECT_EQ(u.Datamatrix2->Kind, 2);
    const auto& d = *u.Datamatrix1;
    for (auto s : d.Settings) EXPECT_EQ(s, -1);
    EXPECT_EQ(d.Separator, '/');
    ASSERT_EQ(d.Fields.size(), 8u);
    for (const auto& f : d.Fields) EXPECT_EQ(f->Value, -1);
    EXPECT_EQ(d.Setting9, 100);
    EXPECT_FALSE(d.Flag || d.Flag2 || d.Flag3);
    EXPECT_EQ(u.GlobalRules.Count(), 0);
}

// Asking for index 2 grows the list to three items with defaults (Value1 10000, Value2 9). A
// repeated index returns the same object without growth, and an index outside 0 to kMaxIndex
// throws while leaving the count unchanged.
TEST(ConstantUnits, RulesListGrowsOnAccessWithinBounds) {
    TGlobalRulesList list;
    TGlobalRulesItem& third = list.Items(2);
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(third.Value1, 10000);
    EXPECT_EQ(third.Value2, 9);
    EXPECT_EQ(third.Value3, 0);
    EXPECT_EQ(third.Value4, 0);
    EXPECT_EQ(&list.Items(0), &list.Items(0));
    EXPECT_EQ(list.Count(), 3);
    EXPECT_THROW(list.Items(-1), std::out_of_range);
    EXPECT_THROW(list.Items(TGlobalRulesList::kMaxIndex + 1), std::out_of_range);
    EXPECT_EQ(list.Count(), 3);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

// The table sizes and chosen entries guard against transcription slips. sortSpecification turns
// "COL desc" into "COL;desc", defaults other columns to asc and joins lines with CRLF, and
// TaxRulePriceSort keeps one specification per column.
TEST(ConstantTables, CountsAndSpotChecks) {
    EXPECT_EQ(ProductionCatalogueOrder().size(), 97u);
    EXPECT_EQ(PrescriptionCatalogueOrder().size(), 62u);
    EXPECT_EQ(PatientCatalogueOrder().size(), 41u);
    EXPECT_EQ(ProductionCatalogueOrder().front(), -1);
    EXPECT_EQ(ProductionCatalogueOrder().back(), 109);
    EXPECT_STREQ(kFirstPatientSearchEntry, "1; sPatName; D.NAME; SEARCH_PATIENTS(:p0, :p1, :p2, :p3, :p4, :p5) D; #; 0; 0; 1; 0");
    EXPECT_STREQ(kSpecialPznTriples[7][2], "02567461");
    EXPECT_STREQ(kProductGroups[7].Text, "Schmerztherapie ");
    EXPECT_EQ(kProductGroups[7].Number, 400);
    EXPECT_STREQ(kToxicityFields[25], "HERZ_RYTHMUS");
    EXPECT_STREQ(kSpreadsheetNumberFormats[9], "#,##0\\ \"DM\";\\-#,##0\\ \"DM\"");
    EXPECT_STREQ(kSerialDefaults[2][2], "Gerade");
    EXPECT_STREQ(kSerialDefaults[7][2], "Ungerade");
    EXPECT_EQ(sortSpecification({"GUELTIG_AB desc", "TAX_AS"}), "GUELTIG_AB;desc\r\nTAX_AS;asc");
    EXPECT_EQ(PatientSort("KIS_ID").Specifications[4], "KIS_ID;asc\r\nNAME;asc\r\nVORNAME;asc\r\nGEBURTSDATUM;asc\r\nAUFNR;asc\r\nID;asc");
    EXPECT_EQ(TaxRulePriceSort().Specifications.size(), TaxRulePriceSort().Columns.size());
}

}  // namespace
}  // namespace tolva::constants
