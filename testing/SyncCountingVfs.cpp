/*
 * Puts a counting SQLite file-system layer in front of the default one. Each open records the
 * file's open flags and its open number in a CountingFile. The overridden xRead, xWrite and xSync
 * first check the singleton's fault switches, then count, then forward to the real file. The
 * counters are atomics, and only the read-offset log takes a mutex.
 */
#include "testing/SyncCountingVfs.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>

#include "testing/ForwardingVfs.h"

namespace zarn::test {

namespace {

struct CountingFile {
    sqlite3_file base;
    // The flags the file was opened with; they decide which counters its calls touch.
    int openFlags;
    // The file's number from noteOpen(), compared against garbledUpTo_ to decide whether its reads
    // may be garbled.
    uint64_t opened;
};
using Forwarding = ForwardingVfs<CountingFile>;

// Set by the constructor to the layer that registerOverDefault() returns; xOpen opens the real
// files through it.
sqlite3_vfs* baseVfs = nullptr;
sqlite3_vfs countingVfs;

// Built once by a lambda that runs immediately; the overrides capture nothing, so they convert to
// plain function pointers.
const sqlite3_io_methods kMethods = [] {
    sqlite3_io_methods m = Forwarding::methods();
    m.xRead = [](sqlite3_file* f, void* buf, int amount, sqlite3_int64 offset) {
        // The fault switches are checked before counting, so a refused call is never counted.
        if (SyncCountingVfs::install().ioError())
            return SQLITE_IOERR_READ;
        const int flags = Forwarding::head(f)->openFlags;
        SyncCountingVfs::install().countRead(flags, amount, offset);
        int rc = Forwarding::real(f)->pMethods->xRead(Forwarding::real(f), buf, amount, offset);
        // Garbling happens only after a successful read of a main database file, and never at
        // offset 0. The bytes are XORed in the caller's buffer, so the file on disk is unchanged.
        if (rc == SQLITE_OK && (flags & SQLITE_OPEN_MAIN_DB) && offset > 0 && amount >= 512 &&
            SyncCountingVfs::install().takeGarbledRead(Forwarding::head(f)->opened))
            for (int i = 0; i < amount; ++i) static_cast<unsigned char*>(buf)[i] ^= 0x5a;
        return rc;
    };
    m.xWrite = [](sqlite3_file* f, const void* buf, int amount, sqlite3_int64 offset) {
        if (SyncCountingVfs::install().ioError())
            return SQLITE_IOERR_WRITE;
        // An I/O error takes precedence over a full disk.
        if (SyncCountingVfs::install().diskFull())
            return SQLITE_FULL;
        SyncCountingVfs::install().countWrite(Forwarding::head(f)->openFlags, buf, amount, offset);
        return Forwarding::real(f)->pMethods->xWrite(Forwarding::real(f), buf, amount, offset);
    };
    m.xSync = [](sqlite3_file* f, int flags) {
        if (SyncCountingVfs::install().syncsFail())
            return SQLITE_IOERR_FSYNC;
        SyncCountingVfs::install().countSync(Forwarding::head(f)->openFlags);
        return Forwarding::real(f)->pMethods->xSync(Forwarding::real(f), flags);
    };
    return m;
}();

int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    // The flags and the open number are stored before the real open, because every later call on
    // the file reads them.
    Forwarding::head(f)->openFlags = flags;
    Forwarding::head(f)->opened = SyncCountingVfs::install().noteOpen();
    return Forwarding::open(baseVfs, name, f, flags, outFlags, &kMethods);
}

}  // namespace

SyncCountingVfs::SyncCountingVfs() {
    baseVfs = Forwarding::registerOverDefault(countingVfs, "zarn-sync-counting", xOpen);
}

SyncCountingVfs& SyncCountingVfs::install() {
    static SyncCountingVfs* vfs = new SyncCountingVfs();  // never destroyed: SQLite keeps it
    return *vfs;
}

void SyncCountingVfs::reset() {
    syncs_ = 0;
    walSyncs_ = 0;
    databaseSyncs_ = 0;
    bytesWritten_ = 0;
    logCommits_ = 0;
    databaseReads_ = 0;
    databaseBytesRead_ = 0;
    // The counters are atomics and are cleared without the lock; only the offset vector needs it.
    std::lock_guard lock(logMutex_);
    readOffsets_.clear();
}

std::vector<long long> SyncCountingVfs::readOffsets() const {
    std::lock_guard lock(logMutex_);
    return readOffsets_;
}

void SyncCountingVfs::countWrite(int openFlags, const void* buf, int amount, long long offset) {
    bytesWritten_ += static_cast<uint64_t>(amount);
    // A frame's header (24 bytes, after the log's own 32) holds, after the page number, the file's
    // size in pages when the frame ends a transaction, and zero otherwise.
    constexpr int kFrameHeader = 24, kLogHeader = 32;
    // A frame header is recognised as a 24-byte write at or past offset 32 of a log file. Bytes 4
    // to 7 hold the database size, which is nonzero only on a frame that ends a transaction: for
    // example, 00 00 00 03 counts as a commit.
    if (!(openFlags & SQLITE_OPEN_WAL) || amount != kFrameHeader || offset < kLogHeader)
        return;
    const auto* bytes = static_cast<const unsigned char*>(buf);
    if (bytes[4] | bytes[5] | bytes[6] | bytes[7])
        ++logCommits_;
}

void SyncCountingVfs::countRead(int openFlags, int amount, long long offset) {
    if (!(openFlags & SQLITE_OPEN_MAIN_DB))
        return;
    ++databaseReads_;
    databaseBytesRead_ += static_cast<uint64_t>(amount);
    if (logReads_) {
        std::lock_guard lock(logMutex_);
        readOffsets_.push_back(offset);
    }
}

void SyncCountingVfs::garbleReads(int count) {
    // Files opened up to now have numbers no greater than this snapshot; files opened later get
    // higher numbers and are refused at the check below.
    garbledUpTo_ = opened_.load();
    garbledReads_ = count;
}

bool SyncCountingVfs::takeGarbledRead(uint64_t opened) {
    if (opened > garbledUpTo_.load())
        return false;
    int left = garbledReads_.load();
    // A failed compare-exchange reloads `left`, so concurrent readers together take exactly
    // `count` reads. With count 2, the first two qualifying reads return true and the third
    // returns false.
    while (left > 0)
        if (garbledReads_.compare_exchange_weak(left, left - 1))
            return true;
    return false;
}

void SyncCountingVfs::countSync(int openFlags) {
    ++syncs_;
    // Every sync adds to the total; files that are neither a log nor a main database, such as
    // journals, count only there.
    if (openFlags & SQLITE_OPEN_WAL)
        ++walSyncs_;
    if (openFlags & SQLITE_OPEN_MAIN_DB)
        ++databaseSyncs_;
}

}  // namespace zarn::test
