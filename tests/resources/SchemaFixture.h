#pragma once
// A fresh database made from the reference schema for each test, with small helpers that run the
// statements the programs send (named parameters bound, never pasted into the text).
#include "platform/db/Database.h"
#include "platform/db/DbError.h"
#include "platform/db/Query.h"
#include "platform/db/SqlParams.h"
#include "platform/db/Transaction.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDatabase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolva::schema::testing {

using db::ParamValue;
// Parameters by name; a parameter of the statement that is not listed is bound as NULL.
using Params = std::vector<std::pair<std::string, ParamValue>>;
using Cell = std::optional<std::string>;
using Row = std::vector<Cell>;

class SchemaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string path = dir_.file("tolva.fdb").string();
        test::createDatabaseFromSchema(path);
        database_.SetDBName(path);
        database_.SetDBParams({"user_name=SYSDBA", "lc_ctype=WIN1252"});
        database_.SetDefaultTransaction(&transaction_);
        database_.Connect();
        transaction_.StartTransaction();
    }

    void TearDown() override
    {
        if (transaction_.Active())
            transaction_.Rollback();
        database_.Disconnect();
    }

    // Executes one statement; rows of a select are returned with NULL as an empty optional and
    // every other value as the layer's text form.
    std::vector<Row> run(const std::string& sql, const Params& params = {}, bool paramCheck = true)
    {
        db::Query query(&database_, &transaction_);
        query.AutoStartTransaction = true;
        query.SetParamCheck(paramCheck);
        query.SetSQL(sql);
        if (paramCheck) {
            const int count = query.ParamCount();
            for (int i = 0; i < count; ++i) {
                db::Param param = query.Params(i);
                const auto found = std::find_if(params.begin(), params.end(), [&](const auto& p) {
                    return db::sameName(p.first, param.Name());
                });
                if (found == params.end())
                    param.SetNull();
                else
                    param.SetValue(found->second);
            }
        }
        query.ExecQuery();
        columns_.clear();
        if (query.Open())
            for (const db::Column& c : query.Columns())
                columns_.push_back(c.name);
        std::vector<Row> rows;
        while (query.Open() && !query.Eof()) {
            Row row;
            for (int i = 0; i < query.FieldCount(); ++i) {
                const db::Field field = query.Fields(i);
                row.push_back(field.IsNull() ? Cell{} : Cell{field.AsString()});
            }
            rows.push_back(std::move(row));
            query.Next();
        }
        query.Close();
        return rows;
    }

    // The first column of every row.
    std::vector<Cell> column(const std::string& sql, const Params& params = {})
    {
        std::vector<Cell> cells;
        for (const Row& row : run(sql, params))
            cells.push_back(row.at(0));
        return cells;
    }

    // The first column of the first row; an empty optional for no row or NULL.
    Cell scalar(const std::string& sql, const Params& params = {})
    {
        const auto rows = run(sql, params);
        return rows.empty() ? Cell{} : rows.front().at(0);
    }

    long long count(const std::string& sql, const Params& params = {})
    {
        return std::stoll(scalar(sql, params).value_or("-1"));
    }

    void commit()
    {
        transaction_.Commit();
        transaction_.StartTransaction();
    }

    std::vector<std::string> columns_;  // column names of the last select run
    test::TempDir dir_{"tolva-schema"};
    db::Database database_;
    db::Transaction transaction_{&database_};
};

// The writer's "take over at once" form of an insert: the statement goes to the H_ table with
// NOT_VISIBLE 0 (first occurrences, letter case ignored).
inline std::string takeOver(std::string sql)
{
    auto replaceFirst = [&sql](const std::string& what, const std::string& with) {
        auto lower = [](std::string s) {
            std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
            return s;
        };
        const auto at = lower(sql).find(lower(what));
        if (at != std::string::npos)
            sql.replace(at, what.size(), with);
    };
    replaceFirst("INTO ABDATA", "INTO H_ABDATA");
    replaceFirst(") VALUES", ",NOT_VISIBLE) VALUES");
    replaceFirst(") MATCHING", ", 0) MATCHING");
    return sql;
}

}  // namespace tolva::schema::testing
