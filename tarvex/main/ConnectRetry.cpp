#include "tarvex/main/ConnectRetry.h"

#include "platform/db/Database.h"
#include "platform/db/DbError.h"
#include "platform/db/Query.h"
#include "tarvex/main/ExceptionName.h"

#include <exception>
#include <thread>

namespace tolva::tarvex {

Sleeper realSleeper()
{
    return [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
}

bool ConnectDatabase(db::Database& database, std::string& errorText, const Sleeper& sleep)
{
    database.SetConnected(false);
    for (int attempt = 1; attempt <= kConnectAttempts; ++attempt) {
        try {
            if (!database.Connected())
                database.Connect();
            database.Ping();
            return true;
        } catch (const std::exception& e) {
            errorText = e.what();
            // An attachment that does not answer is dead: the next attempt must attach anew
            // instead of pinging it again.
            database.Disconnect();
        }
        if (attempt < kConnectAttempts && sleep)
            sleep(kConnectPause);
    }
    return false;
}

void SqlErrorGate::operator()(db::Query& query, const db::DbError& error)
{
    if (repeatPending_ && error.isConnectionLost())
        return;
    show(error, error.sql().empty() ? query.SQL() : error.sql());
}

void SqlErrorGate::ReportRepeated(const db::DbError& error)
{
    if (error.isConnectionLost() && ++lostInSeries_ <= kMaxReconnects)
        return;
    lostInSeries_ = 0;
    show(error, error.sql());
}

void SqlErrorGate::show(const db::DbError& error, const std::string& sql)
{
    ++shown_;
    if (show_)
        show_(exceptionClassName(error), error.engineMessage(), sql);
}

void SqlErrorGate::RunWithReconnect(const std::function<void()>& attempt, const std::function<void()>& reconnect,
                                    const std::function<void(const db::DbError&, int)>& lost)
{
    struct Pending {
        bool& flag;
        bool saved;
        ~Pending() { flag = saved; }
    } restore{repeatPending_, repeatPending_};

    int lostCount = 0;
    for (;;) {
        repeatPending_ = lostCount < kMaxReconnects;
        try {
            attempt();
            return;
        } catch (const db::DbError& e) {
            if (!e.isConnectionLost())
                throw;
            ++lostCount;
            if (lost)
                lost(e, lostCount);
            if (lostCount > kMaxReconnects)
                throw;
        }
        repeatPending_ = restore.saved;
        reconnect();
    }
}

}  // namespace tolva::tarvex
