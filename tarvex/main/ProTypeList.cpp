/*
 * Loads the ProType list file of an update delivery into an in-memory table of code and symbol
 * pairs. LoadProTypeList finds the file in the ProType subfolder or in the update folder itself,
 * and shows a message box when it is missing. ReadProTypeFile then checks the file's identity and
 * header, prepares the table with indexes off, and has ReadProTypeRecords parse the field lines
 * into rows through AddProType. finishTable rebuilds the index and moves to the first row. The
 * shared changed_ flag records whether a failed read was caused by the file changing while it was
 * read.
 */
#include "tarvex/main/ProTypeList.h"

#include "platform/base/FormatSettings.h"
#include "platform/base/Paths.h"
#include "platform/base/TextEncoding.h"
#include "platform/memtable/MemTable.h"
#include "tarvex/abdata/AbdataLineReader.h"
#include "tarvex/abdata/FileHeader.h"
#include "tarvex/abdata/RecordCounter.h"
#include "platform/vcl/Dialogs.h"

#include <cmath>
#include <limits>

namespace tolva::tarvex {
namespace {

constexpr char CR = '\r';
constexpr char DQ = '"';
constexpr const char* kIndexName = "MemIndex";

// Accepts upper- and lower-case hex letters; -1 marks any other character, which HexToInt treats
// as a failure.
int hexDigit(char c)
{
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= '0' && c <= '9')
        return c - '0';
    return -1;
}

// Returns the case-insensitive match only when it is a regular file. A match that is not a file is
// stored in `other` only if nothing is stored there yet, so the first such find is the one
// reported. The error_code overload makes a failed status check count as "not a file" instead of
// throwing.
std::optional<std::filesystem::path> regularFileIn(const std::filesystem::path& folder, std::string_view name,
                                                   std::optional<std::filesystem::path>& other)
{
    std::error_code ec;
    const auto found = base::findFileCaseInsensitive(folder, name);
    if (found && std::filesystem::is_regular_file(*found, ec))
        return found;
    if (found && !other)
        other = found;
    return std::nullopt;
}

}  // namespace

bool HexToInt(std::string_view text, std::int32_t& value)
{
    // Leading zeros are dropped before the length check, so zero-padded text such as "00000000FF"
    // still passes the eight-digit limit; text of only zeros, or empty text, yields 0 and true.
    while (!text.empty() && text.front() == '0')
        text.remove_prefix(1);
    if (text.size() > 8)
        return false;
    double sum = 0;
    for (std::size_t p = 0; p < text.size(); ++p) {
        const int digit = hexDigit(text[text.size() - 1 - p]);
        // Works from the rightmost digit: for "1A", p=0 gives 10 and p=1 gives 1*16, so the sum is
        // 26. A leading term above INT32_MAX is rejected; for example "80000000" gives 8*16^7 =
        // 2147483648. Once every term passes, the sum is at most 0x7FFFFFFF.
        const double term = digit * std::pow(16.0, static_cast<double>(p));
        if (digit < 0 || term > std::numeric_limits<std::int32_t>::max()) {
            value = 0;
            return false;
        }
        sum += term;
    }
    value = static_cast<std::int32_t>(sum);
    return true;
}

std::string proTypeSymbol(const std::string& code, const std::string& text, int characterCode)
{
    // Code "900" always gets the single Windows-1252 byte 0x80 in UTF-8, whatever character code
    // was read.
    if (code == "900")
        return base::win1252ToUtf8("\x80");
    // Only the low byte is used, so 0x1A5 becomes 0xA5.
    if (characterCode > 0)
        return base::win1252ToUtf8(std::string(1, static_cast<char>(characterCode & 0xFF)));
    // Without a character code the text is shown in angle brackets, for example "abc" becomes
    // "<abc>".
    return "<" + text + ">";
}

std::string proTypeMissingMessage()
{
    return std::string("Die Protypen-Datei ") + DQ + std::string(kProTypeFileName) + DQ + CR + "existiert nicht." + CR +
           "Tolva kann kein Taxations-Update vornehmen.";
}

std::string proTypeNotAFileMessage(const std::filesystem::path& path)
{
    return std::string("Die Protypen-Datei ") + DQ + path.string() + DQ + CR +
           "ist keine gewöhnliche Datei (etwa ein Ordner oder eine benannte Pipe)." + CR +
           "Legen Sie die Protypen-Datei der Lieferung dorthin und starten Sie das Update erneut." + CR +
           "Tolva kann kein Taxations-Update vornehmen.";
}

std::string proTypeChangedMessage(const std::filesystem::path& path)
{
    return std::string("Die Protypen-Datei ") + DQ + path.string() + DQ + CR +
           "wurde verändert, während Tolva sie las." + CR +
           "Warten Sie, bis die Lieferung vollständig im Update-Ordner liegt, und starten Sie das Update erneut." +
           CR + "Das Taxations-Update wird abgebrochen.";
}

std::string proTypeInvalidMessage(const std::filesystem::path& path)
{
    return std::string("Die Datei ") + DQ + path.string() + DQ + CR + "ist keine gültige Protypen-Datei." + CR +
           "Ersetzen Sie diese bitte durch eine gültige." + CR + "Das Taxations-Update wird abgebrochen.";
}

ProTypeList::ProTypeList(mem::MemTable& table, abdata::RecordCounter& counter, ProTypeView& view)
    : table_(table), counter_(counter), view_(view)
{
}

