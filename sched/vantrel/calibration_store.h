// The per-host calibration table: a 1664-byte file, memory-mapped and shared by every process
// of the host. Readers copy the host record lock-free under a sequence counter; one process at
// a time writes, under a lease recorded in the file itself.
#pragma once

#include <sys/types.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantrel::sched::calibration_store {

static_assert(std::endian::native == std::endian::little, "the table is read and written in place as little-endian");

inline constexpr uint64_t MAGIC = 0x515a445700000001ull;
inline constexpr uint32_t LAYOUT_VERSION = 9;
inline constexpr uint32_t RECORD_OFFSET = 64;
inline constexpr uint32_t MAX_SLOTS = 8;
inline constexpr size_t SLOTS_OFFSET = 128;
inline constexpr size_t SLOT_BYTES = 192;
inline constexpr size_t TABLE_BYTES = SLOTS_OFFSET + MAX_SLOTS * SLOT_BYTES;
// occupancy_per_mille of a record whose draw measured none.
inline constexpr uint32_t OCCUPANCY_UNMEASURED = 0xFFFFFFFF;

// An accelerator slot: kept as an opaque block, copied out with every read and written back
// unchanged when only a record's agreement count moves.
struct alignas(64) AccelCalibration {
    uint64_t words[24];
};

struct Header {
    uint64_t magic;
    uint32_t layout_version;
    uint32_t record_offset;
    uint32_t seq;        // odd while a write is in progress
    uint32_t lease_pid;  // the writer holding the lease, 0 when free
    uint64_t lease_generation;
    uint64_t stamp_hash;
    uint32_t slot_count;
    uint8_t reserved[20];
};

struct HostRecord {
    uint64_t dispatch_ns = 0;
    uint64_t collapse_ns = 0;
    uint64_t wake_ns = 0;
    uint64_t drawn_at_s = 0;
    uint32_t spread_per_mille = 0;
    uint32_t record_version = 0;  // 0: no record
    uint32_t occupancy_per_mille = OCCUPANCY_UNMEASURED;
    uint32_t agreeing_draws = 0;
    uint8_t reserved[16] = {};
};

static_assert(sizeof(AccelCalibration) == SLOT_BYTES);
static_assert(sizeof(Header) == 64 && sizeof(HostRecord) == 64);
static_assert(offsetof(Header, layout_version) == 8 && offsetof(Header, record_offset) == 12);
static_assert(offsetof(Header, seq) == 16 && offsetof(Header, lease_pid) == 20);
static_assert(offsetof(Header, lease_generation) == 24 && offsetof(Header, stamp_hash) == 32);
static_assert(offsetof(Header, slot_count) == 40 && offsetof(Header, reserved) == 44);
static_assert(offsetof(HostRecord, collapse_ns) == 8 && offsetof(HostRecord, wake_ns) == 16);
static_assert(offsetof(HostRecord, drawn_at_s) == 24 && offsetof(HostRecord, spread_per_mille) == 32);
static_assert(offsetof(HostRecord, record_version) == 36 && offsetof(HostRecord, occupancy_per_mille) == 40);
static_assert(offsetof(HostRecord, agreeing_draws) == 44 && offsetof(HostRecord, reserved) == 48);
static_assert(RECORD_OFFSET + sizeof(HostRecord) == SLOTS_OFFSET && TABLE_BYTES == 1664);

// Why a table cannot be used.
struct StoreError {
    enum Kind : uint8_t { Io, LayoutMismatch, StampMismatch, WriterActive } kind = Io;
    int os_error = 0;  // Io only
    // Io(PermissionDenied), LayoutMismatch, ...
    std::string debug() const;
};

// The name of an operating-system error's kind, as the Io debug form writes it.
const char* io_kind_name(int os_error);

// The stamp of this host (the pool is built first so that its widths are known), the text it
// is made of, and its FNV-1a hash.
std::string stamp_text(std::string_view vendor_bytes, uint32_t signature, uint32_t primary, uint32_t total);
std::string host_stamp();
uint64_t fnv1a64(std::string_view bytes);

// The folder from VANTREL_CALIBRATION_DIR, else XDG_CACHE_HOME, else HOME; none when all three
// are unset. The lookup is a parameter so that tests give their own environment.
std::optional<std::string> calibration_folder(const char* (*lookup)(const char*));
std::optional<std::string> calibration_folder();
std::string table_file_name(uint64_t stamp_hash);

// An open table: the mapping of its first 1664 bytes and the open file. Move-only; dropping it
// unmaps and closes.
struct CalibrationStore {
    uint8_t* base = nullptr;
    size_t len = 0;
    uint64_t stamp_hash = 0;
    int fd = -1;

    CalibrationStore() = default;
    CalibrationStore(CalibrationStore&& o) noexcept;
    CalibrationStore& operator=(CalibrationStore&& o) noexcept;
    CalibrationStore(const CalibrationStore&) = delete;
    CalibrationStore& operator=(const CalibrationStore&) = delete;
    ~CalibrationStore();

    struct Snapshot {
        HostRecord record;
        std::vector<AccelCalibration> slots;  // the first min(slot_count, 8)
    };
    // A stable copy of the host record and its slots; none after 1,024 attempts that met a
    // write in progress or a counter that moved. A counter left odd by a writer that is gone is
    // closed here (its half-written record dropped), so a dead writer blocks nobody for ever.
    std::optional<Snapshot> read();
};

std::variant<CalibrationStore, StoreError> open_table(const std::string& folder, uint64_t stamp_hash);

// Writes a fresh header over the mapping: no record, no lease, counter 0.
void lay_out(uint8_t* base, uint64_t stamp_hash);

// The writer lease on one open table; dropping it releases the lease.
struct WriterGuard {
    CalibrationStore* table = nullptr;
    uint32_t pid = 0;

    WriterGuard(CalibrationStore* t, uint32_t p) : table(t), pid(p) {}
    WriterGuard(WriterGuard&& o) noexcept : table(o.table), pid(o.pid) { o.table = nullptr; }
    WriterGuard(const WriterGuard&) = delete;
    WriterGuard& operator=(const WriterGuard&) = delete;
    WriterGuard& operator=(WriterGuard&&) = delete;
    ~WriterGuard();
};

// The lease, or none when another writer is active. A holder is replaced only when its process
// is gone; a write it left half done is closed before the lease is handed out.
std::optional<WriterGuard> acquire_lease(CalibrationStore& table);

// Stores a record under the lease. With `slots` the record's slots are written back and
// slot_count set to their number (at most 8); without, slot_count becomes 0.
void write_record(CalibrationStore& table, const HostRecord& record,
                  const std::vector<AccelCalibration>* slots = nullptr);

// Whether process `pid` no longer exists (0 counts as gone).
bool process_gone(uint32_t pid);

}  // namespace vantrel::sched::calibration_store
