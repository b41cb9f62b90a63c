#pragma once
// The update scripts (Tolva-Upd/Tolva.UPD, Tolva1.UPD ... Tolva20.UPD) and price scripts
// (Price-Upd/Tolva_Price*.UPD) of a delivery, read whole once before anything runs: what runs and
// what is recorded are these bytes, read from the file with this identity (DeliveryFile.h).
#include <filesystem>
#include <string>
#include <vector>

#include "tarvex/abdata/DeliveryFile.h"

namespace tolva::tarvex {

struct DeliveryScript {
    std::filesystem::path Path;
    std::string Text;
    abdata::FileIdentity Identity;
    // At its turn: its name still leads to the file read, unchanged since.
    bool unchanged() const;
};

struct DeliveryScripts {
    std::vector<DeliveryScript> Update;  // Tolva.UPD, Tolva1.UPD, ... in that order
    std::vector<DeliveryScript> Price;   // by name without regard to case (Tolva_Price10 before Tolva_Price2)
};

// Finds and reads the scripts below `updateFolder`; false at the first one that is no regular file,
// cannot be read or changed while it was read, with `refusal` the operator's message naming it.
// Every entry named as a price script counts, also one that is no regular file.
bool readDeliveryScripts(const std::filesystem::path& updateFolder, DeliveryScripts& scripts, std::string& refusal);

}  // namespace tolva::tarvex
