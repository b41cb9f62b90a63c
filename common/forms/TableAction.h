#pragma once
// One-row look-ups through selectable procedures, each in a marker transaction of its own, and the
// statement-log hook they put on their query.
#include <string>
#include <vector>

#include "common/constants/FieldNames.h"

namespace tolva::db {
class Database;
class Query;
}  // namespace tolva::db

namespace tolva::forms {

// The look-ups' BeforeExecute handler: hands the statement to the SQL log (DEBUG with LOG).
class TLogObject {
public:
    void LogSQL(db::Query& sender);
};
TLogObject& LogObject();

// The first column of procedure SQLText for xValue as text; empty when there is no row or the
// column is NULL. With a field list, those columns are selected instead of all. xValue is bound as a
// parameter; the procedure name and the field list must be plain identifiers (std::invalid_argument
// otherwise, before the database is touched). Database errors roll the look-up back and reach the
// caller.
void Get1Value(db::Database& DB, int xValue, const std::string& SQLText, const std::string& FieldList,
               std::string& Value);
// The first column as the station's text and the second as its kind (1 when NULL).
void Get2Value(db::Database& DB, int xValue, const std::string& SQLText, constants::TGetStation& Station);
// The station of xValue: its name in station mode, the station and kind for station doctors, else
// the general practitioner's NAME.
void GetStation(db::Database& DB, int xValue, bool StationMode, bool StationDoctorMode,
                constants::TGetStation& Station);

// The global move array; FinalizeMoveArray empties it.
std::vector<void*>& MoveArray();
void FinalizeMoveArray();

// True for an undelimited SQL identifier (letter, then letters, digits, "_" or "$"; at most 63).
bool isPlainIdentifier(const std::string& name);

// Look-up constants of the product (read by nothing here).
extern const std::vector<std::string> kIndexColumns;
extern const std::vector<std::string> kStatementVerbs;
extern const std::vector<std::string> kActiveIngredientConditions;
extern const std::vector<std::string> kBrandCarrierConditions;

}  // namespace tolva::forms
