#pragma once
// Connecting with retries, and repeating a statement after the connection was lost, with the SQL
// error window shown once for a statement that finally fails. Qt-free.
#include <chrono>
#include <functional>
#include <string>

namespace tolva::db {
class Database;
class DbError;
class Query;
}  // namespace tolva::db

namespace tolva::tarvex {

using Sleeper = std::function<void(std::chrono::milliseconds)>;
// std::this_thread::sleep_for.
Sleeper realSleeper();

inline constexpr int kConnectAttempts = 10;
inline constexpr std::chrono::milliseconds kConnectPause{200};

// Closes the connection, then up to 10 attempts: connect when not connected, then check that the
// connection answers. True at the first attempt without an exception. Otherwise errorText is the
// exception's message, a connection that did not answer is dropped (the next attempt attaches
// anew) and, after attempts 1 to 9, `sleep` pauses 200 ms; false after the 10th. All attempts
// together wait at most the database's ServerWaitBound() for the server: none starts after it.
// A login the server refused is not tried again: false at once, errorText is the engine's message
// and, after an empty line, refusedLoginAdvice.
// A connection that its server watch gave up (the server stopped answering), also one already
// closed, is not attached again: false at once, errorText says the connection was lost.
bool ConnectDatabase(db::Database& database, std::string& errorText, const Sleeper& sleep);
// German advice for a login the server refused on `database` (the update's login: ISC_USER).
std::string refusedLoginAdvice(const db::Database& database);
// What a connection given up for a silent server reports.
std::string silentServerText(const db::Database& database);

// Shows the SQL error window for failing statements of one query (its OnExecuteError hook), and runs
// statements that are repeated after a lost connection. A repetition series shows the window once:
// lost-connection failures that will be repeated are not shown, the failure that reaches the caller
// is.
class SqlErrorGate {
public:
    // show(class name, message, SQL of the failing statement).
    using ShowWindow = std::function<void(const std::string&, const std::string&, const std::string&)>;
    explicit SqlErrorGate(ShowWindow show) : show_(std::move(show)) {}

    // The query's OnExecuteError.
    void operator()(db::Query& query, const db::DbError& error);

    // The number of reconnections before a lost connection is passed on (the 11th failure).
    static constexpr int kMaxReconnects = 10;

    // Runs `attempt`; when it fails with a lost connection (SQLCODE -902), calls `reconnect` and runs
    // it again, at most kMaxReconnects times; the next lost connection and any other error reach the
    // caller. `lost` (optional) hears each lost-connection failure with its running count.
    void RunWithReconnect(const std::function<void()>& attempt, const std::function<void()>& reconnect,
                          const std::function<void(const db::DbError&, int)>& lost = {});

    // For code that repeats lost connections itself (the table writer, the script runner) and
    // reports every failed attempt: a lost connection is shown only when it is the one passed on
    // (the 11th in a row); any other error at once. SeriesEnded() marks a statement that got
    // through, so the next lost connection starts a new count.
    void ReportRepeated(const db::DbError& error);
    void SeriesEnded() { lostInSeries_ = 0; }

    // Failures shown since construction.
    int ShownCount() const { return shown_; }

private:
    void show(const db::DbError& error, const std::string& sql);

    ShowWindow show_;
    bool repeatPending_ = false;
    int lostInSeries_ = 0;
    int shown_ = 0;
};

}  // namespace tolva::tarvex
