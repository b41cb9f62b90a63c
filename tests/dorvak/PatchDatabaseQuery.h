#pragma once
// The first column of the first row of a query, read over a patch connection of its own;
// "<no row>" when there is none.
#include "dorvak/PatchDatabase.h"
#include "platform/db/Query.h"

#include <string>
#include <vector>

namespace tolva::dorvak::patch_test {

inline std::string scalarOf(const std::string& database, const std::string& sql)
{
    DbPatchConnection connection(database);
    db::Query query(&connection.GetDatabase(), &connection.GetTransaction());
    query.AutoStartTransaction = true;
    query.SetSQL(sql);
    query.ExecQuery();
    return query.Eof() ? "<no row>" : query.Fields(0).AsString();
}

// Runs the statements over a patch connection of its own and commits them.
inline void executeOn(const std::string& database, const std::vector<std::string>& statements)
{
    DbPatchConnection connection(database);
    for (const std::string& sql : statements)
        connection.Execute(sql);
    connection.Commit();
}

}  // namespace tolva::dorvak::patch_test
