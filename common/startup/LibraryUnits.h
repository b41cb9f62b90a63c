#pragma once
// Start-up of the shared library's remaining units, in the order they start in both programs:
// the field names and captions, the message constants, the RTF writers' deferred caption timer,
// the constant tables (which read the time separator before the patient unit sets ":"), the
// patient unit's date and time formats ("dd.MM.yyyy", "HH:mm:ss", "." and ":"), the schema-search
// binding, the memory-table viewer behind the debug button and the change synchronisation's
// timers and slots, whose notices go to the patient main window's lock panel. Runs after the Qt
// application object exists.
namespace tolva::forms {

void StartLibraryUnits();

}  // namespace tolva::forms
