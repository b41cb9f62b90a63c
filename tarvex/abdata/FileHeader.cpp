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
    const bool checkDate04 = !skipDate04 && !context.FirstImport;
    const std::string expectedName = base::AnsiUpperCase(header.Name);
    const std::string expectedExt = base::AnsiUpperCase(extension.empty() ? context.FileExt : extension);

    AbdataLineReader reader(path);
    FieldLine line;
    while (reader.readFieldLine(line)) {
        const std::string& f = line.field;
        if (f == "00") {
            if (line.value != "K") {
                header.Valid = false;
                break;
            }
        } else if (f == "01") {
            if (line.value != expectedName) {
                header.Valid = false;
                break;
            }
        } else if (f == "02") {
            if (line.value != expectedExt) {
                header.Valid = false;
                break;
            }
        } else if (f == "03") {
            if (!ParseFileDate(line.value, header.ValidDateValue, false)) {
                header.Valid = false;
                break;
            }
            header.ValidDate = line.value;
        } else if (f == "04") {
            header.SecondDate = line.value;
            base::DateTime ignored;
            if (checkDate04 && !ParseFileDate(line.value, ignored, false)) {
                header.Valid = false;
                break;
            }
        } else if (f == "06") {
            header.Valid = !line.value.empty();
            if (header.Valid) header.Title = line.value;
            break;
        }
    }
    return header;
}

}  // namespace tolva::abdata
