/*
 * Finds a delivery's update and price scripts below the update folder and reads each whole, with
 * its file identity, into the lists in run order. The first script that cannot be read, or changed
 * while it was read, ends the search: a warning is logged and `refusal` gets the operator's
 * message. Scripts read before it stay in the lists.
 */
#include "tarvex/main/DeliveryScripts.h"

#include <algorithm>

#include "common/config/ProgramContext.h"
#include "platform/base/Paths.h"
#include "platform/base/StrUtils.h"
#include "tarvex/main/UpdateRunMessages.h"

namespace tolva::tarvex {

namespace fs = std::filesystem;

// Takes a new look at the path and compares it with the identity recorded when the text was read.
bool DeliveryScript::unchanged() const { return abdata::DeliveryFile::look(Path) == Identity; }

bool readDeliveryScripts(const fs::path& updateFolder, DeliveryScripts& scripts, std::string& refusal)
{
    std::vector<fs::path> updatePaths, pricePaths;
    // i 0 gives "Tolva.UPD", i 3 "Tolva3.UPD"; a missing number is skipped, so Tolva3.UPD runs
    // without Tolva2.UPD.
    for (int i = 0; i <= 20; ++i) {
        const std::string name = "Tolva" + (i == 0 ? std::string() : std::to_string(i)) + ".UPD";
        if (const auto path = base::findFileCaseInsensitive(updateFolder / "Tolva-Upd", name))
            updatePaths.push_back(*path);
    }
    // Every entry named as a price script counts, also one that is no regular file: it is refused,
    // not passed over.
    std::error_code ec;
    // A missing or unreadable Price-Upd folder sets ec, and the loop ends without error and
    // without price scripts.
    for (fs::directory_iterator it(updateFolder / "Price-Upd", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string upper = base::UpperCase(it->path().filename().string());
        // Prefix and suffix are checked on the upper-cased name, so "tolva_price_a.upd" counts
        // too.
        if (upper.rfind("TOLVA_PRICE", 0) == 0 && upper.size() >= 4 && upper.compare(upper.size() - 4, 4, ".UPD") == 0)
            pricePaths.push_back(it->path());
    }
    // Without regard to case and not naturally: Tolva_Price10.UPD before Tolva_Price2.UPD.
    std::sort(pricePaths.begin(), pricePaths.end(), [](const fs::path& a, const fs::path& b) {
        return base::AnsiCompareText(a.filename().string(), b.filename().string()) < 0;
    });
    // The pairs hold pointers, so `list` appends into `scripts` itself.
    for (auto [paths, list] : {std::pair{&updatePaths, &scripts.Update}, std::pair{&pricePaths, &scripts.Price}})
        for (const fs::path& path : *paths) {
            DeliveryScript script{path, {}, {}};
            try {
                script.Text = abdata::readDeliveryFile(path, &script.Identity);
            } catch (const abdata::DeliveryFileChanged& e) {
                config::logWarning(std::string("Tarvex: ") + e.what());
                refusal = changedScriptMessage(path);
                return false;
            } catch (const abdata::AbdataFileError& e) {
                config::logWarning(std::string("Tarvex: ") + e.what());
                refusal = unreadableScriptMessage(path);
                return false;
            }
            list->push_back(std::move(script));
        }
    return true;
}

}  // namespace tolva::tarvex
