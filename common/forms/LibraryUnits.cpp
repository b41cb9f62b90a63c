/*
 * Runs the shared units' start-up calls in one fixed sequence and hands OpenMemoryTableViewer to
 * setMemoryTableViewerOpener.
 */
#include "common/forms/LibraryUnits.h"

#include "common/constants/ConstantTables.h"
#include "common/constants/FieldNames.h"
#include "common/constants/MessageConstants.h"
#include "common/forms/BaseForms.h"
#include "common/forms/SchemaSearch.h"
#include "common/forms/ShowMemoryTables.h"
#include "common/patient/RtfWriters.h"
#include "common/sync/ChangeSync.h"

namespace tolva::forms {

void StartLibraryUnits() {
    constants::StartFieldNames();
    constants::StartMessageConstants();
    patient::StartRtfWriters();
    constants::StartConstantUnits();
    // Only records the library's path; nothing is loaded here.
    LoadSchemaSearchDll();
    setMemoryTableViewerOpener(OpenMemoryTableViewer);
    sync::CreateGlobalHandles();
}

}  // namespace tolva::forms
