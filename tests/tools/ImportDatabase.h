#pragma once
// Makes the import database of a first full import (Tolva.Zyv): a database of the reference schema
// holding what the first delivery's nine data files write, released, with their version rows and
// the first-import mark (IMPORT_VERSION 1). The rows are written by the real parsers and table
// writer, so a full import from it must leave the same tables as the update run of that delivery.
#include <filesystem>

#include "tests/tools/DeliveryLayout.h"

namespace tolva::tools {

struct ImportDatabaseOptions {
    // Adds the placeholder rows a full import leaves out: DAR_APO key "___" and WAR_APO key
    // "________" (8 characters).
    bool placeholderRows = true;
    // Writes the IMPORT_VERSION row 1; without it a full import refuses the database.
    bool importMark = true;
};

// `firstDelivery` must be a first delivery (GES); the database file must not exist yet. Returns
// `path`. Throws std::runtime_error when a file does not parse.
std::filesystem::path writeImportDatabase(const std::filesystem::path& path, const LaidDelivery& firstDelivery,
                                          const ImportDatabaseOptions& options = {});

}  // namespace tolva::tools
