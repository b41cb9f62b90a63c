/*
 * Builds the layer's error objects. The engine-code constructor keeps the engine message, SQLCODE,
 * GDS codes and statement apart, while what() carries the message with the statement appended. The
 * wrapping constructor gives a new operator text but copies every detail of its cause. The record
 * errors carry fixed operator texts plus the statement that found no row.
 */
#include "platform/db/DbError.h"

namespace tolva::db {
namespace {

// Appends the statement on its own line after "SQL: " only when there is one, so connection and
// transaction errors show the bare message.
std::string fullText(const std::string& message, const std::string& sql)
{
    return sql.empty() ? message : message + "\nSQL: " + sql;
}

}  // namespace

// Without engine codes, sqlCode stays 0 and gdsCodes stays empty; EditableDataSet's
// rethrowForOperator relies on exactly that to pass such errors through unchanged.
DbError::DbError(const std::string& message) : std::runtime_error(message), engineMessage_(message) {}

DbError::DbError(const std::string& text, const DbError& cause)
    : std::runtime_error(text),
      engineMessage_(cause.engineMessage_),
      sqlCode_(cause.sqlCode_),
      gdsCodes_(cause.gdsCodes_),
      sql_(cause.sql_)
{
}

// Searches the whole status vector in order, not only the main (first) code.
bool DbError::hasGdsCode(std::int64_t code) const noexcept
{
    for (std::int64_t c : gdsCodes_)
        if (c == code)
            return true;
    return false;
}

std::string ConnectionLostText()
{
    return "Die Verbindung zur Datenbank ist abgebrochen (der Firebird-Server wurde beendet oder das Netz "
           "unterbrochen). Was nicht festgeschrieben war, wurde nicht übernommen. Prüfen Sie, ob Firebird "
           "läuft, und starten Sie erneut.";
}

RecordGoneError::RecordGoneError(std::string statement)
    : DbError("Der Datensatz existiert nicht mehr; ein anderer Benutzer hat ihn inzwischen gelöscht. "
              "Ihre Änderung wurde nicht gespeichert: Bearbeitung abbrechen und die Daten neu laden."),
      statement_(std::move(statement))
{
}

RecordGoneError::RecordGoneError(std::string statement, const std::string& text)
    : DbError(text), statement_(std::move(statement))
{
}

DbError::DbError(std::string engineMessage, int sqlCode, std::vector<std::int64_t> gdsCodes,
                 std::string sql)
    : std::runtime_error(fullText(engineMessage, sql)),
      engineMessage_(std::move(engineMessage)),
      sqlCode_(sqlCode),
      gdsCodes_(std::move(gdsCodes)),
      sql_(std::move(sql))
{
}

}  // namespace tolva::db
