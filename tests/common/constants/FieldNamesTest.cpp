// Field captions, the caption list and the message constants, and what the shared library's
// start-up leaves behind in the process.
#include "common/constants/FieldNames.h"

#include <gtest/gtest.h>

#include "common/config/GlobalProgProperties.h"
#include "common/constants/ConstantTables.h"
#include "common/constants/MessageConstants.h"
#include "common/forms/SchemaSearch.h"
#include "common/forms/Translation.h"
#include "common/startup/LibraryUnits.h"
#include "platform/base/DateTime.h"
#include "platform/base/FormatSettings.h"

namespace tolva::constants {
namespace {

// Only lower-case m2 and m3 are replaced, with no word-boundary check, so "m23" becomes "m²3".
// Upper case "M2 M3" and the empty string pass through unchanged.
TEST(SuperscriptUnits, ReplacesLowerCaseM2ThenM3Everywhere) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (const Case& c : {Case{"mm3", "mm³"}, Case{"mg/m2 und 5 m3, m2", "mg/m² und 5 m³, m²"}, Case{"M2 M3", "M2 M3"},
                          Case{"", ""}, Case{"m23", "m²3"}})
        EXPECT_EQ(SuperscriptUnits(c.in), c.out) << c.in;
}

// The list alternates name and caption for the 96 pairs, which makes 192 entries. Names sit at
// even indexes and captions at the following odd ones. The lookup accepts lower-case "name", and
// captions come back with superscript units already applied.
TEST(FieldNames, CaptionListHoldsEachNameThenItsCaption) {
    ReadFieldNames();
    ReReadFieldNames();  // a second read replaces, it does not append
    const auto& list = CaptionList();
    ASSERT_EQ(list.size(), 192u);
    EXPECT_EQ(list[0], "WERT");
    EXPECT_EQ(list[1], "Wert");
    EXPECT_EQ(list[190], "VERSICHERUNG");
    EXPECT_EQ(list[191], "Versicherung");
    for (std::size_t k = 0; k < 96; ++k) {
        EXPECT_EQ(list[2 * k], FieldNamePairs()[k].FieldName);
        EXPECT_EQ(list[2 * k + 1], FieldNamePairs()[k].Caption);
    }
    EXPECT_EQ(FindFieldName("name")->Caption, "Name");
    EXPECT_EQ(FindFieldName("LEUKOZYTEN")->Caption, "Leukozyten [1/mm³]");
    EXPECT_EQ(FindFieldName("THROMBOZYTEN")->Caption, "Thrombozyten [1/mm³]");
    EXPECT_EQ(FindFieldName("GRANULOZYTEN")->Caption, "Granulozyten [1/mm³]");
    EXPECT_EQ(FindFieldName("ORALE_SYMPTOME")->Caption, "Stomatis");
}

// Only name entries are searched, and upper or lower case input both match. A column that is
// unknown, or one that is only a caption such as POSTLEITZAHL, falls back to "WERT", the first
// list entry.
TEST(FieldNames, ColumnCaptionsMatchFieldNamesOnly) {
    ReadFieldNames();
    struct Case {
        const char* column;
        const char* caption;
    };
    // REZEPTNUMMER equals the caption of REZEPT_IDX; searching names and captions together would
    // label it with the entry after that caption, "SCHWEREGRAD".
    for (const Case& c : {Case{"REZEPTNUMMER", "Rezept-Nummer"}, Case{"rezept_idx", "Rezeptnummer"},
                          Case{"PLZ", "Postleitzahl"}, Case{"POSTLEITZAHL", "WERT"}, Case{"UNBEKANNT", "WERT"}})
        EXPECT_EQ(CaptionForField(c.column), c.caption) << c.column;
}

// Ten base names are listed plain and then repeated with suffixes _1 to _3. Index 10 is the first
// _1 name, and index 39 is the tenth base name with _3.
TEST(FieldNames, ProductionIndexNamesRepeatTheTenWithSuffixes) {
    const auto& names = ProductionIndexNames();
    EXPECT_EQ(names[0], "ZeitIndex");
    EXPECT_EQ(names[9], "RezeptNummerIndex");
    EXPECT_EQ(names[10], "ZeitIndex_1");
    EXPECT_EQ(names[39], "RezeptNummerIndex_3");
}

// YesNoTexts is indexed by bool. Every grade table starts with "nicht bestimmt", which is checked
// per column.
TEST(MessageConstants, TablesAsTheWindowsShowThem) {
    EXPECT_STREQ(YesNoTexts[true], "ja");
    EXPECT_STREQ(YesNoTexts[false], "nein");
    EXPECT_STREQ(PriorityTexts[0].Text, "Rückruf");
    EXPECT_STREQ(PriorityTexts[0].OrderCode, "800");
    EXPECT_STREQ(DoseUnits[0], "mg/m²");
    for (const GradeTable& t : GradeTexts) EXPECT_STREQ(t.Texts[0], "nicht bestimmt") << t.Column;
    // Every graded finding is one of the 29 toxicity fields, each once.
    for (const char* field : kToxicityFields) EXPECT_NE(FindGradeTable(field), nullptr) << field;
    EXPECT_STREQ(FindGradeTable("BLUTUNGEN")->Texts[3], "geringügiger Blutverlust");
}

// Globals are first set to other values, so each assertion shows a value written by
// StartLibraryUnits itself. For instance, UserID becomes -2147483647 and Integer2 becomes -1.
// Start-up only fixes the schema search library's path and does not load it.
TEST(LibraryStartUp, LeavesTheProcessWideValuesSet) {
    Globals().CurrentPatient = {};
    Globals().CurrentUser.UserID = 0;
    config::GlobalOption().Integer2 = 0;
    base::formatSettings().TimeSeparator = ':';

    forms::StartLibraryUnits();

    EXPECT_EQ(CaptionList().size(), 192u);
    EXPECT_EQ(Globals().CurrentPatient.CurrentPatientID, -1);
    EXPECT_EQ(Globals().CurrentPatient.PreviousPatientID, -1);
    EXPECT_EQ(Globals().CurrentPatient.CurrentCaseID, -1);
    EXPECT_EQ(Globals().CurrentPatient.FirstCaseID, 0);
    EXPECT_EQ(Globals().CurrentUser.UserID, -2147483647);
    EXPECT_EQ(config::GlobalOption().Integer2, -1);
    EXPECT_EQ(Messages().UhrSuffix, " Uhr");
    EXPECT_EQ(Messages().ModifiedSuffix, " (modifiziert)");
    EXPECT_DOUBLE_EQ(Constants().EndOfDay.Value, base::EncodeTime(23, 59, 59, 0).Value);
    ASSERT_TRUE(Constants().Datamatrix2);
    EXPECT_EQ(forms::SchemaSearchDllPath().filename(), "Halvorne.dll");
    EXPECT_FALSE(forms::SchemaSearchDllLoaded());
}

// Start-up overwrites whatever formats were in force, so dates print as dd.MM.yyyy and "t" prints
// zero-padded hours. The saved settings are restored at the end so later tests are not affected.
TEST(LibraryStartUp, SetsTheGermanDateAndTimeFormats) {
    const base::FormatSettings saved = base::formatSettings();
    base::FormatSettings& fs = base::formatSettings();
    fs.ShortDateFormat = "yyyy-mm-dd";
    fs.ShortTimeFormat = "h:nn";
    fs.DateSeparator = '/';
    fs.TimeSeparator = '-';

    forms::StartLibraryUnits();

    EXPECT_EQ(fs.ShortDateFormat, "dd.MM.yyyy");
    EXPECT_EQ(fs.ShortTimeFormat, "HH:mm:ss");
    EXPECT_EQ(base::DateToStr(base::EncodeDate(2024, 3, 5)), "05.03.2024");
    EXPECT_EQ(base::FormatDateTime("t", base::EncodeTime(7, 5, 9, 0)), "07:05:09");
    // The constant tables read the separator in force before the formats were set.
    EXPECT_DOUBLE_EQ(Constants().EndOfDay.Value, base::EncodeTime(23, 59, 59, 0).Value);
    base::formatSettings() = saved;
}

// A field caption such as Körperoberfläche has no translation and is returned as is. Each of the
// 96 fields appears once as a label named "lbl" plus its field name, with the caption as its
// native value.
TEST(Translation, FieldCaptionsAreInTheTableAfterTheDocumentedEntries) {
    forms::TTranslationObject table;
    EXPECT_EQ(table.TranslateText("Körperoberfläche"), "Körperoberfläche");
    EXPECT_FALSE(table.HasTranslation("Körperoberfläche"));
    // A documented entry keeps answering for its key.
    EXPECT_EQ(table.TranslateText("ursprünglicher Patient"), "Ursprünglicher Patient");
    std::size_t captions = 0;
    for (const TfieldNames& field : DefinedFieldNames())
        for (const auto& l : table.Labels())
            if (l.Name == "lbl" + field.FieldName && l.NativeLanguageValue == field.Caption) ++captions;
    EXPECT_EQ(captions, 96u);
}

}  // namespace
}  // namespace tolva::constants
