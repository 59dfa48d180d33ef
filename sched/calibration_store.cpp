// The calibration table file: naming, opening and laying out, the lock-free read, the write
// under the lease, and the lease itself.
#include "vantrel/calibration_store.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "vantrel/arena.h"
#include "vantrel/base.h"
#include "vantrel/cpu_info.h"
#include "vantrel/levers.h"
#include "vantrel/notice.h"

namespace vantrel::sched::calibration_store {

namespace {

// Fields shared between processes are reached through atomic_ref on the mapping; the record and
// the slots are copied word by word with relaxed atomics, which the sequence counter orders.
template <class T>
std::atomic_ref<T> field(uint8_t* base, size_t offset) {
    // The mapping starts on a page boundary, so the offset alone decides alignment: it must be a
    // multiple of what atomic_ref needs for T, or the access is undefined.
    return std::atomic_ref<T>(*reinterpret_cast<T*>(base + offset));
}

// Even means the table is at rest and odd means a write is under way. A finished write moves the
// counter by two, for example 4, 5, 6.
std::atomic_ref<uint32_t> seq_of(uint8_t* b) { return field<uint32_t>(b, offsetof(Header, seq)); }
// Holds the pid of the process that may write, or 0 when the lease is free.
std::atomic_ref<uint32_t> lease_of(uint8_t* b) { return field<uint32_t>(b, offsetof(Header, lease_pid)); }
// Goes up on each takeover, so a lease that was released and taken again by the same pid still
// shows as changed.
std::atomic_ref<uint64_t> generation_of(uint8_t* b) { return field<uint64_t>(b, offsetof(Header, lease_generation)); }
std::atomic_ref<uint32_t> slot_count_of(uint8_t* b) { return field<uint32_t>(b, offsetof(Header, slot_count)); }

// Copies whole 8-byte words only; a remainder of bytes / 8 would be left out, so sizes passed here
// must be multiples of 8. The result may mix two writes until the caller has checked the counter
// again.
void copy_out(uint8_t* base, size_t offset, void* dst, size_t bytes) {
    auto* out = static_cast<uint64_t*>(dst);
    for (size_t i = 0; i < bytes / 8; ++i) out[i] = field<uint64_t>(base, offset + 8 * i).load(std::memory_order_relaxed);
}

void copy_in(uint8_t* base, size_t offset, const void* src, size_t bytes) {
    const auto* in = static_cast<const uint64_t*>(src);
    for (size_t i = 0; i < bytes / 8; ++i) field<uint64_t>(base, offset + 8 * i).store(in[i], std::memory_order_relaxed);
}

constexpr size_t RECORD_VERSION_AT = RECORD_OFFSET + offsetof(HostRecord, record_version);

// Ends a write whose writer died between its two increments: the half-written record cannot be
// trusted, so it is dropped, and the counter is made even again. Only the lease holder calls it.
void close_abandoned_write(uint8_t* base) {
    if ((seq_of(base).load() & 1) == 0) return;
    // The version is cleared while the counter is still odd, so no reader can accept the damaged
    // record between the two steps.
    field<uint32_t>(base, RECORD_VERSION_AT).store(0, std::memory_order_relaxed);
    seq_of(base).fetch_add(1);
}

uint32_t my_pid() { return uint32_t(getpid()); }

// Lossy UTF-8: each byte that starts no valid sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        size_t n = 1;
        auto b = static_cast<unsigned char>(s[i]);
        if (b >= 0x80) {
            // The lead byte gives the sequence length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4 is
            // 14, so three; 0xF0 >> 3 is 30, so four. A stray continuation byte such as 0x80 gives
            // 0.
            n = (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
            if (n == 0 || i + n > s.size() || !levers::is_utf8(s.substr(i, n))) {
                out += "\xEF\xBF\xBD";
                // Only the one bad byte is skipped, so what follows is examined afresh: 0xE2
                // followed by 'A' yields U+FFFD and then 'A'.
                ++i;
                continue;
            }
        }
        out.append(s.substr(i, n));
        i += n;
    }
    return out;
}

}  // namespace

const char* io_kind_name(int e) {
    switch (e) {
        case ENOENT: return "NotFound";
        case EACCES:
        case EPERM: return "PermissionDenied";
        case EEXIST: return "AlreadyExists";
        case ENOTDIR: return "NotADirectory";
        case EISDIR: return "IsADirectory";
        case EROFS: return "ReadOnlyFilesystem";
        case ENOSPC: return "StorageFull";
        case EDQUOT: return "FilesystemQuotaExceeded";
        case EFBIG: return "FileTooLarge";
        case EBUSY: return "ResourceBusy";
        case ETXTBSY: return "ExecutableFileBusy";
        case ELOOP: return "FilesystemLoop";
        case ENAMETOOLONG: return "InvalidFilename";
        case EINTR: return "Interrupted";
        case EINVAL: return "InvalidInput";
        case ENOMEM: return "OutOfMemory";
        case EAGAIN: return "WouldBlock";
        default: return "Uncategorized";
    }
}

