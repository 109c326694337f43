/*
 * Puts a layer between SQLite and the system's own file system, registered as SQLite's default, so
 * that files opened through it are wrapped here. Open builds the wrapper and marks the main
 * database and its rollback journal as counted. On those, a read, write, sync or lock first asks
 * the owning FaultyFileSystem through Decide, and its answer either replaces the real call, lets
 * it through or damages what was read. An unlock to none on the database then runs the action set
 * with AfterEachTransaction. Wrapped files hold a bare pointer to the instance, so it must outlive
 * them.
 */
#include "database_engine/sqlite/testing/faulty_file_system.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace database_engine::testing {
namespace {

// An open file: SQLite's part, then the real file system's file right behind it.
struct alignas(8) FaultyFile {
  // Must stay the first member: SQLite knows the file by the address of this part, and Of casts
  // that address back to the whole struct.
  sqlite3_file base;
  FaultyFileSystem* owner;
  bool counted;  // the main database or its rollback journal
  bool journal;
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

FaultyFile& Of(sqlite3_file* file) {
  return *reinterpret_cast<FaultyFile*>(file);
}
sqlite3_file* Real(sqlite3_file* file) {
  return Of(file).real();
}
// Files that are not counted, such as temporary files or a write-ahead log, get SQLITE_OK here
// without reaching the instance, so they neither fail nor use up the fault's skip.
int Decide(sqlite3_file* file, FaultyFileSystem::Call call) {
  FaultyFile& faulty = Of(file);
  return faulty.counted ? faulty.owner->Decide(call, faulty.journal) : SQLITE_OK;
}

// ---- File methods: each passes the call on unless the fault answers it.

int Close(sqlite3_file* file) {
  return Real(file)->pMethods->xClose(Real(file));
}
int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  const int decided = Decide(file, FaultyFileSystem::Call::kRead);
  // SQLITE_CORRUPT is not returned to SQLite: the real read goes ahead and its bytes are
  // overwritten below.
  if (decided != SQLITE_OK && decided != SQLITE_CORRUPT) return decided;
  const int code = Real(file)->pMethods->xRead(Real(file), buffer, amount, offset);
  // A failed or short read keeps its own code and its buffer is left alone.
  if (decided == SQLITE_CORRUPT && code == SQLITE_OK) {
    // Damaged bytes: everything after the magic text and the page size of the header, so that
    // SQLite finds the file changed and reads its pages again, and finds them damaged.
    constexpr sqlite3_int64 kKeep = 24;
    // Counts from the start of the buffer, not of the file. A read of 4096 bytes at offset 0 keeps
    // bytes 0 to 23 and damages the rest; 16 bytes at offset 24 are damaged whole; 16 bytes at
    // offset 0 are left as they are, since 24 is past their end.
    const sqlite3_int64 from = offset >= kKeep ? 0 : kKeep - offset;
    if (from < amount) std::memset(static_cast<char*>(buffer) + from, 0xA5, amount - from);
  }
  return code;
}
int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  const int decided = Decide(file, FaultyFileSystem::Call::kWrite);
  if (decided != SQLITE_OK) return decided;
  return Real(file)->pMethods->xWrite(Real(file), data, amount, offset);
}
int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  return Real(file)->pMethods->xTruncate(Real(file), size);
}
int Sync(sqlite3_file* file, int flags) {
  const int decided = Decide(file, FaultyFileSystem::Call::kSync);
  if (decided != SQLITE_OK) return decided;
  return Real(file)->pMethods->xSync(Real(file), flags);
}
int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  return Real(file)->pMethods->xFileSize(Real(file), size);
}
int Lock(sqlite3_file* file, int level) {
  const int decided = Decide(file, FaultyFileSystem::Call::kLock);
  if (decided != SQLITE_OK) return decided;
  return Real(file)->pMethods->xLock(Real(file), level);
}
int Unlock(sqlite3_file* file, int level) {
  // The real unlock comes first, so that another connection used by the action can take the lock
  // just given up. A drop to a shared lock does not count as an end.
  const int code = Real(file)->pMethods->xUnlock(Real(file), level);
  FaultyFile& faulty = Of(file);
  if (code == SQLITE_OK && level == SQLITE_LOCK_NONE && faulty.counted && !faulty.journal)
    faulty.owner->TransactionEnded();
  return code;
}
int CheckReservedLock(sqlite3_file* file, int* reserved) {
  return Real(file)->pMethods->xCheckReservedLock(Real(file), reserved);
}
int FileControl(sqlite3_file* file, int op, void* argument) {
  return Real(file)->pMethods->xFileControl(Real(file), op, argument);
}
int SectorSize(sqlite3_file* file) {
  return Real(file)->pMethods->xSectorSize(Real(file));
}
int DeviceCharacteristics(sqlite3_file* file) {
  return Real(file)->pMethods->xDeviceCharacteristics(Real(file));
}
int ShmMap(sqlite3_file* file, int page, int size, int extend, void volatile** mapped) {
  return Real(file)->pMethods->xShmMap(Real(file), page, size, extend, mapped);
}
int ShmLock(sqlite3_file* file, int offset, int n, int flags) {
  return Real(file)->pMethods->xShmLock(Real(file), offset, n, flags);
}
void ShmBarrier(sqlite3_file* file) {
  Real(file)->pMethods->xShmBarrier(Real(file));
}
int ShmUnmap(sqlite3_file* file, int delete_flag) {
  return Real(file)->pMethods->xShmUnmap(Real(file), delete_flag);
}
int Fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** pointer) {
  // No memory-mapped reads: every read goes through Read, where the fault can reach it.
  (void)file;
  (void)offset;
  (void)amount;
  *pointer = nullptr;
  // Success with a null pointer is no error to SQLite: it means that no mapping is available, and
  // SQLite falls back to xRead.
  return SQLITE_OK;
}
int Unfetch(sqlite3_file* file, sqlite3_int64 offset, void* pointer) {
  (void)file;
  (void)offset;
  (void)pointer;
  return SQLITE_OK;
}