void ProTypeList::LoadProTypeList(const std::filesystem::path& updateFolder, bool& found, TProTypes& result)
{
    found = true;
    result = {true, {}};
    std::optional<std::filesystem::path> path, other;
    // The subfolder is searched first, so a file there wins over one lying directly in the update
    // folder.
    if (const auto subFolder = base::findFileCaseInsensitive(updateFolder, kProTypeFolder))
        path = regularFileIn(*subFolder, kProTypeFileName, other);
    if (!path)
        path = regularFileIn(updateFolder, kProTypeFileName, other);
    if (!path) {
        result.ok = false;
        found = false;
        // Something else under that name is there, but is no file to read: say what it is.
        vcl::MessageBox(other ? proTypeNotAFileMessage(*other) : proTypeMissingMessage(),
                        std::string(kUpdateCaption), vcl::MB_OK | vcl::MB_ICONINFORMATION);
        return;
    }
    result.path = *path;
    result.ok = ReadProTypeFile(*path);
    // changed is set only on a failure, so the caller can tell "edited during reading" apart from
    // "invalid".
    result.changed = !result.ok && changed_;
}

bool ProTypeList::ReadProTypeFile(const std::filesystem::path& path)
{
    changed_ = false;
    // The records are read from the file whose header was checked, and only while it stays that file.
    const std::optional<abdata::FileIdentity> identity = abdata::DeliveryFile::look(path);
    if (!identity)
        return false;
    const abdata::TKRec header = abdata::ReadFileHeader(path, true, "GES", abdata::HeaderCheckContext{"GES", false});
    if (!header.Valid)
        return false;
    // The table is only touched after both the identity and the header check pass, so a rejected
    // file leaves the previous list as it was.
    prepareTable();
    view_.ProTypeFileStarted(header.Title, header.ValidDateValue);
    counter_.ResetFile();
    if (!ReadProTypeRecords(path, identity)) {
        // A list cut short would leave codes unexpanded without anyone noticing.
        table_.Close();
        return false;
    }
    return true;
}

bool ProTypeList::ReadProTypeRecords(const std::filesystem::path& path,
                                     const std::optional<abdata::FileIdentity>& expected)
{
    changed_ = false;
    bool result = true;
    std::string code, text;
    int characterCode = 0;
    bool open = false;
    try {
        abdata::AbdataLineReader reader(path, expected);
        abdata::FieldLine line;
        while (reader.readFieldLine(line)) {
            const std::string& value = line.value;
            // Field 00 starts a record. "I" opens it for use; "K" and "F" skip its fields until
            // the next 00; "E" ends the list; any other value fails the whole read.
            if (line.field == "00") {
                if (value == "E")
                    break;
                if (value != "I" && value != "K" && value != "F") {
                    result = false;
                    break;
                }
                open = value == "I";
                code.clear();
                text.clear();
                characterCode = 0;
                continue;
            }
            if (!open)
                continue;
            if (line.field == "01" || line.field == "02") {
                // An empty code or text makes the file invalid, not just that record.
                if (value.empty()) {
                    result = false;
                    break;
                }
                (line.field == "01" ? code : text) = value;
            } else if (line.field == "04") {
                if (!value.empty())
                    characterCode = base::StrToInt(value);
            } else if (line.field == "05") {
                std::int32_t number = 0;
                if (value.empty() || !HexToInt(value, number)) {
                    result = false;
                    break;
                }
                // A hex value above 255 keeps the code from field 04. For example, 04 "65"
                // followed by 05 "1F4" (500) still uses 65.
                if (number <= 255)
                    characterCode = number;
                view_.ProTypeRecordShown();
                // Field 05 closes the record: the row is appended and the state is reset, so a
                // later 05 without a new "I" is ignored.
                AddProType(code, proTypeSymbol(code, text, characterCode));
                code.clear();
                text.clear();
                characterCode = 0;
                open = false;
            }
        }
        // This runs after an "E" break and after an error break too, raising DeliveryFileChanged
        // if the file differs from the identity taken before the header check.
        reader.checkUnchanged();
    } catch (const abdata::DeliveryFileChanged&) {
        result = false;
        changed_ = true;
    } catch (const base::ConvertError&) {
        // A character code that is no number: the file is as broken as one with a bad field 05.
        result = false;
    } catch (const abdata::AbdataFileError&) {
        // NUL bytes or a line without end: no text list at all.
        result = false;
    }
    // finishTable also runs after a failure, indexing whatever rows were appended; ReadProTypeFile
    // then closes the table.
    finishTable();
    return result;
}

void ProTypeList::AddProType(const std::string& code, const std::string& text)
{
    table_.Append();
    table_.FieldByName("ProTyp").SetAsString(code);
    table_.FieldByName("Bezeichnung").SetAsString(text);
    table_.Post();
    // The counter redraws (and lets messages run) at every 10th; messages run once more each time.
    counter_.CountRecord(false);
    view_.ProcessMessages();
}

void ProTypeList::prepareTable()
{
    table_.Close();
    // Field definitions are added only the first time; later loads reopen the table with the same
    // definitions.
    if (table_.FieldDefs().empty()) {
        table_.AddFieldDef("ProTyp", mem::FieldType::String, 3);
        table_.AddFieldDef("Bezeichnung", mem::FieldType::String, 32);
    }
    // Versioning, indexes and repositioning are switched off for the bulk append. The old index is
    // dropped so finishTable builds it anew over the complete list.
    table_.SetEnableVersioning(false);
    table_.SetEnableIndexes(false);
    table_.SetAutoReposition(false);
    table_.Open();
    table_.SetIndexName("");
    if (table_.IndexExists(kIndexName))
        table_.DeleteIndex(kIndexName);
}

void ProTypeList::finishTable()
{
    // Returns without change when the table is not open, for example after a read that failed
    // before prepareTable ran.
    if (!table_.Active())
        return;
    table_.SetAutoReposition(true);
    table_.SetEnableIndexes(true);
    table_.AddIndex(kIndexName, "Protyp");
    table_.SetIndexName(kIndexName);
    table_.First();
}

}  // namespace tolva::tarvex
