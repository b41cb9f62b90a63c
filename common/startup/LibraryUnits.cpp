#include "common/startup/LibraryUnits.h"

#include "common/changesync/ChangeSync.h"
#include "common/constants/ConstantTables.h"
#include "common/constants/FieldNames.h"
#include "common/constants/MessageConstants.h"
#include "common/forms/BaseForms.h"
#include "common/forms/SchemaSearch.h"
#include "common/forms/ShowMemoryTables.h"
#include "common/patient/PatientMainForm.h"
#include "common/patient/RtfWriters.h"
#include "platform/base/FormatSettings.h"

namespace tolva::forms {

namespace {

// The patient unit's start-up: the process-wide date and time formats every later conversion uses
// (until some part sets them again). The multi-thread flag and the class registry of that unit have
// no counterpart here: the heap and strings are thread-safe, and case pages are built by a factory.
void StartPatientContext() {
    base::FormatSettings& fs = base::formatSettings();
    fs.ShortDateFormat = "dd.MM.yyyy";
    fs.ShortTimeFormat = "HH:mm:ss";
    fs.DateSeparator = '.';
    fs.TimeSeparator = ':';
}

}  // namespace

void StartLibraryUnits() {
    constants::StartFieldNames();
    constants::StartMessageConstants();
    patient::StartRtfWriters();
    constants::StartConstantUnits();  // reads the time separator before it is set to ":"
    StartPatientContext();
    LoadSchemaSearchDll();
    setMemoryTableViewerOpener(OpenMemoryTableViewer);
    sync::CreateGlobalHandles();
    // The synchronisation's notices go to the lock panel of the patient main window, when there is one.
    sync::SetLockPanelHook([](const std::string& text, bool balloon, bool reload) {
        if (patient::TMainForm* window = patient::MainForm()) patient::SetLockPanel(*window, text, balloon, reload);
    });
}

}  // namespace tolva::forms