// The entries stand in the order of SQLite's struct. Version 3 announces the shared-memory and
// fetch methods too, which is why Open turns away a real file that offers less.
constexpr sqlite3_io_methods kFileMethods = {3,
                                             Close,
                                             Read,
                                             Write,
                                             Truncate,
                                             Sync,
                                             FileSize,
                                             Lock,
                                             Unlock,
                                             CheckReservedLock,
                                             FileControl,
                                             SectorSize,
                                             DeviceCharacteristics,
                                             ShmMap,
                                             ShmLock,
                                             ShmBarrier,
                                             ShmUnmap,
                                             Fetch,
                                             Unfetch};

// ---- File system methods: all but Open pass the call to the real one.

// The one instance alive (the class allows one at a time).
FaultyFileSystem* the_instance = nullptr;

// The real methods must be given their own sqlite3_vfs, not the wrapper SQLite passes in, because
// they may look up their own data through it.
sqlite3_vfs* RealOf(sqlite3_vfs* vfs) {
  return static_cast<sqlite3_vfs*>(vfs->pAppData);
}

int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  sqlite3_vfs* real = RealOf(vfs);
  FaultyFile& faulty = Of(file);
  // SQLite calls xClose after an open, even a failed one, if the methods are set. They stay null
  // until the real file is known to need closing through the wrapper.
  faulty.base.pMethods = nullptr;
  const int code = real->xOpen(real, name, faulty.real(), flags, out_flags);
  // No methods means the real open left nothing to close. A failed open that did set them goes on
  // below, so that SQLite's xClose reaches the real file.
  if (faulty.real()->pMethods == nullptr) return code;
  if (faulty.real()->pMethods->iVersion < 3) {
    // The wrapper's methods are still null, so SQLite will not close this file; it has to be
    // closed here.
    faulty.real()->pMethods->xClose(faulty.real());
    return SQLITE_CANTOPEN;
  }
  faulty.owner = the_instance;
  // Only the rollback journal carries this flag; a write-ahead log is opened with another one and
  // stays uncounted.
  faulty.journal = (flags & SQLITE_OPEN_MAIN_JOURNAL) != 0;
  faulty.counted = faulty.journal || (flags & SQLITE_OPEN_MAIN_DB) != 0;
  faulty.base.pMethods = &kFileMethods;
  return code;
}
int Delete(sqlite3_vfs* vfs, const char* name, int sync_directory) {
  return RealOf(vfs)->xDelete(RealOf(vfs), name, sync_directory);
}
int Access(sqlite3_vfs* vfs, const char* name, int flags, int* result) {
  return RealOf(vfs)->xAccess(RealOf(vfs), name, flags, result);
}
int FullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return RealOf(vfs)->xFullPathname(RealOf(vfs), name, size, out);
}
void* DlOpen(sqlite3_vfs* vfs, const char* name) {
  return RealOf(vfs)->xDlOpen(RealOf(vfs), name);
}
void DlError(sqlite3_vfs* vfs, int size, char* message) {
  RealOf(vfs)->xDlError(RealOf(vfs), size, message);
}
void (*DlSym(sqlite3_vfs* vfs, void* library, const char* symbol))(void) {
  return RealOf(vfs)->xDlSym(RealOf(vfs), library, symbol);
}
void DlClose(sqlite3_vfs* vfs, void* library) {
  RealOf(vfs)->xDlClose(RealOf(vfs), library);
}
int Randomness(sqlite3_vfs* vfs, int size, char* out) {
  return RealOf(vfs)->xRandomness(RealOf(vfs), size, out);
}
int Sleep(sqlite3_vfs* vfs, int microseconds) {
  return RealOf(vfs)->xSleep(RealOf(vfs), microseconds);
}
int CurrentTime(sqlite3_vfs* vfs, double* now) {
  return RealOf(vfs)->xCurrentTime(RealOf(vfs), now);
}
int GetLastError(sqlite3_vfs* vfs, int size, char* message) {
  return RealOf(vfs)->xGetLastError(RealOf(vfs), size, message);
}
int CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* now) {
  return RealOf(vfs)->xCurrentTimeInt64(RealOf(vfs), now);
}

}  // namespace

