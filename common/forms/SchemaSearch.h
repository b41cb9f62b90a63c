#pragma once
// The schema-search library "Halvorne.dll" beside the installation root, with its two entry points
// FindSchema and FindSchemaForUser. Nothing in these programs calls them, and loading a library runs
// its initialisation code, so start-up only notes where the library would be; it is loaded on the
// first request for its entry points. A missing or unloadable library is silent.
#include <filesystem>
#include <stdexcept>

namespace tolva::forms {

class EDLLLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TDLL_Function_Holder {};

struct SchemaSearchEntryPoints {
    void* FindSchema = nullptr;
    void* FindSchemaForUser = nullptr;
};

// Start-up: remembers <installation root>/Halvorne.dll. Loads nothing; returns false (not loaded).
bool LoadSchemaSearchDll();
// The library file start-up chose (empty before start-up).
std::filesystem::path SchemaSearchDllPath();
// Loads the library on first use; true when it is loaded and both entry points were looked up.
bool BindSchemaSearchDll();
bool SchemaSearchDllLoaded();
const SchemaSearchEntryPoints& SchemaSearchFunctions();
// Frees the library when it was loaded (program end).
void FreeSchemaSearchDll();

}  // namespace tolva::forms
