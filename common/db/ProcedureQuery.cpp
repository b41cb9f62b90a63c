/*
 * Runs a selectable stored procedure through the inherited query: selectProcSql builds the
 * statement text, and ExecSelectProc sets it only when it differs, prepares if needed, binds each
 * value by position and executes.
 */
#include "common/db/ProcedureQuery.h"

namespace tolva::db {

std::string TpNewFIBQuery::selectProcSql(const std::string& procName, std::size_t paramCount)
{
    std::string sql = "SELECT * FROM " + procName;
    if (paramCount > 0) {
        // For "P" with 3 values this yields "SELECT * FROM P(?P0,?P1,?P2)"; zero values leave no
        // parentheses.
        sql += "(?P0";
        for (std::size_t i = 1; i < paramCount; ++i)
            sql += ",?P" + std::to_string(i);
        sql += ")";
    }
    return sql;
}

void TpNewFIBQuery::ExecSelectProc(const std::string& procName, const std::vector<ParamValue>& params)
{
    std::string sql = selectProcSql(procName, params.size());
    // Setting the text unprepares, so an unchanged text keeps the prepared statement.
    if (SQL() != sql)
        SetSQL(std::move(sql));
    if (!Prepared())
        Prepare();
    const int count = ParamCount();
    for (int i = 0; i < count; ++i)
        Params(i).SetValue(params.at(static_cast<std::size_t>(i)));
    ExecQuery();
}

}  // namespace tolva::db
