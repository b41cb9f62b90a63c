// The ProType list reader on arbitrary PROTYP.GES content: a list is used whole or not at all.
#include "platform/memtable/MemTable.h"
#include "tarvex/abdata/RecordCounter.h"
#include "tarvex/main/ProTypeList.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace tolva;

namespace {

class QuietView : public tarvex::ProTypeView {
public:
    void ProTypeFileStarted(const std::string&, base::DateTime) override {}
    void ProTypeRecordShown() override {}
    void ProcessMessages() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto path = fuzz::writeInput("PROTYP.GES", fuzz::asText(data, size));
    mem::MemTable table;
    abdata::RecordCounter counter;
    QuietView view;
    tarvex::ProTypeList list(table, counter, view);
    const bool ok = list.ReadProTypeFile(path);
    fuzz::check(ok || !table.Active(), "a broken list leaves the table closed");
    return 0;
}
