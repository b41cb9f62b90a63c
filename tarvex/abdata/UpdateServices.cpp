/*
 * Connects the main database again after a lost connection, or shows the failure and raises it.
 */
#include "tarvex/abdata/UpdateServices.h"

#include "platform/db/DbError.h"

namespace tolva::abdata {

void ReconnectMainDatabase(UpdateServices& services, const std::string& sql)
{
    std::string errorText;
    if (services.ConnectDatabase(services.MainDatabase(), errorText)) return;
    // Built once so the window shows the same error that is then thrown.
    const db::DbError failure(errorText, 0, {}, sql);
    services.QueryExecuteError(failure);
    throw failure;
}

}  // namespace tolva::abdata
