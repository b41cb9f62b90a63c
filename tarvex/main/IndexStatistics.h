#pragma once
// The index statistics refresh after an update run and at the end of a first full import: the
// selectivity of the indices of the main H_ABDATA tables is recomputed ("SET STATISTICS INDEX").
// Qt-free; the window shows progress through IndexStatisticsView.
#include <string>
#include <string_view>

namespace tolva::abdata {
class UpdateServices;
}

namespace tolva::tarvex {

// The tables whose indices are refreshed, as the catalogue query names them (H_ABDATA_PAC_APO is
// listed twice; the other H_ABDATA tables are not listed).
inline constexpr std::string_view kIndexNamesSql =
    "SELECT RDB$INDEX_NAME from RDB$INDICES where RDB$RELATION_NAME in ('H_ABDATA_ADR_APO', "
    "'H_ABDATA_DAR_APO', 'H_ABDATA_LAE_APO', 'H_ABDATA_PAC_APO', 'H_ABDATA_PAC_APO_MAIN', 'H_ABDATA_PAC_APO')";

// Resource string 63991.
inline constexpr std::string_view kRefreshingIndicesCaption = "Aktualisiere Indices";

// A name for SQL as a delimited identifier: the catalogue's CHAR padding trimmed, embedded double
// quotes doubled, the whole in double quotes ("RDB$PRIMARY1" -> "\"RDB$PRIMARY1\"").
std::string QuoteIdentifier(std::string_view name);

class IndexStatisticsView {
public:
    virtual ~IndexStatisticsView() = default;
    // lbDetail, lbCount, lbDetailTotal and lbTotal hidden; lbDetail := "Aktualisiere Indices".
    virtual void IndexStatisticsStarted() = 0;
    // pbar.UserValue + 1, then UpdateProgressColor (which lets pending messages run).
    virtual void StepProgress() = 0;
};

// Runs on the services' main database and transaction. For each index of the listed tables
// "SET STATISTICS INDEX <name>" (the name quoted), then commits (services.CommitAndClose()). A lost
// connection (SQLCODE -902) reconnects and repeats everything, at most 10 times; the 11th is raised.
// Any other error rolls the main transaction back and is raised. Each failed statement goes to
// services.QueryExecuteError first, which shows the SQL error window once per series of lost
// connections (and at once for any other error).
void UpdateIndexStatistics(abdata::UpdateServices& services, IndexStatisticsView& view);

}  // namespace tolva::tarvex
