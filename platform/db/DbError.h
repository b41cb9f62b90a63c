#pragma once
// Errors of the database layer. DbError: the engine (or the client library) refused something;
// DbUsageError: the program used the layer wrongly (unknown field, parameter never set, ...).
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolva::db {

class DbError : public std::runtime_error {
public:
    // An error without engine codes (e.g. the client library cannot be loaded).
    explicit DbError(const std::string& message);
    DbError(std::string engineMessage, int sqlCode, std::vector<std::int64_t> gdsCodes,
            std::string sql);
    // The same failure told in the operator's words: what() is text; the codes, the engine's
    // message and the statement stay for the details and the log.
    DbError(const std::string& text, const DbError& cause);

    int sqlCode() const noexcept { return sqlCode_; }
    // The GDS codes of the status vector in order; the first one is the main error.
    const std::vector<std::int64_t>& gdsCodes() const noexcept { return gdsCodes_; }
    std::int64_t gdsCode() const noexcept { return gdsCodes_.empty() ? 0 : gdsCodes_.front(); }
    // The engine's formatted message (UTF-8), without the SQL text.
    const std::string& engineMessage() const noexcept { return engineMessage_; }
    // The statement that failed; empty for connection and transaction errors.
    const std::string& sql() const noexcept { return sql_; }
    // SQLCODE -902: the connection is gone (shut down, deleted, network lost). The engine uses the
    // same code when a database cannot be opened at all.
    bool isConnectionLost() const noexcept { return sqlCode_ == kConnectionLost; }
    bool hasGdsCode(std::int64_t code) const noexcept;

    static constexpr int kConnectionLost = -902;

private:
    std::string engineMessage_;
    int sqlCode_ = 0;
    std::vector<std::int64_t> gdsCodes_;
    std::string sql_;
};

// An update found no row to change: another user has deleted the record (or changed its key)
// since it was read. The text is for the operator; statement() tells which statement found none.
class RecordGoneError : public DbError {
public:
    explicit RecordGoneError(std::string statement);
    const std::string& statement() const noexcept { return statement_; }

protected:
    RecordGoneError(std::string statement, const std::string& text);

private:
    std::string statement_;
};

// What an operator reads when the connection to the database is gone: what happened, what it means
// for work not yet committed, what to do.
std::string ConnectionLostText();

class DbUsageError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

}  // namespace tolva::db