std::string StoreError::debug() const {
    switch (kind) {
        case Io: return std::string("Io(") + io_kind_name(os_error) + ")";
        case LayoutMismatch: return "LayoutMismatch";
        case StampMismatch: return "StampMismatch";
        case WriterActive: return "WriterActive";
    }
    return "Io(Uncategorized)";
}

uint64_t fnv1a64(std::string_view bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    // The unsigned type matters: a signed char of 0x80 or above would be sign-extended and flip
    // the upper bits of h as well. Empty input returns the starting value unchanged.
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

std::string stamp_text(std::string_view vendor_bytes, uint32_t signature, uint32_t primary, uint32_t total) {
    std::string vendor = utf8_lossy(vendor_bytes);
    while (!vendor.empty() && vendor.back() == '\0') vendor.pop_back();
    char sig[16];
    std::snprintf(sig, sizeof sig, "0x%08x", signature);
    return notice::format("vendor={};sig={};arch={};os={};primary={};total={};v={}", vendor, std::string(sig),
                          "x86_64", "linux", primary, total, LAYOUT_VERSION);
}

std::string host_stamp() {
    auto& pool = arena_numa::NumaArena::global();
    // Worker counts are summed over all arenas, so a change in the pool's size changes the stamp
    // as well as a change of processor does.
    uint32_t primary = 0, total = 0;
    for (auto& a : pool.arenas) {
        primary += a->shared->base_workers;
        total += a->shared->total;
    }
    auto leaf0 = cpu_info::cpuid(0);
    char vendor[12];
    // CPUID leaf 0 spreads the vendor text over EBX, EDX and ECX in that order. The buffer has no
    // terminator, which is why its length of 12 is passed explicitly below.
    std::memcpy(vendor, &leaf0.ebx, 4);
    std::memcpy(vendor + 4, &leaf0.edx, 4);
    std::memcpy(vendor + 8, &leaf0.ecx, 4);
    // Leaf 0 reports the highest supported leaf in EAX, so leaf 1 is queried only where it exists;
    // otherwise the signature is 0.
    uint32_t sig = leaf0.eax >= 1 ? cpu_info::cpuid(1).eax : 0;
    return stamp_text(std::string_view(vendor, 12), sig, primary, total);
}

namespace {
std::string join_path(const std::string& folder, const char* tail) {
    if (folder.empty()) return tail;
    if (folder.back() == '/') return folder + tail;
    return folder + "/" + tail;
}
}  // namespace

std::optional<std::string> calibration_folder(const char* (*lookup)(const char*)) {
    // Used exactly as given, without a subfolder, unlike the two fallbacks. A variable set to the
    // empty string yields an empty folder, which create_folder refuses with ENOENT.
    if (const char* dir = lookup("VANTREL_CALIBRATION_DIR")) return std::string(dir);
    if (const char* xdg = lookup("XDG_CACHE_HOME")) return join_path(xdg, "vantrel/calibration");
    if (const char* home = lookup("HOME")) return join_path(home, ".cache/vantrel/calibration");
    return std::nullopt;
}

std::optional<std::string> calibration_folder() {
    return calibration_folder([](const char* name) -> const char* { return std::getenv(name); });
}

std::string table_file_name(uint64_t stamp_hash) {
    char name[40];
    // Zero padding keeps the name at a fixed 28 characters: a hash of 0x1f gives
    // vantrel-000000000000001f.cal.
    std::snprintf(name, sizeof name, "vantrel-%016llx.cal", static_cast<unsigned long long>(stamp_hash));
    return name;
}

CalibrationStore::CalibrationStore(CalibrationStore&& o) noexcept
    : base(o.base), len(o.len), stamp_hash(o.stamp_hash), fd(o.fd) {
    // Ownership of the mapping and descriptor has moved, so the source is emptied to keep its
    // destructor from unmapping or closing them.
    o.base = nullptr;
    o.fd = -1;
}

CalibrationStore& CalibrationStore::operator=(CalibrationStore&& o) noexcept {
    // Without this test, self-assignment would release the resources and then rebuild the object
    // from its own emptied fields.
    if (this != &o) {
        this->~CalibrationStore();
        new (this) CalibrationStore(std::move(o));
    }
    return *this;
}

CalibrationStore::~CalibrationStore() {
    // The two resources are released independently, because open_table can fail after opening the
    // file but before mapping it.
    if (base) munmap(base, len);
    if (fd >= 0) close(fd);
    base = nullptr;
    fd = -1;
}

namespace {

// Returns 1 for a folder, 0 for anything else that exists and -1 when stat fails. stat follows
// links, so a link to a folder counts as one.
int is_dir(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return -1;
    return S_ISDIR(st.st_mode) ? 1 : 0;
}

// mkdir -p: 0 or the error number. An existing path that is not a folder is EEXIST.
int create_folder(const std::string& folder) {
    if (folder.empty()) return ENOENT;
    // Each prefix that ends before a slash or at the end of the string is created in turn: "/a/b"
    // gives "/a" at 2 and "/a/b" at 4. Starting at 1 skips the root.
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/') continue;
        std::string prefix = folder.substr(0, at);
        // Doubled or trailing slashes produce a prefix ending in a slash, whose folder was already
        // dealt with.
        if (prefix.back() == '/') continue;
        if (mkdir(prefix.c_str(), 0777) == 0) continue;
        // Saved at once, since the stat call in is_dir may overwrite errno.
        int e = errno;
        if (e == EEXIST) {
            if (is_dir(prefix) == 1) continue;
            return EEXIST;
        }
        // A parent we may not create can still exist as a folder (a read-only root, say).
        if (is_dir(prefix) == 1) continue;
        return e;
    }
    return 0;
}

}  // namespace

