// The record parsers of all nine kinds on arbitrary file content. The first byte picks the kind
// and the file date (before or from the package-size cut-over); a conversion error and an
// unreadable line are the documented refusals, anything else escaping is a fault.
#include "platform/base/FormatSettings.h"
#include "tarvex/abdata/AbdataKinds.h"
#include "tarvex/abdata/AbdataLineReader.h"
#include "tarvex/abdata/AbdataParser.h"
#include "tarvex/abdata/FileDate.h"
#include "tests/fuzz/FuzzSupport.h"

#include <sstream>

using namespace tolva;

namespace {

class CountingSink : public abdata::AbdataRecordSink {
public:
    void WriteAbdataRecord(abdata::AbdataKind, abdata::AbdataOperation, const abdata::TAbdataRecords&,
                           base::DateTime) override
    {
        ++records;
    }
    int records = 0;
};

constexpr abdata::AbdataKind kKinds[] = {
    abdata::AbdataKind::LAE_APO, abdata::AbdataKind::ADR_APO, abdata::AbdataKind::DAR_APO,
    abdata::AbdataKind::WAR_APO, abdata::AbdataKind::PAC_APO, abdata::AbdataKind::PGR2_APO,
    abdata::AbdataKind::HA3,     abdata::AbdataKind::FG_HA3,  abdata::AbdataKind::TLG_HA3,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const abdata::AbdataKind kind = kKinds[data[0] % 9];
    base::DateTime date;
    abdata::ParseFileDate((data[0] & 0x80) ? "20100831" : "20240101", date, true);
    std::istringstream in(std::string(fuzz::asText(data + 1, size - 1)));
    CountingSink sink;
    abdata::AbdataParseFailure failure;
    try {
        const bool ok = abdata::ParseAbdataStream(kind, in, "Fuzz", date, sink, nullptr, &failure);
        fuzz::check(ok || !failure.reason.empty(), "a refused file names its reason");
    } catch (const base::ConvertError&) {
    } catch (const abdata::AbdataFileError&) {
        // NUL bytes or an overlong line: the file is no text file, refused as documented.
    }
    return 0;
}
