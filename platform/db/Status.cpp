#include "platform/db/Status.h"

#include "platform/base/TextEncoding.h"

#include <vector>

namespace tolva::db::detail {

namespace {

// Statuses of ended calls, reused by the next calls of the same thread: a new one costs an
// allocation inside the client library, and every statement makes several.
struct StatusPool {
    static constexpr std::size_t kKept = 16;
    std::vector<Firebird::IStatus*> free;
    StatusPool() { free.reserve(kKept); }
    ~StatusPool();
};
thread_local bool tPoolGone = false;
thread_local StatusPool tPool;

StatusPool::~StatusPool()
{
    tPoolGone = true;
    for (Firebird::IStatus* s : free)
        s->dispose();
}

Firebird::IStatus* takeStatus()
{
    if (!tPoolGone && !tPool.free.empty()) {
        Firebird::IStatus* s = tPool.free.back();
        tPool.free.pop_back();
        return s;
    }
    return fbClient().master->getStatus();
}

}  // namespace

Status::Status() : status_(takeStatus()), wrapper_(status_) {}

Status::~Status()
{
    if (tPoolGone || tPool.free.size() >= StatusPool::kKept) {
        status_->dispose();
        return;
    }
    // Only a status that a call wrote to needs clearing (the wrapper notes every write).
    if (wrapper_.isDirty())
        status_->init();
    tPool.free.push_back(status_);
}

bool Status::failed() const
{
    return (const_cast<Firebird::CheckStatusWrapper&>(wrapper_).getState() &
            Firebird::IStatus::STATE_ERRORS) != 0;
}

DbError Status::error(const std::string& sql)
{
    const FbClient& fb = fbClient();
    std::vector<char> buffer(4096);
    fb.util->formatStatus(buffer.data(), static_cast<unsigned>(buffer.size()), &wrapper_);
    std::string message(buffer.data());
    // Messages can quote the connection's bytes (e.g. a rejected literal).
    if (!base::isValidUtf8(message))
        message = base::win1252ToUtf8(message);

    const ISC_STATUS* vector = wrapper_.getErrors();
    const int sqlCode = fb.sqlcode(vector);
    // Walk the status vector: isc_arg_gds entries carry the codes; other arguments are skipped.
    std::vector<std::int64_t> codes;
    for (const ISC_STATUS* p = vector; *p != isc_arg_end;) {
        const ISC_STATUS kind = *p++;
        if (kind == isc_arg_gds)
            codes.push_back(*p++);
        else if (kind == isc_arg_cstring)
            p += 2;
        else
            ++p;
    }
    wrapper_.init();
    return DbError(std::move(message), sqlCode, std::move(codes), sql);
}

void Status::check(const std::string& sql)
{
    if (failed())
        throw error(sql);
}

std::string readBlob(Firebird::IAttachment* attachment, Firebird::ITransaction* transaction, ISC_QUAD* id,
                     const std::string& sql)
{
    Status status;
    Firebird::IBlob* blob = attachment->openBlob(&status, transaction, id, 0, nullptr);
    status.check(sql);
    std::string bytes;
    std::vector<char> chunk(32768);
    for (;;) {
        unsigned got = 0;
        const int result = blob->getSegment(&status, static_cast<unsigned>(chunk.size()), chunk.data(), &got);
        if (status.failed()) {
            DbError error = status.error(sql);
            blob->release();
            throw error;
        }
        if (result == Firebird::IStatus::RESULT_NO_DATA)
            break;
        bytes.append(chunk.data(), got);
    }
    blob->close(&status);
    if (status.failed())
        blob->release();
    return bytes;
}

}  // namespace tolva::db::detail