std::variant<CalibrationStore, StoreError> open_table(const std::string& folder, uint64_t stamp_hash) {
    auto io = [](int e) { return StoreError{StoreError::Io, e}; };
    if (int e = create_folder(folder)) return io(e);
    std::string path = join_path(folder, table_file_name(stamp_hash).c_str());
    // Owns the descriptor and mapping from here on, so each early error return below releases
    // whatever has been acquired.
    CalibrationStore t;
    t.fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (t.fd < 0) return io(errno);
    struct stat st {};
    if (fstat(t.fd, &st) != 0) return io(errno);
    // A newly created file has size 0 and lands here too. Any file below full size is extended and
    // laid out from scratch, losing what it held.
    bool short_file = uint64_t(st.st_size) < TABLE_BYTES;
    if (short_file) {
        int r;
        do r = ftruncate(t.fd, off_t(TABLE_BYTES));
        while (r != 0 && errno == EINTR);
        if (r != 0) return io(errno);
    }
    void* m = mmap(nullptr, TABLE_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, t.fd, 0);
    if (m == MAP_FAILED) return io(errno);
    t.base = static_cast<uint8_t*>(m);
    t.len = TABLE_BYTES;
    t.stamp_hash = stamp_hash;
    if (short_file) {
        lay_out(t.base, stamp_hash);
        return t;
    }
    Header h;
    copy_out(t.base, 0, &h, sizeof h);
    if (h.magic != MAGIC || h.layout_version != LAYOUT_VERSION || h.record_offset != RECORD_OFFSET)
        return StoreError{StoreError::LayoutMismatch, 0};
    // The hash is also in the file name; this check catches a table copied or renamed to another
    // stamp's name.
    if (h.stamp_hash != stamp_hash) return StoreError{StoreError::StampMismatch, 0};
    return t;
}

void lay_out(uint8_t* base, uint64_t stamp_hash) {
    // The magic is cleared first and set last, so an opener that arrives during the layout gets
    // LayoutMismatch instead of a half-filled header.
    field<uint64_t>(base, offsetof(Header, magic)).store(0);
    field<uint32_t>(base, offsetof(Header, layout_version)).store(LAYOUT_VERSION);
    field<uint32_t>(base, offsetof(Header, record_offset)).store(RECORD_OFFSET);
    seq_of(base).store(0);
    lease_of(base).store(0);
    generation_of(base).store(0);
    field<uint64_t>(base, offsetof(Header, stamp_hash)).store(stamp_hash);
    field<uint32_t>(base, offsetof(Header, slot_count)).store(0);
    field<uint32_t>(base, offsetof(Header, reserved)).store(0);
    for (size_t at = 48; at < TABLE_BYTES; at += 8) field<uint64_t>(base, at).store(0, std::memory_order_relaxed);
    field<uint64_t>(base, offsetof(Header, magic)).store(MAGIC);
}

