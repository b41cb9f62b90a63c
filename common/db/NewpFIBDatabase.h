#pragma once
// The shared library's database connection component: a Firebird connection with the optional
// link to the application server (ServerLink.h). Without a TCP client, or with SocketActive left
// False, it is a plain connection; that is how both programs use it.
//
// Opening the connection computes the database key when a TCP client is assigned (empty
// otherwise); a key that cannot be computed (host look-up, local address) fails the open and
// leaves the connection closed. Closing the connection, and destroying the component, close the
// link first.
#include "common/db/DatabaseName.h"
#include "common/db/ServerLink.h"
#include "platform/db/Database.h"

#include <optional>

namespace tolva::db {

class TNewpFIBDatabase : public Database, public TServerLink {
public:
    TNewpFIBDatabase();
    ~TNewpFIBDatabase() override;

    // Host look-up and local address used for the key; the host's own by default.
    void SetKeyResolver(TKeyResolver resolver) { resolver_ = std::move(resolver); }

protected:
    void AfterConnect() override;
    void BeforeDisconnect() noexcept override;
    std::optional<std::int64_t> LinkAttachmentID() override;

private:
    TKeyResolver resolver_;
};

}  // namespace tolva::db
