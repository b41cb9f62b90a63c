#include "platform/db/FbClient.h"

#include "platform/db/DbError.h"

#include <dlfcn.h>

#include <atomic>
#include <map>
#include <mutex>

namespace tolva::db {
namespace {

std::mutex gMutex;
std::string gLibraryName = "libfbclient.so.2";
// One entry per library name that was loaded; switching the name back and forth reuses them.
std::map<std::string, detail::FbClient> gClients;
// The entry of the current name, so that the calls made for every statement take no lock.
std::atomic<const detail::FbClient*> gCurrent{nullptr};

}  // namespace

void setClientLibraryName(std::string name)
{
    std::lock_guard lock(gMutex);
    gLibraryName = std::move(name);
    gCurrent.store(nullptr, std::memory_order_release);
}

std::string clientLibraryName()
{
    std::lock_guard lock(gMutex);
    return gLibraryName;
}

namespace detail {

const FbClient& fbClient()
{
    if (const FbClient* current = gCurrent.load(std::memory_order_acquire))
        return *current;
    std::lock_guard lock(gMutex);
    if (const auto found = gClients.find(gLibraryName); found != gClients.end()) {
        gCurrent.store(&found->second, std::memory_order_release);
        return found->second;
    }

    // The handle stays open for the life of the process: the engine keeps threads running inside it.
    void* handle = dlopen(gLibraryName.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle) {
        const char* why = dlerror();
        throw DbError("The Firebird client library \"" + gLibraryName + "\" cannot be loaded: " +
                      (why ? why : "unknown reason"));
    }
    using GetMaster = Firebird::IMaster* (*)();
    auto getMaster = reinterpret_cast<GetMaster>(dlsym(handle, "fb_get_master_interface"));
    auto sqlcode = reinterpret_cast<ISC_LONG (*)(const ISC_STATUS*)>(dlsym(handle, "isc_sqlcode"));
    if (!getMaster || !sqlcode) {
        dlclose(handle);
        throw DbError("The library \"" + gLibraryName +
                      "\" is not a Firebird 3 client library (fb_get_master_interface is missing)");
    }
    FbClient client;
    client.master = getMaster();
    client.util = client.master->getUtilInterface();
    client.provider = client.master->getDispatcher();
    client.sqlcode = sqlcode;
    const FbClient& loaded = gClients.emplace(gLibraryName, client).first->second;
    gCurrent.store(&loaded, std::memory_order_release);
    return loaded;
}

}  // namespace detail
}  // namespace tolva::db
