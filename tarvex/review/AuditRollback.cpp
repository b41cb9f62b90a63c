#include "tarvex/review/AuditRollback.h"

#include "platform/db/Database.h"

namespace tolva::tarvex {

std::string NoUniqueIndexMessage(const std::string& table)
{
    return std::string("Kann Audit-Informationen umzukehren. Bitte kontaktieren Vcq Unterstützung mit den folgenden "
                       "Fehlermeldungen Details.") +
           '\r' + "Table " + table + " has no unique index. ";
}

std::vector<std::string> ChangedTables(db::Database&, const db::Date&) { return {}; }

RollbackResult RollBackAuditChanges(db::Database&, const std::vector<std::string>&, const db::Date&,
                                    RollbackProgress*)
{
    return {};
}

}  // namespace tolva::tarvex