FaultyFileSystem::FaultyFileSystem() {
  if (the_instance != nullptr) throw std::logic_error("one FaultyFileSystem at a time");
  sqlite3_initialize();
  real_ = sqlite3_vfs_find(nullptr);
  // Version 2 is what brings xCurrentTimeInt64, which the wrapper announces and forwards.
  if (real_ == nullptr || real_->iVersion < 2) throw std::logic_error("no usable file system");
  vfs_.iVersion = 2;
  // SQLite allocates this many bytes for each file, so both parts must fit. On a 64-bit build
  // FaultyFile takes 24 bytes (two pointers and two flags, rounded up to 8), and the real file
  // starts at byte 24.
  vfs_.szOsFile = static_cast<int>(sizeof(FaultyFile)) + real_->szOsFile;
  vfs_.mxPathname = real_->mxPathname;
  vfs_.zName = "faulty";
  vfs_.pAppData = real_;
  vfs_.xOpen = Open;
  vfs_.xDelete = Delete;
  vfs_.xAccess = Access;
  vfs_.xFullPathname = FullPathname;
  vfs_.xDlOpen = DlOpen;
  vfs_.xDlError = DlError;
  vfs_.xDlSym = DlSym;
  vfs_.xDlClose = DlClose;
  vfs_.xRandomness = Randomness;
  vfs_.xSleep = Sleep;
  vfs_.xCurrentTime = CurrentTime;
  vfs_.xGetLastError = GetLastError;
  vfs_.xCurrentTimeInt64 = CurrentTimeInt64;
  // Set before registering, since Open copies it into each file from the moment SQLite can reach
  // the wrapper.
  the_instance = this;
  if (sqlite3_vfs_register(&vfs_, /*makeDflt=*/1) != SQLITE_OK) {
    // The destructor does not run when the constructor throws, so the place is freed here for a
    // later instance.
    the_instance = nullptr;
    throw std::runtime_error("cannot register the faulty file system");
  }
}

// Registering the real file system again makes it the default once more; unregistering alone would
// leave that to the order of SQLite's list.
FaultyFileSystem::~FaultyFileSystem() {
  sqlite3_vfs_unregister(&vfs_);
  sqlite3_vfs_register(real_, /*makeDflt=*/1);
  the_instance = nullptr;
}

void FaultyFileSystem::Arm(const Fault& fault) {
  fault_ = fault;
  armed_ = true;
  calls_ = 0;
  failures_ = 0;
}

// The counts are kept, so a test can still read calls() and failures() afterwards; calls made
// while healed are not counted.
void FaultyFileSystem::Heal() {
  armed_ = false;
}

// Waits for a run in progress to finish. The action itself must not call this, as its thread
// already holds the mutex.
void FaultyFileSystem::AfterEachTransaction(std::function<void()> action) {
  const std::lock_guard lock(after_transaction_mutex_);
  after_transaction_ = std::move(action);
}

void FaultyFileSystem::TransactionEnded() {
  // The action's own connection ends transactions too, on this thread, while the mutex is held.
  thread_local bool running = false;
  // Has to come before the lock: this thread would otherwise wait for a mutex it holds itself.
  // Another thread does not see this flag and waits its turn.
  if (running) return;
  const std::lock_guard lock(after_transaction_mutex_);
  if (!after_transaction_) return;
  running = true;
  try {
    after_transaction_();
  } catch (const std::exception& error) {
    // It runs inside SQLite, which no exception may cross.
    std::fprintf(stderr, "the action after a transaction failed: %s\n", error.what());
    std::abort();
  } catch (...) {
    std::fprintf(stderr, "the action after a transaction failed\n");
    std::abort();
  }
  running = false;
}

// Calls of another kind, or off the journal when only that matters, return before the count. With
// skip 2, calls 0 and 1 pass and call 2 fails; later ones fail too if the fault is sticky and pass
// if not.
int FaultyFileSystem::Decide(Call kind, bool journal) {
  if (!armed_ || kind != fault_.call || (fault_.journal_only && !journal)) return SQLITE_OK;
  const int64_t index = calls_++;
  if (index < fault_.skip || (!fault_.sticky && index > fault_.skip)) return SQLITE_OK;
  ++failures_;
  return fault_.code;
}

}  // namespace database_engine::testing
