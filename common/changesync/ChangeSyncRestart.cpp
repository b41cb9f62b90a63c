// The restart entry of the patient selection window and the error-code names.
#include "common/changesync/ChangeSync.h"

#include "common/diagnostics/SystemSettings.h"

namespace tolva::sync {

// Twelve names held in the order of their numeric prefixes, E001 first and E012 last.
const std::array<const char*, 12> ErrorCodeNames{
    "E001_HN_ISINUSE_PROD",  "E002_HN_ISINUSE_REST", "E003_NON_UNIQUE_ABT",     "E004_NON_UNIQUE_BNR",
    "E005_NON_UNIQUE_DOC",   "E006_NON_UNIQUE_ICD",  "E007_NON_UNIQUE_KH",      "E008_NON_UNIQUE_PAT",
    "E009_NON_UNIQUE_PESEL", "E010_NON_UNIQUE_STATION", "E011_NON_UNIQUE_PZN", "E012_NON_UNIQUE_HN_ID"};

namespace {

// Enables the current thread slot's timer only when it is off, so a repeated call leaves an
// enabled timer as it is.
void RestartCurrentSlotTimer() {
    diagnostics::WriteLimitedLog("Starting procedure RestartCurrentSlotTimer;");
    if (!TimerEnabled(CurrentThreadSlot)) SetTimerEnabled(CurrentThreadSlot, true);
}

}  // namespace

void TryRestartCurrentSlot() {
    diagnostics::WriteLimitedLog("Starting procedure TryRestartCurrentSlot;");
    std::array<TUpdateID, GroupCount> counts;
    // One count per group, from 0 to GroupCount - 1, copied into the array before the decision is
    // asked for.
    for (int group = 0; group < GroupCount; ++group) counts[group] = Counts(group);
    if (RestartCurrentSlotWanted(constants::Globals().SystemShutdown.load(), ThreadRunning(CurrentThreadSlot), counts))
        RestartCurrentSlotTimer();
}

}  // namespace tolva::sync
