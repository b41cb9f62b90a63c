#pragma once
// The shared query component: the database layer's query plus ExecSelectProc, which runs a
// selectable stored procedure with positional parameters. Everything else is the layer's own query.
#include "platform/db/Query.h"

#include <string>
#include <vector>

namespace tolva::db {

class TpNewFIBQuery : public Query {
public:
    using Query::Query;

    // Runs "SELECT * FROM <procName>(?P0,?P1,...)" with one parameter per value, bound by position.
    // The statement text and its preparation are kept while the name and the number of values stay
    // the same. procName is program text, never outside input: it goes into the SQL unchanged.
    // The caller reads the row and closes the query. Errors (unknown procedure, wrong number of
    // values, a value the parameter cannot take) reach the caller; the new SQL text stays.
    void ExecSelectProc(const std::string& procName, const std::vector<ParamValue>& params);

    // The statement ExecSelectProc runs for this name and number of values.
    static std::string selectProcSql(const std::string& procName, std::size_t paramCount);
};

}  // namespace tolva::db
