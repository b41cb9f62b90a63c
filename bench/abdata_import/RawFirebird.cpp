/*
 * Loads the Firebird client library once and serves the whole benchmark baseline through its OO
 * API. Each package's values travel as a tagged byte string: RawPackageBuilder encodes them and
 * writePackages decodes them into the input message of a Prepared insert. rawImport prepares three
 * statements in a transaction of its own, commits it, then times only the record loop, which uses
 * one transaction per package. setForcedWrites and rawDump attach separately; rawDump reads every
 * column back as the engine's text, which the comparison of two databases depends on. All
 * functions share the interfaces of the one static Client.
 */
#include "bench/abdata_import/RawFirebird.h"

#include <dlfcn.h>
#include <sys/resource.h>
#include <firebird/Interface.h>
#include <ibase.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace tolva::bench {
namespace {

using namespace Firebird;

// The client library, loaded by the same setting the programs use, but on its own.
struct Client {
    IMaster* master = nullptr;
    IProvider* provider = nullptr;
    IUtil* util = nullptr;
};

const Client& client()
{
    // Built on the first call only. If the lambda throws, the static stays uninitialised and the
    // next call tries again. The library handle is kept open, so the interfaces stay usable for
    // the rest of the process.
    static const Client c = [] {
        const char* name = std::getenv("TOLVA_FBCLIENT");
        // An empty TOLVA_FBCLIENT counts as unset and falls back to the default soname.
        void* lib = dlopen(name && *name ? name : "libfbclient.so.2", RTLD_NOW | RTLD_GLOBAL);
        if (!lib) throw std::runtime_error(std::string("cannot load the Firebird client: ") + dlerror());
        auto get = reinterpret_cast<IMaster* (*)()>(dlsym(lib, "fb_get_master_interface"));
        if (!get) throw std::runtime_error("fb_get_master_interface is missing");
        Client r;
        r.master = get();
        r.provider = r.master->getDispatcher();
        r.util = r.master->getUtilInterface();
        return r;
    }();
    return c;
}

std::runtime_error engineError(const FbException& e)
{
    char text[1024];
    // The engine's message is formatted into a fixed 1024-byte buffer.
    client().util->formatStatus(text, sizeof text, e.getStatus());
    return std::runtime_error(text);
}

// A status for one scope; disposed at its end.
struct Status {
    // Each Status takes a fresh IStatus from the master and disposes of it in its destructor.
    IStatus* raw = client().master->getStatus();
    ThrowStatusWrapper wrapper{raw};
    ~Status() { raw->dispose(); }
    // Taking the address yields the throwing wrapper, so every `&st` argument turns an engine
    // error into an FbException instead of a status to check.
    ThrowStatusWrapper* operator&() { return &wrapper; }
};

// A forcedWrites of -1 leaves the database's setting untouched. A value of 0 or 1 is passed as
// isc_dpb_force_write, which the engine stores in the database, so it outlives this attachment.
IAttachment* attach(const std::filesystem::path& database, int forcedWrites = -1)
{
    Status st;
    IXpbBuilder* dpb = client().util->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0);
    dpb->insertString(&st, isc_dpb_user_name, "SYSDBA");
    dpb->insertString(&st, isc_dpb_lc_ctype, "WIN1252");
    dpb->insertInt(&st, isc_dpb_sql_dialect, 3);
    if (forcedWrites >= 0) dpb->insertInt(&st, isc_dpb_force_write, forcedWrites);
    IAttachment* a = client().provider->attachDatabase(&st, database.c_str(), dpb->getBufferLength(&st),
                                                       dpb->getBuffer(&st));
    dpb->dispose();
    return a;
}

// A read-write snapshot (concurrency) transaction that waits on lock conflicts; it is used for
// every transaction in this file.
const unsigned char kTpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_wait, isc_tpb_concurrency};

