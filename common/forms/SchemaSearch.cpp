/*
 * Keeps one process-wide Binding that records the library path at start-up and loads the library
 * lazily. BindSchemaSearchDll retries the load on each call until it succeeds, and
 * FreeSchemaSearchDll returns the binding to its unloaded state.
 */
#include "common/forms/SchemaSearch.h"

#include <dlfcn.h>

#include "common/config/TolvaIniFile.h"

namespace tolva::forms {

namespace {

struct Binding {
    std::filesystem::path path;
    void* handle = nullptr;
    SchemaSearchEntryPoints functions;
    bool loaded = false;
};

Binding& binding() {
    static Binding b;
    return b;
}

bool load(Binding& b) {
    try {
        // RTLD_NOW makes dlopen fail here if any of the library's symbols cannot be resolved, and
        // RTLD_LOCAL keeps its symbols out of other libraries' lookups. An empty path, before
        // start-up has run, counts as not found.
        b.handle = b.path.empty() ? nullptr : ::dlopen(b.path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!b.handle) throw EDLLLoadError("Halvorne.dll not found");
        b.functions.FindSchema = ::dlsym(b.handle, "FindSchema");
        b.functions.FindSchemaForUser = ::dlsym(b.handle, "FindSchemaForUser");
        return true;
    } catch (const EDLLLoadError&) {
        return false;
    }
}

}  // namespace

bool LoadSchemaSearchDll() {
    Binding& b = binding();
    b.path = config::TTolvaIniFile::GetInstallationRoot() / "Halvorne.dll";
    // Nothing sets loaded here, so this reports false unless a bind has already succeeded.
    return b.loaded;
}

std::filesystem::path SchemaSearchDllPath() { return binding().path; }

bool BindSchemaSearchDll() {
    Binding& b = binding();
    if (!b.loaded) b.loaded = load(b);
    return b.loaded;
}

bool SchemaSearchDllLoaded() { return binding().loaded; }

const SchemaSearchEntryPoints& SchemaSearchFunctions() { return binding().functions; }

void FreeSchemaSearchDll() {
    Binding& b = binding();
    if (b.handle) ::dlclose(b.handle);
    b.handle = nullptr;
    b.functions = {};
    b.loaded = false;
}

}  // namespace tolva::forms
