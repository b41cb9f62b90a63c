#include "tarvex/main/ConnectRetry.h"

#include "platform/db/Database.h"
#include "platform/db/DbError.h"
#include "platform/db/Query.h"
#include "tarvex/main/ExceptionName.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <thread>

namespace tolva::tarvex {

Sleeper realSleeper()
{
    return [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
}

std::string silentServerText(const db::Database& database)
{
    return "Die Verbindung zur Datenbank ist abgebrochen: der Firebird-Server von \"" + database.DBName() +
           "\" hat " + std::to_string((database.ServerWaitBound().count() + 999) / 1000) +
           " Sekunden lang nicht geantwortet. Was nicht festgeschrieben war, wurde nicht übernommen. Prüfen Sie, "
           "ob der Server läuft, und starten Sie erneut.";
}

namespace {

// isc_login: the server refused the user name or the password.
constexpr std::int64_t kLoginRefused = 335544472;

bool loginRefused(const db::DbError& error)
{
    for (const std::int64_t code : error.gdsCodes())
        if (code == kLoginRefused)
            return true;
    return false;
}

std::string loginUser(const db::Database& database)
{
    for (const std::string& line : database.DBParams())
        if (line.rfind("user_name=", 0) == 0)
            return line.substr(10);
    return {};
}

}  // namespace

std::string refusedLoginAdvice(const db::Database& database)
{
    return "Die Datenbank hat die Anmeldung als Benutzer \"" + loginUser(database) +
           "\" abgelehnt: Benutzer oder Passwort sind falsch. Das Update meldet sich mit ISC_USER und ISC_PASSWORD "
           "an (ohne sie mit SYSDBA und dem vorgegebenen Passwort), nicht mit der Anmeldung aus Tolva.ini. Setzen Sie "
           "ISC_USER und ISC_PASSWORD auf eine Anmeldung, die die Datenbank kennt, und starten Sie erneut (siehe "
           "README, Abschnitt zur eigenen Datenbank).";
}

bool ConnectDatabase(db::Database& database, std::string& errorText, const Sleeper& sleep)
{
    // A server that froze under a running statement is not waited for again: each attempt would
    // wait the bound once more. The run ends with the lost connection. The silence is told once:
    // a later run (the operator's next start) tries the server again.
    if (database.ServerSilent()) {
        errorText = silentServerText(database);
        database.Disconnect();
        database.ForgetServerSilence();
        return false;
    }
    database.SetConnected(false);
    // All attempts together wait at most one bound for the server: a server that does not answer
    // must not be waited for ten times over.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + database.ServerWaitBound();
    const auto remaining = [&deadline] {
        return std::max(std::chrono::milliseconds(1),
                        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    };
    for (int attempt = 1; attempt <= kConnectAttempts; ++attempt) {
        try {
            if (!database.Connected())
                database.ConnectWithin(remaining());
            database.PingWithin(remaining());
            return true;
        } catch (const db::DbError& e) {
            errorText = e.what();
            database.Disconnect();
            // The same login is refused again, each time after the server's delay for failed logins.
            if (loginRefused(e)) {
                errorText += "\r\r" + refusedLoginAdvice(database);
                return false;
            }
        } catch (const std::exception& e) {
            errorText = e.what();
            // An attachment that does not answer is dead: the next attempt must attach anew
            // instead of pinging it again.
            database.Disconnect();
        }
        // The watch may have given the new connection up meanwhile.
        if (database.ServerSilent()) {
            errorText = silentServerText(database);
            database.ForgetServerSilence();
            return false;
        }
        if (attempt == kConnectAttempts || Clock::now() + kConnectPause >= deadline)
            break;
        if (sleep)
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
