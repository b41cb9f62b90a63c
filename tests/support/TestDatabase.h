#pragma once
// Database files for tests, made with isql-fb and the embedded engine. Each test uses its own file.
#include <filesystem>
#include <string>

namespace tolva::test {

// The folder of the reference schema: $TOLVA_SCHEMA_DIR when set, otherwise resources/schema of
// the source tree this library was built from.
std::filesystem::path schemaDir();

// Creates an empty database (owner SYSDBA, default character set WIN1252, dialect 3).
// Throws std::runtime_error with isql-fb's output when that fails.
void createEmptyDatabase(const std::filesystem::path& path);

// Creates a database and runs the reference schema (tolva.sql in schemaDir()) into it.
void createDatabaseFromSchema(const std::filesystem::path& path);

// Runs an isql script against an existing database (statements end with ";").
void runIsql(const std::filesystem::path& database, const std::string& script);

// The isql-fb program: $TOLVA_ISQL when set, otherwise /usr/bin/isql-fb.
std::string isqlProgram();

}  // namespace tolva::test
