/*
 * Builds a first-import database from a GES delivery. It creates a schema database at `path`, then
 * sends each data file through the real parser into a table writer. The writer stores its rows
 * through fake update services bound to that database. After each file it commits and writes that
 * file's version row. Once all files are done, the options can add the import mark and the
 * placeholder rows as separately committed statements.
 */
#include "tests/tools/ImportDatabase.h"

#include <stdexcept>

#include "tarvex/abdata/AbdataParser.h"
#include "tarvex/abdata/AbdataTableWriter.h"
#include "tarvex/abdata/FileHeader.h"
#include "tests/support/TestDatabase.h"
#include "tests/tarvex/abdata/FakeUpdateServices.h"

namespace tolva::tools {

std::filesystem::path writeImportDatabase(const std::filesystem::path& path, const LaidDelivery& firstDelivery,
                                          const ImportDatabaseOptions& options) {
    // The check runs before the database is created, so a rejected delivery leaves no file behind.
    if (firstDelivery.extension != "GES") throw std::invalid_argument("an import database holds a first delivery");
    test::createDatabaseFromSchema(path);
    // The writer keeps this services object for every row it writes, so the services must stay
    // alive through the whole file loop.
    abdata::testing::FakeUpdateServices services(path);
    services.autoVisible = true;  // released rows, as a customer's base data
    services.proTypes = firstDelivery.proTypes;
    abdata::TAbdataTableWriter writer(services);
    for (const std::filesystem::path& file : firstDelivery.dataFiles) {
        // The kind comes from the file's stem, its name without the extension; one unknown stem
        // stops the whole build.
        const auto kind = abdata::kindFromName(file.stem().string());
        if (!kind) throw std::runtime_error("not a data file of the nine kinds: " + file.string());
        // The header must be a GES header; its title and valid date go to the parser, and its name
        // and date are used for the version row below.
        const abdata::TKRec header = abdata::ReadFileHeader(file, false, "GES", {"GES", true});
        if (!header.Valid) throw std::runtime_error("invalid header: " + file.string());
        abdata::AbdataParseFailure failure;
        // The parser fills `failure` when it returns false, so the message gives the file, the
        // failing line and the reason.
        if (!abdata::ParseAbdataFile(*kind, file, header.Title, header.ValidDateValue, writer, nullptr, &failure))
            throw std::runtime_error(file.string() + " line " + std::to_string(failure.line) + ": " + failure.reason);
        // Each file is committed before its version row is written, so every version row follows
        // rows that are already stored.
        services.CommitAndClose();
        services.WriteFileVersion(header.Name, header.ValidDate);
    }
    // This runs only after the last file's commit, so the mark sits next to a complete set of data
    // rows.
    if (options.importMark) services.execCommitted("INSERT INTO ABDATA_IMPORTVERSION (IMPORT_VERSION) VALUES (1)");
    if (options.placeholderRows) {
        services.execCommitted(
            "INSERT INTO H_ABDATA_DAR_APO (DAR_APO_KEY, KURZFORM, BEZEICHNUNG, DATE_CHANGE, DELETED, NOT_VISIBLE) "
            "VALUES ('___', '___', 'Platzhalter', DATE '2000-01-01', 0, 0)");
        services.execCommitted(
            "INSERT INTO H_ABDATA_WAR_APO (WAR_APO_KEY, BEZEICHNUNG, DATE_CHANGE, DELETED, NOT_VISIBLE) "
            "VALUES ('________', 'Platzhalter', DATE '2000-01-01', 0, 0)");
    }
    return path;
}

}  // namespace tolva::tools
