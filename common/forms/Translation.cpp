/*
 * Holds the process-wide translation table and looks texts up in it. A text is trimmed and matched
 * against each label's NativeLanguageValue in table order, and the first match's Caption replaces
 * it, with the surrounding blanks kept. The built-in table is built once on first use: the
 * documented entries, then one entry per defined field caption. Once shutdown is flagged or the
 * application object is being destroyed, every look-up returns the text unchanged or reports no
 * translation. InitTranslation creates the single object, and TranslationObject throws until it
 * has.
 */
#include "common/forms/Translation.h"

#include "common/constants/FieldNames.h"

#include <atomic>
#include <memory>

#include <stdexcept>

#include "platform/base/StrUtils.h"
#include "platform/vcl/Application.h"

namespace tolva::forms {

namespace {

std::atomic<bool> gShuttingDown{false};
std::unique_ptr<TTranslationObject> gTranslationObject;

}  // namespace

namespace {

// The field captions are column titles of the grids: each is its own translation in this edition.
// They follow the documented entries, so a documented key keeps its entry.
std::vector<TTranslationLabel> withFieldCaptions(std::vector<TTranslationLabel> labels) {
    // Each field caption maps to itself, so HasTranslation is false for it and such grid titles
    // stay as they are; appended last, these entries never shadow a documented key.
    for (const constants::TfieldNames& field : constants::DefinedFieldNames())
        labels.push_back({"lbl" + field.FieldName, field.Caption, field.Caption});
    return labels;
}

}  // namespace

const std::vector<TTranslationLabel>& builtInTranslationLabels() {
    // The entries whose texts this edition documents; a key listed twice is answered by its first.
    static const std::vector<TTranslationLabel> labels = {
        {"lblZeit", "Zeit", "Zeit"},
        {"lblMedikament", "Medikament", "Medikament"},
        {"lblCharge", "Charge", "Charge"},
        {"lblHandelsname", "Handelsname", "Handelsname"},
        {"lblPatient", "Patient", "Patient"},
        {"lblServer", "Server", "Server"},
        {"lblDosis_Ziel_AUC", "Dosis /~Ziel AUC", "Dosis /~Ziel AUC"},
        {"lblVolumen_ml", "Volumen~[ml]", "Volumen~[ml]"},
        {"lblKassen_Typ", "Kassen-~Typ", "Kassen-~Typ"},
        {"lblWHO_Index_Karnofsky_Index", "WHO-Index & Karnofsky-Index", "WHO-Index & Karnofsky-Index"},
        {"lblUrspruenglicher_Patient", "ursprünglicher Patient", "Ursprünglicher Patient"},
        {"lblExportDateien", "Sie sollten dem Patienten die Daten als Export-Dateien zukommen lassen,",
         "Sie sollten dem Patienten die Daten als Export-Dateien zukommen lassen, "},
        {"TranslationLabel1", "Benutzer : %s, Arbeitsplatz : %d", "Benutzer : %s, Arbeitsplatz : %d"},
        {"TranslationLabel2", "Die PZN muss wenigstens %s Zeichen lang sein", "Die PZN muss wenigstens %s Zeichen lang sein"},
        {"TranslationLabel3", "Handelsname", "Handelsname"},
        {"TranslationLabel4", "Handelsname", "Handelsname"},
        {"TranslationLabel5", "Charge", "Charge"},
        {"TranslationLabel6", "Patient", "Patient"},
        {"TranslationLabel7", "Server", "Server"},
    };
    // Built on the first call; every later call returns the same vector.
    static const std::vector<TTranslationLabel> withCaptions = withFieldCaptions(labels);
    return withCaptions;
}

TTranslationObject::TTranslationObject(std::vector<TTranslationLabel> labels) : labels_(std::move(labels)) {}

// Linear search in table order, so the first matching entry answers.
const TTranslationLabel* TTranslationObject::find(const std::string& trimmed) const {
    for (const TTranslationLabel& l : labels_)
        if (base::SameText(l.NativeLanguageValue, trimmed)) return &l;
    return nullptr;
}

std::string TTranslationObject::TranslateText(const std::string& text) const {
    if (ShuttingDown()) return text;
    std::string result = text;
    const std::string trimmed = base::Trim(text);
    if (const TTranslationLabel* l = find(trimmed)) {
        // Example: "  Zeit " trims to "Zeit", which differs from the untrimmed text, so lead is 2
        // and the result is "  " + Caption + " ".
        if (base::SameText(l->NativeLanguageValue, text)) {
            result = l->Caption;
        } else {
            // Keep what surrounds the text: leading blanks before, trailing ones after.
            const std::size_t lead = text.size() - base::TrimLeft(text).size();
            result = text.substr(0, lead) + l->Caption + text.substr(lead + trimmed.size());
        }
    }
    // Only when nothing changed: "&Zeit" finds no entry, is stripped to "Zeit" and looked up
    // again; the stripped text has no "&", so the recursion stops after one level.
    if (base::SameText(result, text) && text.find('&') != std::string::npos) {
        std::string stripped;
        for (char c : result)
            if (c != '&') stripped += c;
        return TranslateText(base::Trim(stripped));
    }
    return result;
}

bool TTranslationObject::HasTranslation(const std::string& text) const {
    if (ShuttingDown()) return false;
    const std::string trimmed = base::Trim(text);
    const TTranslationLabel* l = find(trimmed);
    // Example: the Caption of lblUrspruenglicher_Patient differs from its key only in ASCII case,
    // so it counts as no translation; the Caption of lblExportDateien has an extra trailing blank,
    // so it counts.
    return l && !base::SameText(l->Caption, trimmed);
}

void TTranslationObject::TranslateGridTitles(ITitledGrid& grid) const {
    // Titles are read and rewritten one index at a time, and a title is rewritten only when
    // HasTranslation reports a change.
    if (ShuttingDown() || grid.ColumnCount() < 1) return;
    for (int i = 0; i < grid.ColumnCount(); ++i) {
        const std::string title = grid.ColumnTitle(i);
        if (HasTranslation(title)) grid.SetColumnTitle(i, TranslateText(title));
    }
}

void TTranslationObject::SetShuttingDown(bool shuttingDown) { gShuttingDown = shuttingDown; }
bool TTranslationObject::ShuttingDown() { return gShuttingDown || vcl::Application::Destroying(); }

void InitTranslation() {
    // Repeated calls keep the existing object.
    if (!gTranslationObject) gTranslationObject = std::make_unique<TTranslationObject>();
}

bool TranslationInitialized() { return gTranslationObject != nullptr; }

TTranslationObject& TranslationObject() {
    if (!gTranslationObject) throw std::logic_error("The translation table is made at start-up (InitTranslation)");
    return *gTranslationObject;
}

}  // namespace tolva::forms
