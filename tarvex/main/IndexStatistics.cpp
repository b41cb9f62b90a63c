#include "tarvex/main/IndexStatistics.h"

#include <vector>

#include "platform/db/Database.h"
#include "platform/db/DbError.h"
#include "platform/db/Query.h"
#include "platform/db/Transaction.h"
#include "tarvex/abdata/UpdateServices.h"
#include "tarvex/main/ConnectRetry.h"

namespace tolva::tarvex {

std::string QuoteIdentifier(std::string_view name)
{
    const auto first = name.find_first_not_of(' ');
    const auto last = name.find_last_not_of(' ');
    return db::QuoteIdentifier(first == std::string_view::npos ? std::string_view() : name.substr(first, last - first + 1));
}

void UpdateIndexStatistics(abdata::UpdateServices& services, IndexStatisticsView& view)
{
    view.IndexStatisticsStarted();
    view.StepProgress();
    int lost = 0;
    for (;;) {
        db::Database& database = services.MainDatabase();
        db::Transaction& transaction = services.MainTransaction();
        db::Query names(&database, &transaction);
        // The second query on the same transaction, parameter check on.
        db::Query statistics(&database, &transaction);
        try {
            if (!transaction.Active())
                transaction.StartTransaction();
            names.SetSQL(std::string(kIndexNamesSql));
            names.ExecQuery();
            std::vector<std::string> indices;
            for (; !names.Eof(); names.Next())
                indices.push_back(names.Fields(0).AsString());
            names.Close();
            for (const std::string& index : indices) {
                statistics.SetSQL("SET STATISTICS INDEX " + QuoteIdentifier(index));
                statistics.ExecQuery();
                statistics.Close();
            }
            services.CommitAndClose();
            return;
        } catch (const db::DbError& e) {
            names.Close();
            statistics.Close();
            services.QueryExecuteError(e);
            if (e.isConnectionLost() && ++lost <= SqlErrorGate::kMaxReconnects) {
                try {
                    abdata::ReconnectMainDatabase(services, e.sql());
                } catch (const db::DbError& failure) {
                    // No connection to come back to (a server that stopped answering): the run
                    // ends with the lost connection, not as a step that was merely skipped.
                    throw db::DbError(failure.engineMessage(), db::DbError::kConnectionLost, failure.gdsCodes(),
                                      failure.sql());
                }
                continue;
            }
            // Rolling back a lost attachment fails too; the original error is the one to report.
            try {
                if (transaction.Active())
                    transaction.Rollback();
            } catch (const std::exception&) {
            }
            throw;
        }
    }
}

}  // namespace tolva::tarvex
