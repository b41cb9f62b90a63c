#include "tests/support/TestDatabase.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace tolva::test {

std::string sqlQuoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out + "'";
}

// The embedded engine logs in as the OS user, and SYSDBA is to own what the tests create.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra)
{
    std::vector<std::string> own{"ISC_USER=SYSDBA"};
    own.insert(own.end(), extra.begin(), extra.end());
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        bool replaced = false;
        for (const std::string& mine : own)
            replaced = replaced || text.substr(0, text.find('=') + 1) == mine.substr(0, mine.find('=') + 1);
        if (!replaced)
            entries.emplace_back(text);
    }
    entries.insert(entries.end(), own.begin(), own.end());
    return entries;
}

// Runs isql-fb on a script file (beside the database) and returns its exit code and output.
void runIsqlScript(const std::filesystem::path& database, const std::string& script, const std::string& connectTo,
                   const std::vector<std::string>& environment)
{
    const std::filesystem::path scriptFile = database.string() + ".isql";
    const std::filesystem::path outputFile = database.string() + ".isql.out";
    {
        std::ofstream out(scriptFile, std::ios::binary);
        out << "SET BAIL ON;\n" << script << "\n";
        if (!out)
            throw std::runtime_error("Cannot write " + scriptFile.string());
    }
    const std::string program = isqlProgram();
    std::vector<std::string> args{program, "-q", "-b", "-i", scriptFile.string(), "-o", outputFile.string(),
                                  "-m"};
    if (!connectTo.empty())
        args.insert(args.begin() + 1, connectTo);
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Built before the fork: between fork and exec a threaded process may only make
    // async-signal-safe calls, and setenv takes a lock another thread may have held.
    std::vector<std::string> childEnv = childEnvironment(environment);
    std::vector<char*> envp;
    for (std::string& entry : childEnv)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("Cannot start " + program);
    if (pid == 0) {
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    std::ifstream in(outputFile, std::ios::binary);
    std::stringstream output;
    output << in.rdbuf();
    std::filesystem::remove(scriptFile);
    std::filesystem::remove(outputFile);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("isql-fb failed on " + database.string() + " (exit " +
                                 std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                                 "): " + output.str());
}

std::string isqlProgram()
{
    const char* env = std::getenv("TOLVA_ISQL");
    return env && *env ? env : "/usr/bin/isql-fb";
}

std::filesystem::path schemaDir()
{
    const char* env = std::getenv("TOLVA_SCHEMA_DIR");
    if (env && *env)
        return env;
    return TOLVA_BUILTIN_SCHEMA_DIR;
}

void createEmptyDatabase(const std::filesystem::path& path)
{
    runIsqlScript(path,
              "CREATE DATABASE " + sqlQuoted(path.string()) +
                  " USER 'SYSDBA' PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1252;\n",
              {}, {});
}

void createDatabaseFromSchema(const std::filesystem::path& path)
{
    const std::filesystem::path schema = schemaDir() / "tolva.sql";
    if (!std::filesystem::exists(schema))
        throw std::runtime_error("The reference schema " + schema.string() + " does not exist");

    // Building the schema costs isql a second or more under load, and every database test needs a
    // fresh copy: build it once per schema text into a shared template and copy the file. A database
    // file that nobody is attached to may be copied; each copy is a database of its own.
    std::ifstream in(schema, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::filesystem::path cache = std::filesystem::temp_directory_path() /
        ("tolva-schema-" + std::to_string(::getuid()) + "-" +
         std::to_string(std::hash<std::string>{}(text.str())));
    const std::filesystem::path templ = cache / "template.fdb";
    if (!std::filesystem::exists(templ)) {
        std::filesystem::create_directories(cache);
        // Built under a name of its own, then renamed, so no test copies a half-built template.
        const std::filesystem::path building = cache / ("building-" + std::to_string(::getpid()) + ".fdb");
        std::filesystem::remove(building);
        runIsqlScript(building,
                  "CREATE DATABASE " + sqlQuoted(building.string()) +
                      " USER 'SYSDBA' PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1252;\n"
                      "INPUT " + sqlQuoted(schema.string()) + ";\nCOMMIT;\n",
                  {}, {});
        std::filesystem::rename(building, templ);
    }
    std::filesystem::copy_file(templ, path, std::filesystem::copy_options::none);
}

void runIsql(const std::filesystem::path& database, const std::string& script)
{
    runIsqlScript(database, script, database.string(), {});
}

}  // namespace tolva::test