// A statement prepared once with its input message laid out from the described metadata.
struct Prepared {
    IStatement* statement = nullptr;
    IMessageMetadata* in = nullptr;
    IMessageMetadata* out = nullptr;
    std::vector<unsigned char> input, output;
    struct Slot {
        unsigned type, length, offset, nullOffset;
    };
    std::vector<Slot> slots;

    Prepared(IAttachment* a, ITransaction* t, const char* sql)
    {
        Status st;
        statement = a->prepare(&st, t, 0, sql, 3, IStatement::PREPARE_PREFETCH_METADATA);
        in = statement->getInputMetadata(&st);
        out = statement->getOutputMetadata(&st);
        // Zero-filled buffers, so every null flag starts at 0 (not null) until a setter writes it.
        input.assign(in->getMessageLength(&st), 0);
        output.assign(out->getMessageLength(&st), 0);
        for (unsigned i = 0, n = in->getCount(&st); i < n; ++i)
            slots.push_back({in->getType(&st, i) & ~1u, in->getLength(&st, i), in->getOffset(&st, i),
                             in->getNullOffset(&st, i)});
    }
    ~Prepared()
    {
        Status st;
        in->release();
        out->release();
        statement->free(&st);
    }

    void setNull(std::size_t i, bool isNull)
    {
        // The message's null indicator is a short: -1 means null, 0 means a value is present.
        const short flag = isNull ? -1 : 0;
        std::memcpy(&input[slots[i].nullOffset], &flag, sizeof flag);
    }
    void setText(std::size_t i, const char* bytes, std::uint16_t length)
    {
        const Slot& s = slots[i];
        // A VARCHAR slot holds a 2-byte length followed by the bytes. A length above the declared
        // byte length, or a slot of another type, throws before anything is written.
        if (s.type != SQL_VARYING || length > s.length) throw std::runtime_error("text parameter mismatch");
        setNull(i, false);
        std::memcpy(&input[s.offset], &length, 2);
        std::memcpy(&input[s.offset + 2], bytes, length);
    }
    void set4(std::size_t i, unsigned type, const char* fourBytes)
    {
        // Used for both SQL_LONG and SQL_TYPE_DATE, which are 4 bytes each; the bytes are copied
        // as they are, in native order.
        if (slots[i].type != type) throw std::runtime_error("parameter type mismatch");
        setNull(i, false);
        std::memcpy(&input[slots[i].offset], fourBytes, 4);
    }
};

// Each value in RawPackage::values begins with one of these tag bytes.
enum Tag : char { kNull = 0, kInteger = 1, kText = 2, kDate = 3 };

// The timed loop, a function of its own so that a profiler can count it alone.
[[gnu::noinline]] void writePackages(IAttachment* a, Prepared& exists, Prepared& mainInsert, Prepared& insert,
                                     const std::vector<RawPackage>& packages, long& records)
{
    Status st;
    for (const RawPackage& p : packages) {
        // One transaction per package, committed below whether or not anything was inserted.
        ITransaction* t = a->startTransaction(&st, sizeof kTpb, kTpb);
        // Parameter 1 is the PZN. Parameter 0, the change date, was set once before this loop and
        // stays the same for every package.
        exists.setText(1, p.pzn.data(), static_cast<std::uint16_t>(p.pzn.size()));
        IResultSet* rows = exists.statement->openCursor(&st, t, exists.in, exists.input.data(), exists.out, 0);
        const int fetched = rows->fetchNext(&st, exists.output.data());
        rows->close(&st);
        // The two inserts run only when no row with this PZN and change date exists.
        if (fetched == IStatus::RESULT_NO_DATA) {
            mainInsert.setText(0, p.pzn.data(), static_cast<std::uint16_t>(p.pzn.size()));
            mainInsert.statement->execute(&st, t, mainInsert.in, mainInsert.input.data(), nullptr, nullptr);
            const char* v = p.values.data();
            // The encoding must hold exactly one value per insert parameter, in column order. For
            // example, a text "ABC" advances v by 1 + 2 + 3 = 6 bytes, and an integer advances it
            // by 5.
            for (std::size_t i = 0; i < insert.slots.size(); ++i) {
                switch (*v++) {
                case kNull: insert.setNull(i, true); break;
                case kInteger: insert.set4(i, SQL_LONG, v), v += 4; break;
                case kDate: insert.set4(i, SQL_TYPE_DATE, v), v += 4; break;
                // Reached by kText and by any unknown tag, which is read as text.
                default: {
                    std::uint16_t length;
                    std::memcpy(&length, v, 2);
                    insert.setText(i, v + 2, length);
                    v += 2 + length;
                }
                }
            }
            insert.statement->execute(&st, t, insert.in, insert.input.data(), nullptr, nullptr);
        }
        t->commit(&st);
        ++records;
    }
}

}  // namespace

