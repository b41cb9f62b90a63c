#pragma once
// The in-memory records that the ABDATA parsers fill and the table writer receives.
// Dates are held as day numbers (days since 30.12.1899, fractions for the time of day), which is
// what the typed decimal field carries for date columns as well.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/DateTime.h"

namespace tolva::abdata {

// A typed text with a null state and an "assigned" mark; Assigned tells the writer which fields an
// update record carried.
struct TGenString {
    std::string Value;
    bool IsNull = true;
    bool Assigned = false;

    void Set(std::string value);
    void SetNull();
    void Clear();
    std::optional<std::string> AsOptional() const;
};

struct TGenInteger {
    std::int32_t Value = -1;
    bool IsNull = true;
    bool Assigned = false;

    void Set(std::int32_t value);
    void SetNull();
    // The cleared value is -1 for most fields; FESTBETRAG and RABWERT_130A_2_SGB clear to 0, not null.
    void Clear();
    void ClearToZero();
    std::optional<std::int32_t> AsOptional() const;
};

// Decimal numbers and dates. A cleared decimal is -1.0, a cleared date 0; both null.
struct TGenDouble {
    double Value = -1.0;
    bool IsNull = true;
    bool Assigned = false;

    void Set(double value);
    void SetNull();
    void ClearDecimal();
    void ClearDate();
    std::optional<double> AsOptional() const;
};

// The four simple kinds keep plain texts without a null state.
struct TLAE_APO {
    std::string LAE_APO_KEY;
    std::string BEZEICHNUNG;
    base::DateTime DATE_CHANGE;
    void Clear();
};

struct TADR_APO {
    std::string ADR_APO_KEY;
    std::string BEZEICHNUNG;
    std::string LAE_APO_IDX;
    base::DateTime DATE_CHANGE;
    void Clear();
};

struct TDAR_APO {
    std::string DAR_APO_KEY;
    std::string KURZFORM;
    std::string BEZEICHNUNG;
    base::DateTime DATE_CHANGE;
    void Clear();
};

struct TWAR_APO {
    std::string WAR_APO_KEY;
    std::string BEZEICHNUNG;
    base::DateTime DATE_CHANGE;
    void Clear();
};

struct TPAC_APO_MAIN {
    TGenString PZN;
    void Clear();
};

// Field order is the writer's column order.
struct TPAC_APO {
    TGenString PZN;
    TGenInteger ARTIKELTYP;
    TGenString EINHEIT;
    TGenString KURZNAME;
    TGenString LANGNAME;
    TGenString ADR_ANBIETER_IDX;
    TGenString ADR_HERSTELLER_IDX;
    TGenString DAR_APO_IDX;
    TGenString WAR_APO_IDX;
    TGenInteger APO_EK;
    TGenInteger APO_VK;
    TGenInteger APO_VK_empfohlen;
    TGenInteger AMPreisV_AMG;
    TGenInteger AMPreisV_SGB;
    TGenInteger Bedingte_Erstatt_FAM;
    TGenInteger GROSSHANDEL_EK;
    TGenDouble GDat_VERTRIEBSSTATUS{0.0, true, false};
    TGenDouble GDat_VERKEHRSSTATUS{0.0, true, false};
    TGenDouble GDat_PREISE{0.0, true, false};
    TGenInteger HM_ZUM_VERBRAUCH;
    TGenInteger GENERIKUM;
    TGenInteger KRANKENHAUS_EK;
    TGenInteger LIFESTYLE;
    TGenInteger MWST;
    TGenString MENGE_PACKUNGSGROESSE;
    TGenInteger RAB_APO;
    TGenInteger RABWERT_ANBIETER;
    TGenInteger RABWERT_GENERIKUM;
    TGenInteger RABWERT_PREISMORA;
    TGenInteger IMPORT_REIMPORT;
    TGenInteger VERTRIEBSSTATUS;
    TGenInteger VERKEHRSSTATUS;
    TGenInteger ZUZFREI_31SGB_FEB;
    TGenInteger FESTBETRAG{0, false, false};
    TGenInteger RABWERT_130A_2_SGB{0, false, false};
    TGenDouble DATE_CHANGE{0.0, true, false};
    TGenInteger DELETED;
    void Clear();
};

struct TPGR2_APO {
    TGenString PZN;
    TGenInteger TYP;
    TGenString EINHEIT;
    TGenString MENGE_PACKUNGSGROESSE;
    TGenDouble DATE_CHANGE{0.0, true, false};
    TGenInteger DELETED;
    void Clear();
};

struct TH3_PREIS {
    TGenString PZN;
    TGenDouble PZN_PREIS;
    TGenDouble MG_PREIS;
    TGenString KEY_STO_BEZUGSSTOFF;
    TGenString BEZUGSTOFF_NAME;
    TGenString EINHEIT;
    TGenDouble BEZUGSTOFFMENGE_PZN;
    TGenDouble MOLARE_MASSE;
    TGenString KEY_TLG;
    TGenString ZAEHLER_TLUG;
    TGenString KEY_FG;
    TGenInteger ERMITTLUNG_ZG_PREIS;
    TGenDouble GUELTIG_AB{0.0, true, false};
    TGenInteger DELETED;
    void Clear();
};

struct TH3_FAM_GRUPPE {
    TGenString KEY_FG;
    TGenDouble FAKTOR_VERWURFSLIMIT;
    TGenDouble DATE_CHANGE{0.0, true, false};
    TGenInteger DELETED;
    void Clear();
};

struct TH3_TL_GRUPPE {
    TGenString KEY_TLG;
    TGenString ZAEHLER_TLUG;
    TGenDouble EINHEIT_ABGETEILT;
    TGenDouble MG_PREIS;
    TGenDouble DATE_CHANGE{0.0, true, false};
    TGenInteger DELETED;
    void Clear();
};

// The records of all nine kinds, as the writer receives them; only the one of the written kind is
// filled, the others stay as constructed.
struct TAbdataRecords {
    TLAE_APO LAE_APO;
    TADR_APO ADR_APO;
    TDAR_APO DAR_APO;
    TWAR_APO WAR_APO;
    TPAC_APO_MAIN PAC_APO_MAIN;
    TPAC_APO PAC_APO;
    TPGR2_APO PGR2_APO;
    TH3_PREIS H3_PREIS;
    TH3_FAM_GRUPPE H3_FAM_GRUPPE;
    TH3_TL_GRUPPE H3_TL_GRUPPE;
};

}  // namespace tolva::abdata
