#pragma once
// Database files for tests, made with isql-fb and the embedded engine. Each test uses its own file.
#include <filesystem>
#include <string>
#include <vector>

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

// Runs isql-fb on a script connected to `connectTo` (a database name; none when empty), with extra
// environment entries ("NAME=value") for the child. The script's files are made beside `scratch`.
// Throws std::runtime_error with isql-fb's output when it fails.
void runIsqlScript(const std::filesystem::path& scratch, const std::string& script, const std::string& connectTo,
                   const std::vector<std::string>& environment);

// The environment for a child tool: this process's, with ISC_USER=SYSDBA and the extra entries
// ("NAME=value"), each replacing the variable of that name.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra);

// The text as an SQL string literal: in single quotes, each quote doubled.
std::string sqlQuoted(const std::string& text);

// The isql-fb program: $TOLVA_ISQL when set, otherwise /usr/bin/isql-fb.
std::string isqlProgram();

}  // namespace tolva::test
