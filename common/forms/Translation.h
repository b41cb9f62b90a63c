#pragma once
// Run-time translation of the fixed German texts of the windows (grid column titles above all)
// through an ordered table of labels: NativeLanguageValue is the key, Caption the text to show. The
// first entry whose key matches wins. Keys compare as the platform's SameText does (ASCII letters
// folded, umlauts exact) after Delphi's Trim (every character up to the blank removed at both ends).
//
// The table is a plain ordered list rather than a hidden form; the programs create the single
// TranslationObject at start-up. While the application shuts down every operation does nothing.
// Thread affinity: GUI thread.
#include <array>
#include <string>
#include <vector>

namespace tolva::forms {

struct TTranslationLabel {
    std::string Name;
    std::string NativeLanguageValue;
    std::string Caption;
};

// A grid whose column titles can be translated; a position without a data column has an empty title.
class ITitledGrid {
public:
    virtual int ColumnCount() const = 0;
    virtual std::string ColumnTitle(int index) const = 0;
    virtual void SetColumnTitle(int index, const std::string& title) = 0;

protected:
    ~ITitledGrid() = default;
};

// The table as this edition ships it, in search order.
const std::vector<TTranslationLabel>& builtInTranslationLabels();

class TTranslationObject {
public:
    explicit TTranslationObject(std::vector<TTranslationLabel> labels = builtInTranslationLabels());

    // The display text: the entry's Caption, with the blanks and control characters around Text
    // kept; a text whose "&" kept it from being found is looked up again without "&".
    std::string TranslateText(const std::string& text) const;
    // True when an entry for the trimmed text has a Caption that differs from it (beyond ASCII case).
    bool HasTranslation(const std::string& text) const;
    // Every column title that has a translation is replaced.
    void TranslateGridTitles(ITitledGrid& grid) const;

    const std::vector<TTranslationLabel>& Labels() const { return labels_; }

    // The application's shutting-down state: set here, or the application object being destroyed.
    static void SetShuttingDown(bool shuttingDown);
    static bool ShuttingDown();

private:
    const TTranslationLabel* find(const std::string& trimmed) const;
    std::vector<TTranslationLabel> labels_;
};

// The single table of the process; each program's start-up creates it, and nothing else does.
void InitTranslation();
bool TranslationInitialized();
// Throws std::logic_error before InitTranslation.
TTranslationObject& TranslationObject();

// Names of the modal results 0 .. 10.
inline constexpr std::array<const char*, 11> ModalResultNames = {
    "mrNone", "mrOk", "mrCancel", "mrAbort", "mrRetry", "mrIgnore", "mrYes", "mrNo", "mrAll", "mrNoToAll", "mrYesToAll"};

// A user-interface language; nothing in these programs fills or reads the list.
struct TTolvaLanguages {
    std::string Name;
    int LanguageId = 0;
    int CodePage = 0;
};

}  // namespace tolva::forms
