#pragma once
// Start-up of the update program, in the order its units start. The program's main captures the
// command line and names the program before the Qt application object exists; then come these.
namespace tolva::vcl {
class Application;
}

namespace tolva::tarvex {

// The unit start-ups: the running program's version, the start-up switches, the settings
// singleton, the translation table, the client-library setting (TOLVA_FBCLIENT, default
// libfbclient.so.2).
void StartTarvexUnits();

// The main block: date and time formats, the title, the data module, the update window, the message
// loop. Returns the exit code: 0 after the operator closed the window or a run ended the program,
// non-zero when start-up failed (no database, a refused connection).
int RunTarvex(vcl::Application& application);

}  // namespace tolva::tarvex
