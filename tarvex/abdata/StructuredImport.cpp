#include "tarvex/abdata/StructuredImport.h"

#include "platform/base/Paths.h"

namespace tolva::abdata {

std::string StructuredImportResult::ErrorText() const
{
    std::string text;
    for (const StructuredFileResult& file : Files)
        for (const std::string& message : file.Messages) {
            if (!text.empty()) text += "\n";
            text += message;
        }
    return text;
}

std::filesystem::path FindTarvexIni(const std::filesystem::path& programFolder)
{
    return base::findFileCaseInsensitive(programFolder, "Tarvex.ini").value_or(programFolder / "Tarvex.ini");
}

StructuredImportResult ImportAbdataFiles(const StructuredImportRequest&, db::Database&, db::Transaction&,
                                         StructuredProgress*)
{
    throw EAbdataFileClass("The structured import is not built yet");
}

}  // namespace tolva::abdata