bool process_gone(uint32_t pid) {
    if (pid == 0) return true;
    // Such a value would turn negative as a pid_t, and kill treats negative numbers as process
    // groups.
    if (pid > uint32_t(INT32_MAX)) return true;
    // Signal 0 delivers nothing and only tests for existence. Failure with EPERM means the process
    // exists under another user, so only ESRCH counts as gone.
    return kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

namespace {
// A reader that meets an odd counter whose writer is gone takes the lease over and closes the
// write; when the lease moved meanwhile a live writer has it and the reader keeps waiting.
void recover_if_abandoned(uint8_t* base) {
    uint32_t holder = lease_of(base).load();
    // A lease of 0 counts as gone too, so an odd counter left behind with a free lease is also
    // repaired.
    if (!process_gone(holder)) return;
    uint32_t me = my_pid();
    // The exchange succeeds only if the lease still names the dead holder, so of several readers
    // arriving together just one does the repair.
    if (!lease_of(base).compare_exchange_strong(holder, me)) return;
    generation_of(base).fetch_add(1);
    close_abandoned_write(base);
    uint32_t mine = me;
    lease_of(base).compare_exchange_strong(mine, 0);
}
}  // namespace

std::optional<CalibrationStore::Snapshot> CalibrationStore::read() {
    // The check for a dead writer costs a system call, so it is made at most once per read.
    bool looked_for_dead_writer = false;
    for (uint32_t attempts = 0; attempts < 1024;) {
        uint32_t s0 = seq_of(base).load(std::memory_order_acquire);
        if (s0 & 1) {
            if (!looked_for_dead_writer) {
                looked_for_dead_writer = true;
                recover_if_abandoned(base);
            }
            cpu_relax();
            ++attempts;
            continue;
        }
        Snapshot snap;
        copy_out(base, RECORD_OFFSET, &snap.record, sizeof(HostRecord));
        // The count may be read in the middle of a write, before the counter check can reject it;
        // the clamp keeps the resize and copy within the slot area.
        uint32_t n = std::min(slot_count_of(base).load(std::memory_order_relaxed), MAX_SLOTS);
        snap.slots.resize(n);
        if (n) copy_out(base, SLOTS_OFFSET, snap.slots.data(), n * SLOT_BYTES);
        // Keeps the relaxed copies above from being ordered after the second counter load, which
        // would let a torn snapshot pass.
        std::atomic_thread_fence(std::memory_order_acquire);
        // If s0 was 6 and a writer has since moved the counter to 7 or 8, the copy is discarded
        // and tried again. After 1024 failed attempts the caller gets nullopt.
        if (seq_of(base).load(std::memory_order_relaxed) == s0) return snap;
        ++attempts;
    }
    return std::nullopt;
}

WriterGuard::~WriterGuard() {
    if (!table) return;
    uint32_t expected = pid;
    // Frees the lease only if it still carries this guard's pid. On failure, expected receives the
    // value found, which the notice reports; 0 means it was already free.
    if (lease_of(table->base).compare_exchange_strong(expected, 0)) return;
    if (expected != 0)
        notice::emit(notice::format(
            "vantrel: the calibration lease held by pid {} was taken by pid {} mid-measurement; leaving it with "
            "the new holder",
            pid, expected));
}

std::optional<WriterGuard> acquire_lease(CalibrationStore& table) {
    uint8_t* base = table.base;
    uint32_t me = my_pid();
    uint32_t h = lease_of(base).load();
    for (;;) {
        if (h == me) break;
        uint32_t replace = 0;
        if (h != 0) {
            uint64_t g = generation_of(base).load();
            sched_yield();
            // A change of generation or holder during the yield shows that another process is
            // active, so the caller is turned away rather than made to wait.
            if (generation_of(base).load() != g || lease_of(base).load() != h) return std::nullopt;
            // An unchanged lease is only stale when its holder has exited; a live holder may
            // simply be slow, and taking over would let two writes interleave.
            if (!process_gone(h)) return std::nullopt;
            replace = h;
        }
        uint32_t found = replace;
        if (lease_of(base).compare_exchange_strong(found, me)) break;
        // Someone else changed the lease first; the loop judges the new value from the start,
        // taking it if it is now 0.
        h = found;
    }
    generation_of(base).fetch_add(1);
    close_abandoned_write(base);
    return WriterGuard(&table, me);
}

// The caller must hold the lease, since the counter protects readers from a writer but not two
// writers from each other.
void write_record(CalibrationStore& table, const HostRecord& record, const std::vector<AccelCalibration>* slots) {
    uint8_t* base = table.base;
    // The counter must be even here: starting from odd, the first increment would make it even and
    // readers would accept data still being written.
    close_abandoned_write(base);
    seq_of(base).fetch_add(1);
    // Orders the odd counter before the data: a reader that picks up any new word will then see a
    // changed counter on its second check.
    std::atomic_thread_fence(std::memory_order_release);
    copy_in(base, RECORD_OFFSET, &record, sizeof record);
    uint32_t n = 0;
    if (slots) {
        n = uint32_t(std::min<size_t>(slots->size(), MAX_SLOTS));
        if (n) copy_in(base, SLOTS_OFFSET, slots->data(), n * SLOT_BYTES);
    }
    // With null slots the count becomes 0. Old slot bytes stay in the file, but read copies only
    // as many slots as the count allows.
    slot_count_of(base).store(n, std::memory_order_relaxed);
    // Makes the counter even again and publishes the stores above, so a reader that loads this
    // value sees the finished record and slots.
    seq_of(base).fetch_add(1);
}

}  // namespace vantrel::sched::calibration_store