void RawPackageBuilder::null() { values_ += kNull; }

void RawPackageBuilder::integer(std::int32_t value)
{
    values_ += kInteger;
    // Native byte order, the same order in which set4 copies the value into the message.
    values_.append(reinterpret_cast<const char*>(&value), 4);
}

void RawPackageBuilder::text(const std::string& win1252)
{
    values_ += kText;
    const auto length = static_cast<std::uint16_t>(win1252.size());
    values_.append(reinterpret_cast<const char*>(&length), 2);
    values_ += win1252;
}

void RawPackageBuilder::date(std::int32_t engineDate)
{
    values_ += kDate;
    values_.append(reinterpret_cast<const char*>(&engineDate), 4);
}

RawPackage RawPackageBuilder::take(std::string pzn)
{
    // Moving values_ out and clearing it lets one builder encode the next package from empty.
    RawPackage p{std::move(pzn), std::move(values_)};
    values_.clear();
    return p;
}

double processCpuSeconds()
{
    // User plus system time of the whole process, summed over all threads, with microsecond
    // resolution.
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::int32_t rawEngineDate(int year, int month, int day)
{
    // The engine's own day number for the date, the 4-byte form that SQL_TYPE_DATE parameters
    // take.
    return client().util->encodeDate(static_cast<unsigned>(year), static_cast<unsigned>(month),
                                     static_cast<unsigned>(day));
}

RawRunResult rawImport(const std::filesystem::path& database, const std::vector<RawPackage>& packages,
                       std::int32_t dateChange)
{
    RawRunResult result;
    try {
        Status st;
        IAttachment* a = attach(database);
        ITransaction* t = a->startTransaction(&st, sizeof kTpb, kTpb);
        {
            Prepared exists(a, t,
                            "SELECT * from ABDATA_PAC_APO_MAIN A INNER JOIN ABDATA_PAC_APO P ON A.PZN=P.PZN AND \r"
                            "P.date_change = ? where A.PZN = ?");
            Prepared mainInsert(a, t, "Update or Insert into ABDATA_PAC_APO_MAIN(PZN) values(?) matching (PZN)");
            std::string sql =
                "Update or Insert into ABDATA_PAC_APO(PZN, ARTIKELTYP, EINHEIT, KURZNAME, LANGNAME, "
                "ADR_ANBIETER_IDX, ADR_HERSTELLER_IDX, DAR_APO_IDX, WAR_APO_IDX, APO_EK, APO_VK, APO_VK_empfohlen, "
                "AMPreisV_AMG, AMPreisV_SGB, Bedingte_Erstatt_FAM, GROSSHANDEL_EK, GDat_VERTRIEBSSTATUS, "
                "GDat_PREISE, HM_ZUM_VERBRAUCH, GENERIKUM, KRANKENHAUS_EK, LIFESTYLE, MWST, "
                "MENGE_PACKUNGSGROESSE, RAB_APO, RABWERT_ANBIETER, RABWERT_GENERIKUM, RABWERT_PREISMORA, "
                "IMPORT_REIMPORT, VERTRIEBSSTATUS, ZUZFREI_31SGB_FEB, FESTBETRAG, RABWERT_130A_2_SGB, "
                "DATE_CHANGE, DELETED , VERKEHRSSTATUS, GDat_VERKEHRSSTATUS) values (";
            // 37 placeholders, one per column in the list above.
            for (int i = 0; i < 37; ++i) sql += i ? ", ?" : "?";
            sql += ") matching (PZN, DATE_CHANGE)";
            Prepared insert(a, t, sql.c_str());
            // The statements stay prepared after the preparing transaction commits, so each
            // package can run them in its own transaction.
            t->commit(&st);
            t = nullptr;

            // The exists query compares against this one change date, the date the caller passes
            // in.
            exists.set4(0, SQL_TYPE_DATE, reinterpret_cast<const char*>(&dateChange));
            // Attaching, preparing and detaching fall outside the measured span.
            const double cpu0 = processCpuSeconds();
            const auto start = std::chrono::steady_clock::now();
            writePackages(a, exists, mainInsert, insert, packages, result.records);
            result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            result.cpu = processCpuSeconds() - cpu0;
        }
        a->detach(&st);
    } catch (const FbException& e) {
        // Callers receive a std::runtime_error that carries the engine's formatted message.
        throw engineError(e);
    }
    return result;
}

void setForcedWrites(const std::filesystem::path& database, bool on)
{
    try {
        Status st;
        // The attachment exists only to store the forced-writes setting; nothing else is done with
        // it.
        IAttachment* a = attach(database, on ? 1 : 0);
        a->detach(&st);
    } catch (const FbException& e) {
        throw engineError(e);
    }
}

std::vector<std::string> rawDump(const std::filesystem::path& database, const std::string& select)
{
    std::vector<std::string> lines;
    try {
        Status st;
        IAttachment* a = attach(database);
        ITransaction* t = a->startTransaction(&st, sizeof kTpb, kTpb);
        IStatement* s = a->prepare(&st, t, 0, select.c_str(), 3, IStatement::PREPARE_PREFETCH_METADATA);
        // Every column as the engine's own text, so that both sides are read alike.
        IMessageMetadata* described = s->getOutputMetadata(&st);
        IMetadataBuilder* builder = described->getBuilder(&st);
        const unsigned count = described->getCount(&st);
        for (unsigned i = 0; i < count; ++i) {
            // Every column is requested as a nullable VARCHAR of 1024 bytes in character set 53,
            // so the engine converts each value to text itself.
            builder->setType(&st, i, SQL_VARYING | 1);
            builder->setLength(&st, i, 1024);
            builder->setCharSet(&st, i, 53);
        }
        IMessageMetadata* out = builder->getMetadata(&st);
        std::vector<unsigned char> row(out->getMessageLength(&st));
        IResultSet* rs = s->openCursor(&st, t, nullptr, nullptr, out, 0);
        while (rs->fetchNext(&st, row.data()) == IStatus::RESULT_OK) {
            std::string line;
            for (unsigned i = 0; i < count; ++i) {
                short isNull;
                std::memcpy(&isNull, &row[out->getNullOffset(&st, i)], 2);
                std::uint16_t length;
                std::memcpy(&length, &row[out->getOffset(&st, i)], 2);
                // Columns are joined by '|', and a null column appears as "<null>".
                line += i ? "|" : "";
                line += isNull ? std::string("<null>")
                               : std::string(reinterpret_cast<const char*>(&row[out->getOffset(&st, i) + 2]), length);
            }
            lines.push_back(std::move(line));
        }
        rs->close(&st);
        out->release();
        builder->release();
        described->release();
        s->free(&st);
        t->commit(&st);
        a->detach(&st);
    } catch (const FbException& e) {
        throw engineError(e);
    }
    return lines;
}

}  // namespace tolva::bench
