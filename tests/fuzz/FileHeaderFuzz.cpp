// The data-file header reader on arbitrary file content, for the update and the first-import
// checks.
#include "tarvex/abdata/FileDate.h"
#include "tarvex/abdata/FileHeader.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace tolva;

// The first byte only picks the options and is not part of the file; inputs with no bytes at all
// are skipped.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const auto path = fuzz::writeInput("LAE_APO.UPD", fuzz::asText(data + 1, size - 1));
    abdata::HeaderCheckContext context;
    context.FileExt = "UPD";
    // Bit 0 sets first import, bit 1 is the second argument, and bit 2 picks "UPD" or an empty
    // extension; for example, 0x05 gives a first import with "UPD" and false.
    context.FirstImport = (data[0] & 1) != 0;
    const abdata::TKRec rec = abdata::ReadFileHeader(path, (data[0] & 2) != 0, (data[0] & 4) ? "UPD" : "", context);
    fuzz::check(rec.Name == "LAE_APO", "the header names the file");
    base::DateTime date;
    // `date` is filled only when ValidDate is non-empty, and the next check relies on that because
    // its short circuit skips the empty case.
    fuzz::check(rec.ValidDate.empty() || abdata::ParseFileDate(rec.ValidDate, date, false),
                "a date taken from the header is a date");
    fuzz::check(!rec.Valid || rec.ValidDate.empty() || date.Value == rec.ValidDateValue.Value,
                "the date value is the date text's");
    return 0;
}
