#pragma once
// Start-up of the shared library's remaining units, in the order they start in both programs:
// the field names and captions, the message constants, the RTF writers' deferred caption timer,
// the constant tables (which read the time separator before the patient unit sets ":"), the
// schema-search binding, the memory-table viewer behind the debug button and the change
// synchronisation's timers and slots. Runs after the Qt application object exists.
namespace tolva::forms {

void StartLibraryUnits();

}  // namespace tolva::forms
