#pragma once
// The product's global option and parameter records. These programs neither fill nor read most of
// them; the fields other units consult are named here so there is one record to extend.
#include <cstdint>
#include <mutex>
#include <string>

namespace tolva::config {

struct TServerOptions {
    std::int32_t TreatmentPreviewParam = 0;
};

struct TOption {
    bool ReducedRightsMode2 = false;  // the second reduced-rights mode of the rights check
    std::int32_t Integer1 = 0;
    std::int32_t Integer2 = 0;  // set to -1 by the field-caption initialization
    bool UseAdmissionNumbers = false;
    bool PopupNotices = false;
    bool CommitViaMainThread = false;
    bool ShowManualPatientID = false;
    bool ShowPESEL = false;
    bool GreyWithoutAdmissionNumber = false;
    bool StationMode = false;
    bool StationDoctorMode = false;
    bool PreviewTreatments = false;
    bool PreviewMainDiagnoses = false;
    bool PreviewSecondaryDiagnoses = false;
    bool PreviewOperations = false;
    bool PreviewFollowUps = false;
    TServerOptions ServerOptions;
};

struct TLogin {
    std::string UserName;
    std::string Password;  // never logged or shown
};

struct TGlobalParams {
    std::string ClientLibrary;  // the Firebird client library name
    std::string Params[8];      // the record's other texts; nothing here gives them a meaning
    TLogin Login;
};

// The process-wide records. Change them during start-up only, before worker threads run.
TOption& GlobalOption();
TGlobalParams& GlobalParams();

// The program-properties mode: 0 when the third flag is set, else 2 when the second is not set,
// else 1. Nothing in these programs sets the flags, so it is 2.
int programPropertiesMode(bool flag2, bool flag3);
int ProgramPropertiesMode();

}  // namespace tolva::config
