#pragma once
// What every test program does before its first test: the settings an operator may have in the
// environment (README, "Settings") are cleared, so that a test sees the programs' defaults unless it
// sets a variable itself. Host settings the tests need to run at all (TOLVA_FBCLIENT, TOLVA_ISQL,
// TOLVA_SCHEMA_DIR, TOLVA_FORM_PICTURES, QT_QPA_PLATFORM) are kept.
namespace tolva::test {

// The variables cleared by clearOperatorSettings().
inline constexpr const char* kOperatorSettings[] = {"ISC_USER",           "ISC_PASSWORD",    "TOLVA_CIPHER_PASSPHRASE",
                                                    "TOLVA_START_UPDATE", "TOLVA_PATCH_DIR", "TOLVA_TEMP_DIR"};

void clearOperatorSettings();

}  // namespace tolva::test
