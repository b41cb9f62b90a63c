/*
 * Reads a data file's header line by line through AbdataLineReader and fills a TKRec. It stops at
 * field 06 or at the first failed check, with Problem saying why. Valid starts true and only a
 * failed check clears it; Complete is set only when a non-empty field 06 is reached. Errors raised
 * while reading lines are caught and turned into an invalid header.
 */
#include "tarvex/abdata/FileHeader.h"

#include "platform/base/StrUtils.h"
#include "tarvex/abdata/AbdataLineReader.h"
#include "tarvex/abdata/FileDate.h"

namespace tolva::abdata {

TKRec ReadFileHeader(const std::filesystem::path& path, bool skipDate04, std::string_view extension,
                     const HeaderCheckContext& context) {
    TKRec header;
    header.Valid = true;
    header.Name = path.stem().string();
    // Field 04 is checked only when the caller does not skip it and this is not a first import;
    // its text is stored either way.
    const bool checkDate04 = !skipDate04 && !context.FirstImport;
    const std::string expectedName = base::AnsiUpperCase(header.Name);
    // When the call names no extension, the import's default is used, upper-cased like the file
    // name.
    const std::string expectedExt = base::AnsiUpperCase(extension.empty() ? context.FileExt : extension);

    AbdataLineReader reader(path);
    FieldLine line;
    bool first = true;
    try {
        while (reader.readFieldLine(line)) {
            const std::string& f = line.field;
            if (f == kEmptyLineField) continue;
            // A file whose first line is not "00K" is no data file: a byte-order mark, another
            // encoding or binary data all end here.
            if (first && (f != "00" || line.value != "K")) {
                header.Valid = false;
                header.Problem = "the file does not begin with its header record 00K";
                break;
            }
            first = false;
            // Once the reader's line number passes kMaxHeaderLines, the header is rejected, even
            // if field 06 would come later.
            if (reader.lineNumber() > kMaxHeaderLines) {
                header.Valid = false;
                header.Problem = "no header field 06 within the first " + std::to_string(kMaxHeaderLines) + " lines";
                break;
            }
            // A repeated "00" is allowed only as "00K"; any other value means a new record began
            // before field 06.
            if (f == "00") {
                if (line.value != "K") {
                    header.Valid = false;
                    header.Problem = "the header ends before its field 06";
                    break;
                }
            } else if (f == "01") {
                if (line.value != expectedName) {
                    header.Valid = false;
                    header.Problem = "field 01 is not " + expectedName;
                    break;
                }
            } else if (f == "02") {
                if (line.value != expectedExt) {
                    header.Valid = false;
                    header.Problem = "field 02 is not " + expectedExt;
                    break;
                }
            } else if (f == "03") {
                if (!ParseFileDate(line.value, header.ValidDateValue, false)) {
                    header.Valid = false;
                    header.Problem = "field 03 is no date yyyymmdd";
                    break;
                }
                // ValidDate is set only after the text parsed, so it never holds a field 03 that
                // failed.
                header.ValidDate = line.value;
            } else if (f == "04") {
                header.SecondDate = line.value;
                base::DateTime ignored;
                if (checkDate04 && !ParseFileDate(line.value, ignored, false)) {
                    header.Valid = false;
                    header.Problem = "field 04 is no date yyyymmdd";
                    break;
                }
            } else if (f == "06") {
                header.Valid = !line.value.empty();
                if (header.Valid) {
                    header.Title = line.value;
                    header.Complete = true;
                } else {
                    header.Problem = "field 06 is empty";
                }
                break;
            }
        }
    } catch (const AbdataFileError& e) {
        header.Valid = false;
        header.Problem = e.what();
        // Only an encoding error carries a line, which is copied into Utf8Line; any other read
        // error leaves it at 0.
        if (const auto* encoding = dynamic_cast<const AbdataEncodingError*>(&e)) header.Utf8Line = encoding->line();
        return header;
    }
    // A header that ends early stays valid; only Problem records that field 06 never came, and
    // Complete stays false.
    if (header.Valid && !header.Complete) header.Problem = "the file ends before header field 06";
    return header;
}

}  // namespace tolva::abdata
