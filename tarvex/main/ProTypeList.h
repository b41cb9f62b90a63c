#pragma once
// The ProType code list: PROTYP.GES of the update folder loaded into the memory table that the table
// writer expands codes from (fields ProTyp and Bezeichnung, index "MemIndex" over Protyp). Qt-free;
// the window shows progress through ProTypeView.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/DateTime.h"
#include "tarvex/abdata/DeliveryFile.h"

namespace tolva::mem {
class MemTable;
}
namespace tolva::abdata {
class RecordCounter;
}

namespace tolva::tarvex {

inline constexpr std::string_view kProTypeFileName = "PROTYP.GES";
inline constexpr std::string_view kProTypeFolder = "ProType";
// Caption of the update's message boxes (resource 64010).
inline constexpr std::string_view kUpdateCaption = "Tolva-Taxations-Update";

// Hexadecimal text to integer: leading "0"s dropped, at most 8 digits left, A-F in either case; a
// value from 80000000 hexadecimal up or a character that is no hexadecimal digit gives false and 0.
// An empty text (or only "0"s) is 0.
bool HexToInt(std::string_view text, std::int32_t& value);

// Display text of a code list entry: the Windows-1252 character with the code's low 8 bits when the
// code is above 0, else "<" + text + ">"; the code "900" is always the euro sign.
std::string proTypeSymbol(const std::string& code, const std::string& text, int characterCode);

// Message 63989 (no file) and 63988 (invalid file, with its full path).
std::string proTypeMissingMessage();
std::string proTypeInvalidMessage(const std::filesystem::path& path);
// Something that is no regular file lies where PROTYP.GES is looked for.
std::string proTypeNotAFileMessage(const std::filesystem::path& path);
// PROTYP.GES changed while it was read.
std::string proTypeChangedMessage(const std::filesystem::path& path);

class ProTypeView {
public:
    virtual ~ProTypeView() = default;
    // The header was valid: title into lbDetail, the date into lbDate, "0" into lbCount.
    virtual void ProTypeFileStarted(const std::string& title, base::DateTime validDate) = 0;
    // A record was stored: the file's progress labels are shown, the run's hidden.
    virtual void ProTypeRecordShown() = 0;
    virtual void ProcessMessages() = 0;
};

struct TProTypes {
    bool ok = false;
    std::filesystem::path path;
    bool changed = false;  // not ok because the file changed while it was read
};

class ProTypeList {
public:
    // The table gets its fields on the first load when it has none. All must outlive this object.
    ProTypeList(mem::MemTable& table, abdata::RecordCounter& counter, ProTypeView& view);

    // Looks for PROTYP.GES in <updateFolder>/ProType, then in <updateFolder>, and reads it. Neither:
    // found false and message 63989. The caller shows 63988 when found but not ok.
    void LoadProTypeList(const std::filesystem::path& updateFolder, bool& found, TProTypes& result);
    // True when the header is valid and every record is sound. A broken record leaves the table
    // closed: a partial list is never used; so does a file that changed while it was read
    // (LastReadChanged()).
    bool ReadProTypeFile(const std::filesystem::path& path);
    // Reads the records into the open table; false at the first fault, or when the file is not
    // `expected` or changed by the end of its read.
    bool ReadProTypeRecords(const std::filesystem::path& path,
                            const std::optional<abdata::FileIdentity>& expected = std::nullopt);
    bool LastReadChanged() const { return changed_; }
    void AddProType(const std::string& code, const std::string& text);

private:
    void prepareTable();
    void finishTable();

    mem::MemTable& table_;
    abdata::RecordCounter& counter_;
    ProTypeView& view_;
    bool changed_ = false;
};

}  // namespace tolva::tarvex
