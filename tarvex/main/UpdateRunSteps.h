#pragma once
// The units an update run calls, wired to the program's real ones: the pre-run validation, the
// structured import on the data module's connection with its progress windows, and the change
// review. GUI thread.
#include "tarvex/main/UpdateRun.h"

namespace tolva::vcl {
class Component;
}

namespace tolva::tarvex {

class TTarvexDM;
class TaxationPreRunValidation;

// validation may be null (its start-up failed; the program is about to end): no checks then.
// dm and validation must outlive the run; owner owns the review window.
RunSteps realRunSteps(TUpdateRun& run, TTarvexDM& dm, TaxationPreRunValidation* validation, vcl::Component* owner);

// "GES" when the database on `database` has not had its first import, else "UPD" (the run's own
// rule, for the units that run before the run decides or without it).
std::string dataFileExtensionOf(db::Database& database);

// The newest date (yyyymmdd) recorded for any of the nine data-file kinds; empty when none.
std::string newestDataDelivery(db::Database& database);

}  // namespace tolva::tarvex
