// The host profile: the calibration table file (layout, opening, the lock-free read, the lease),
// the table-or-draw choice, the pinned profile, the draw's arithmetic, and processes sharing one
// table. Every test that can touch a table points it at a temporary folder; child processes are
// this executable started again with a role in VESK_CALIBRATION_CHILD.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vantrel/arena.h"
#include "vantrel/calibration_store.h"
#include "vantrel/host_profile.h"
#include "vantrel/join.h"
#include "vantrel/notice.h"
#include "support/notice_capture.h"
#include "vantrel/par_iter.h"
#include "vantrel/plan.h"

extern char** environ;

using namespace vantrel::sched;
namespace cs = vantrel::sched::calibration_store;
namespace fs = std::filesystem;
using par_iter::Draw;
using par_iter::HostProfile;

namespace {

// A fresh folder under the system's temporary folder, removed afterwards.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string tpl = (fs::temp_directory_path() / "vantrel-cal-XXXXXX").string();
        path = mkdtemp(tpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string str() const { return path.string(); }
};

// Sets or unsets one environment variable for a scope.
struct EnvVar {
    std::string name;
    std::optional<std::string> old;
    EnvVar(const char* n, const char* value) : name(n) {
        if (const char* v = std::getenv(n)) old = v;
        if (value) setenv(n, value, 1);
        else unsetenv(n);
    }
    ~EnvVar() {
        if (old) setenv(name.c_str(), old->c_str(), 1);
        else unsetenv(name.c_str());
    }
};

std::string hex_bytes(const uint8_t* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        if (i) out += ' ';
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

std::vector<uint8_t> file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

constexpr uint64_t HASH = 0x0123456789abcdefull;

cs::CalibrationStore open_ok(const std::string& folder, uint64_t hash = HASH) {
    auto r = cs::open_table(folder, hash);
    if (auto* e = std::get_if<cs::StoreError>(&r)) ADD_FAILURE() << e->debug();
    return std::move(std::get<cs::CalibrationStore>(r));
}

fs::path table_path(const TempDir& d, uint64_t hash = HASH) { return d.path / cs::table_file_name(hash); }

uint32_t& seq_word(cs::CalibrationStore& t) { return *reinterpret_cast<uint32_t*>(t.base + 16); }
uint32_t& lease_word(cs::CalibrationStore& t) { return *reinterpret_cast<uint32_t*>(t.base + 20); }

cs::HostRecord record(uint64_t dispatch, uint64_t collapse, uint64_t wake, uint32_t agreeing, uint64_t drawn_at = 0) {
    cs::HostRecord r;
    r.dispatch_ns = dispatch;
    r.collapse_ns = collapse;
    r.wake_ns = wake;
    r.drawn_at_s = drawn_at ? drawn_at : uint64_t(time(nullptr));
    r.spread_per_mille = 40;
    r.record_version = 9;
    r.occupancy_per_mille = 990;
    r.agreeing_draws = agreeing;
    return r;
}

void store(const TempDir& d, const cs::HostRecord& r) {
    auto t = open_ok(d.str());
    auto lease = cs::acquire_lease(t);
    ASSERT_TRUE(lease);
    cs::write_record(t, r);
}

std::optional<cs::HostRecord> stored(const TempDir& d) {
    auto t = open_ok(d.str());
    auto s = t.read();
    if (!s || s->record.record_version == 0) return std::nullopt;
    return s->record;
}

// The pid of a process that has exited and been reaped.
uint32_t dead_pid() {
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
    if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) return 0;
    int status = 0;
    waitpid(pid, &status, 0);
    return uint32_t(pid);
}

// ---- child processes --------------------------------------------------------------------------

struct Child {
    pid_t pid = -1;
    std::string output;  // file receiving its standard error
};

// Starts this executable again with a role; `env` entries are added ("NAME=value") or removed
// ("NAME").
Child spawn_child(const std::string& role, const std::vector<std::string>& env, const std::string& err_path = "") {
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        std::string name = kv.substr(0, kv.find('='));
        bool dropped = name == "VESK_CALIBRATION_CHILD";
        for (const auto& x : env)
            if (x.substr(0, x.find('=')) == name) dropped = true;
        if (!dropped) vars.push_back(kv);
    }
    vars.push_back("VESK_CALIBRATION_CHILD=" + role);
    for (const auto& x : env)
        if (x.find('=') != std::string::npos) vars.push_back(x);
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    char* argv[] = {self.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!err_path.empty()) posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Child c;
    c.output = err_path;
    if (posix_spawn(&c.pid, self.c_str(), &actions, nullptr, argv, envp.data()) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return c;
}

int wait_exit(const Child& c) {
    int status = 0;
    if (c.pid <= 0 || waitpid(c.pid, &status, 0) != c.pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Role "hammer": many lease-guarded writes of self-consistent records and reads that check
// every record they see is whole.
int child_hammer() {
    const char* dir = std::getenv("VESK_CAL_DIR");
    auto r = cs::open_table(dir, HASH);
    if (!std::holds_alternative<cs::CalibrationStore>(r)) return 2;
    auto& t = std::get<cs::CalibrationStore>(r);
    uint64_t me = uint64_t(getpid());
    int writes = 0;
    for (int i = 0; i < 3000; ++i) {
        if (auto s = t.read(); s && s->record.record_version != 0) {
            const auto& rec = s->record;
            if (rec.collapse_ns != rec.dispatch_ns * 2 || rec.wake_ns != rec.dispatch_ns * 3 ||
                rec.drawn_at_s != rec.dispatch_ns + 7 || rec.agreeing_draws != uint32_t(rec.dispatch_ns % 1000))
                return 3;
        }
        if (i % 8 == 0) {
            if (auto lease = cs::acquire_lease(t)) {
                uint64_t v = me * 100000 + uint64_t(i) + 1;
                cs::HostRecord rec;
                rec.dispatch_ns = v;
                rec.collapse_ns = v * 2;
                rec.wake_ns = v * 3;
                rec.drawn_at_s = v + 7;
                rec.record_version = 9;
                rec.agreeing_draws = uint32_t(v % 1000);
                cs::write_record(t, rec);
                ++writes;
            }
        }
    }
    return writes > 0 ? 0 : 4;
}

// Role "die-mid-write": takes the lease, opens a write (the counter goes odd), half-writes the
// record, tells the parent through a marker file, and waits to be killed.
int child_die_mid_write() {
    const char* dir = std::getenv("VESK_CAL_DIR");
    auto r = cs::open_table(dir, HASH);
    if (!std::holds_alternative<cs::CalibrationStore>(r)) return 2;
    auto& t = std::get<cs::CalibrationStore>(r);
    auto lease = cs::acquire_lease(t);
    if (!lease) return 3;
    std::atomic_ref<uint32_t>(seq_word(t)).fetch_add(1);
    std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(t.base + 64)).store(777);
    std::ofstream(std::string(dir) + "/ready").put('1');
    for (;;) pause();
}

// Role "profile": asks for the host profile as a fresh process does, and prints it.
int child_profile() {
    HostProfile p = par_iter::host_dispatch_profile();
    std::fprintf(stderr, "profile %llu,%llu,%llu\n", (unsigned long long)p.dispatch_ns,
                 (unsigned long long)p.collapse_ns, (unsigned long long)p.wake_ns);
    // A join after publishing runs as usual.
    auto [a, b] = arena::join_context(plan::JobPlan::make(1000), [] { return 1; }, [] { return 2; });
    return (p.collapse_ns >= p.dispatch_ns && p.dispatch_ns >= 1 && a + b == 3) ? 0 : 5;
}

// Role "first-parallel": the first parallel-for of a fresh process. Every item is covered once; a
// leaf that starts before the pool stands with a profile published runs on the calling thread.
// Prints how many leaves did; with nothing pinned the draw goes on behind the call, and the
// process waits for it (and its offer to the table) as it exits.
int child_first_parallel() {
    constexpr size_t kItems = 4096;
    std::vector<uint8_t> covered(kItems, 0);
    std::atomic<int> serial{0}, misplaced{0};
    const std::thread::id caller = std::this_thread::get_id();
    par_iter::fill_indexed(
        plan::JobPlan::make(uint32_t(kItems)), std::span<uint8_t>(covered), 4, [&](uint64_t, std::span<uint8_t> part) {
            if (par_iter::HOST_COLLAPSE_THRESHOLD_NS.load() == 0 || !arena_numa::NumaArena::global_if_built()) {
                serial.fetch_add(1);
                if (std::this_thread::get_id() != caller) misplaced.fetch_add(1);
            }
            // Slow enough that the call outlives a quick draw now and then.
            for (uint8_t& c : part) {
                auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(2);
                while (std::chrono::steady_clock::now() < until) {}
                c += 1;
            }
        });
    std::fprintf(stderr, "serial leaves %d\n", serial.load());
    for (uint8_t c : covered)
        if (c != 1) return 6;
    return misplaced.load() == 0 ? 0 : 7;
}

// ---- layout -----------------------------------------------------------------------------------

TEST(CalibrationTable, FreshLayoutAndRecordAreByteExact) {
    TempDir d;
    auto t = open_ok(d.str());
    EXPECT_EQ(fs::file_size(table_path(d)), cs::TABLE_BYTES);
    EXPECT_EQ(hex_bytes(t.base, 64),
              "01 00 00 00 57 44 5a 51 09 00 00 00 40 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
              "ef cd ab 89 67 45 23 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    {
        auto lease = cs::acquire_lease(t);
        ASSERT_TRUE(lease);
        cs::HostRecord r;
        r.dispatch_ns = 0x1122;
        r.collapse_ns = 0x3344;
        r.wake_ns = 0x55;
        r.drawn_at_s = 0x66778899;
        r.spread_per_mille = 0xAB;
        r.record_version = 9;
        r.occupancy_per_mille = cs::OCCUPANCY_UNMEASURED;
        r.agreeing_draws = 2;
        r.reserved[0] = 0xEE;
        cs::write_record(t, r);
    }
    EXPECT_EQ(hex_bytes(t.base + 64, 64),
              "22 11 00 00 00 00 00 00 44 33 00 00 00 00 00 00 55 00 00 00 00 00 00 00 99 88 77 66 00 00 00 00 "
              "ab 00 00 00 09 00 00 00 ff ff ff ff 02 00 00 00 ee 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    // One write: the counter went odd and back to even; the lease was taken once and released.
    EXPECT_EQ(hex_bytes(t.base + 16, 16), "02 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00");
    auto s = t.read();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->record.collapse_ns, 0x3344u);
    EXPECT_EQ(s->record.reserved[0], 0xEE);
    EXPECT_TRUE(s->slots.empty());
}

TEST(CalibrationTable, NameStampAndFolderRules) {
    EXPECT_EQ(cs::table_file_name(0xabc), "vantrel-0000000000000abc.cal");
    EXPECT_EQ(cs::fnv1a64(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(cs::fnv1a64("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(cs::stamp_text(std::string_view("GenuineIntel", 12), 0x906ea, 8, 16),
              "vendor=GenuineIntel;sig=0x000906ea;arch=x86_64;os=linux;primary=8;total=16;v=9");
    EXPECT_EQ(cs::stamp_text(std::string_view("Odd\xff\0\0", 6), 0, 1, 1),
              "vendor=Odd\xEF\xBF\xBD;sig=0x00000000;arch=x86_64;os=linux;primary=1;total=1;v=9");
    std::string stamp = cs::host_stamp();
    EXPECT_NE(stamp.find(";arch=x86_64;os=linux;primary="), std::string::npos) << stamp;
    EXPECT_EQ(stamp.substr(stamp.size() - 4), ";v=9");

    struct Case {
        const char *dir, *xdg, *home;
        std::optional<std::string> folder;
    } cases[] = {
        {"/x/cal", "/tmp/c", "/home/u", "/x/cal"},
        {nullptr, "/tmp/c", "/home/u", "/tmp/c/vantrel/calibration"},
        {nullptr, "/tmp/c/", nullptr, "/tmp/c/vantrel/calibration"},
        {nullptr, nullptr, "/home/u", "/home/u/.cache/vantrel/calibration"},
        {nullptr, nullptr, nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        static const Case* current;
        current = &c;
        auto folder = cs::calibration_folder([](const char* name) -> const char* {
            if (std::strcmp(name, "VANTREL_CALIBRATION_DIR") == 0) return current->dir;
            if (std::strcmp(name, "XDG_CACHE_HOME") == 0) return current->xdg;
            if (std::strcmp(name, "HOME") == 0) return current->home;
            return nullptr;
        });
        EXPECT_EQ(folder, c.folder);
    }
}

// The real environment: with only XDG_CACHE_HOME, then only HOME, pointing at temporary
// folders, the choice creates the folder and stores its draw there.
TEST(CalibrationTable, ChoiceStoresUnderTheCacheFolders) {
    CaptureNotices cap;
    EnvVar no_dir("VANTREL_CALIBRATION_DIR", nullptr);
    for (const char* var : {"XDG_CACHE_HOME", "HOME"}) {
        TempDir d;
        EnvVar xdg("XDG_CACHE_HOME", std::strcmp(var, "XDG_CACHE_HOME") == 0 ? d.str().c_str() : nullptr);
        EnvVar home("HOME", std::strcmp(var, "HOME") == 0 ? d.str().c_str() : nullptr);
        par_iter::ChoiceInputs in;
        in.folder = cs::calibration_folder();
        ASSERT_TRUE(in.folder) << var;
        in.stamp_hash = HASH;
        in.draw = [] { return Draw{990, 1000, 20000, 3000, 10, true}; };
        auto p = par_iter::choose_with_table(in);
        EXPECT_EQ(p.collapse_ns, 20000u);
        fs::path expected = d.path / (std::strcmp(var, "HOME") == 0 ? ".cache" : "") / "vantrel" / "calibration" /
                            cs::table_file_name(HASH);
        EXPECT_TRUE(fs::exists(expected)) << expected;
    }
}

// ---- opening ----------------------------------------------------------------------------------

TEST(CalibrationTable, OpeningShortForeignAndLongFiles) {
    for (size_t size : {size_t(0), size_t(100)}) {
        TempDir d;
        write_file(table_path(d), std::vector<uint8_t>(size, 0xAA));
        auto t = open_ok(d.str());
        EXPECT_EQ(fs::file_size(table_path(d)), cs::TABLE_BYTES) << size;
        auto s = t.read();
        ASSERT_TRUE(s);
        EXPECT_EQ(s->record.record_version, 0u) << size;
    }
    {
        // An outdated layout is reported and left as it is.
        TempDir d;
        { auto t = open_ok(d.str()); }
        auto bytes = file_bytes(table_path(d));
        bytes[8] = 8;
        write_file(table_path(d), bytes);
        auto r = cs::open_table(d.str(), HASH);
        ASSERT_TRUE(std::holds_alternative<cs::StoreError>(r));
        EXPECT_EQ(std::get<cs::StoreError>(r).debug(), "LayoutMismatch");
        EXPECT_EQ(file_bytes(table_path(d)), bytes);
        // So is a bad magic.
        bytes[8] = 9;
        bytes[7] = 0;
        write_file(table_path(d), bytes);
        EXPECT_EQ(std::get<cs::StoreError>(cs::open_table(d.str(), HASH)).debug(), "LayoutMismatch");
    }
    {
        // A file laid out for another stamp, under this stamp's name.
        TempDir d;
        { auto t = open_ok(d.str(), 0x42); }
        fs::rename(table_path(d, 0x42), table_path(d));
        auto r = cs::open_table(d.str(), HASH);
        ASSERT_TRUE(std::holds_alternative<cs::StoreError>(r));
        EXPECT_EQ(std::get<cs::StoreError>(r).debug(), "StampMismatch");
    }
    {
        // A longer valid file is used and keeps its length.
        TempDir d;
        store(d, record(1000, 5000, 300, 1));
        fs::resize_file(table_path(d), 4096);
        auto s = stored(d);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->dispatch_ns, 1000u);
        EXPECT_EQ(fs::file_size(table_path(d)), 4096u);
    }
    {
        // A folder path that is a file.
        TempDir d;
        write_file(d.path / "plain", {1});
        auto r = cs::open_table((d.path / "plain" / "deeper").string(), HASH);
        ASSERT_TRUE(std::holds_alternative<cs::StoreError>(r));
        EXPECT_EQ(std::get<cs::StoreError>(r).debug(), "Io(AlreadyExists)");
        EXPECT_EQ(std::get<cs::StoreError>(cs::open_table((d.path / "plain").string(), HASH)).debug(),
                  "Io(AlreadyExists)");
    }
}

// ---- reading, writing and the lease ---------------------------------------------------------

TEST(CalibrationTable, ReadTakesAtMostEightSlotsAndAnAgreementUpdateKeepsThem) {
    TempDir d;
    auto t = open_ok(d.str());
    for (uint32_t i = 0; i < 8; ++i)
        for (uint32_t w = 0; w < 24; ++w) reinterpret_cast<uint64_t*>(t.base + 128 + 192 * i)[w] = i * 100 + w;
    *reinterpret_cast<uint32_t*>(t.base + 40) = 12;
    auto s = t.read();
    ASSERT_TRUE(s);
    ASSERT_EQ(s->slots.size(), 8u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s->slots.data()) % 64, 0u);
    EXPECT_EQ(s->slots[7].words[23], 723u);
    {
        auto lease = cs::acquire_lease(t);
        ASSERT_TRUE(lease);
        cs::write_record(t, record(1, 2, 3, 4), &s->slots);
    }
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(t.base + 40), 8u);
    EXPECT_EQ(t.read()->slots[5].words[1], 501u);
    {
        auto lease = cs::acquire_lease(t);
        cs::write_record(t, record(1, 2, 3, 0));  // a new record drops the slots
    }
    EXPECT_TRUE(t.read()->slots.empty());
}

TEST(CalibrationTable, OddCounterOfALiveWriterMakesReadsGiveUp) {
    TempDir d;
    auto t = open_ok(d.str());
    seq_word(t) = 1;
    lease_word(t) = uint32_t(getpid());  // a writer that is alive
    EXPECT_FALSE(t.read());
    EXPECT_EQ(seq_word(t), 1u);
}

TEST(CalibrationTable, OddCounterOfAGoneWriterIsClosedByTheNextReader) {
    TempDir d;
    store(d, record(1000, 5000, 300, 3));
    auto t = open_ok(d.str());
    for (uint32_t holder : {dead_pid(), 0u}) {
        seq_word(t) += 1;
        lease_word(t) = holder;
        auto s = t.read();
        ASSERT_TRUE(s) << holder;
        // The record was half written: it no longer counts, and the lease is free again.
        EXPECT_EQ(s->record.record_version, 0u);
        EXPECT_EQ(seq_word(t) % 2, 0u);
        EXPECT_EQ(lease_word(t), 0u);
    }
}

TEST(CalibrationTable, LeaseOfAGoneHolderIsTakenOverAndTheFormerHolderIsTold) {
    CaptureNotices cap;
    TempDir d;
    auto t = open_ok(d.str());
    uint32_t me = uint32_t(getpid());
    {
        auto first = cs::acquire_lease(t);
        ASSERT_TRUE(first);
        // Re-acquiring in the same process answers the held lease.
        EXPECT_TRUE(cs::acquire_lease(t));
        lease_word(t) = me;
        // Another process, gone now, took the lease meanwhile.
        lease_word(t) = 4000000;
    }
    ASSERT_EQ(captured().size(), 1u);
    EXPECT_EQ(captured()[0], "vantrel: the calibration lease held by pid " + std::to_string(me) +
                                 " was taken by pid 4000000 mid-measurement; leaving it with the new holder");
    EXPECT_EQ(lease_word(t), 4000000u);

    // A gone holder's lease is taken over; a live holder's is not.
    lease_word(t) = dead_pid();
    {
        auto lease = cs::acquire_lease(t);
        EXPECT_TRUE(lease);
        EXPECT_EQ(lease_word(t), me);
    }
    EXPECT_EQ(lease_word(t), 0u);
    lease_word(t) = 1;  // init, always alive
    EXPECT_FALSE(cs::acquire_lease(t));
    EXPECT_EQ(lease_word(t), 1u);
}

// ---- processes sharing one table ------------------------------------------------------------

TEST(CalibrationProcesses, ConcurrentWritersAndReadersNeverSeeATornRecord) {
    TempDir d;
    { auto t = open_ok(d.str()); }
    std::vector<Child> kids;
    for (int i = 0; i < 4; ++i) kids.push_back(spawn_child("hammer", {"VESK_CAL_DIR=" + d.str()}));
    for (auto& k : kids) EXPECT_EQ(wait_exit(k), 0);
    auto t = open_ok(d.str());
    auto s = t.read();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->record.collapse_ns, 2 * s->record.dispatch_ns);
    EXPECT_EQ(lease_word(t), 0u);
    EXPECT_EQ(seq_word(t) % 2, 0u);
}

TEST(CalibrationProcesses, AWriterKilledMidWriteBlocksNobody) {
    CaptureNotices cap;
    TempDir d;
    store(d, record(1000, 5000, 300, 2));
    Child k = spawn_child("die-mid-write", {"VESK_CAL_DIR=" + d.str()});
    ASSERT_GT(k.pid, 0);
    for (int i = 0; i < 3000 && !fs::exists(d.path / "ready"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(d.path / "ready"));
    kill(k.pid, SIGKILL);
    EXPECT_EQ(wait_exit(k), 128 + SIGKILL);

    // The next process finds no trustworthy record, draws, and stores its draw.
    par_iter::ChoiceInputs in;
    in.folder = d.str();
    in.stamp_hash = HASH;
    int draws = 0;
    in.draw = [&] {
        ++draws;
        return Draw{900, 1100, 6000, 200, 30, true};
    };
    auto p = par_iter::choose_with_table(in);
    EXPECT_EQ(draws, 1);
    EXPECT_EQ(p.dispatch_ns, 1100u);
    auto s = stored(d);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->dispatch_ns, 1100u);
    EXPECT_EQ(s->agreeing_draws, 0u);
}

// A fresh process draws and offers its draw; the next one serves it.
TEST(CalibrationProcesses, LaterProcessesReuseTheStoredProfile) {
    TempDir d;
    std::vector<std::string> env = {"VANTREL_CALIBRATION_DIR=" + d.str(), "VANTREL_SERVE_POLICY=any",
                                    "VANTREL_OCCUPANCY=1", "VANTREL_HOST_PROFILE_NS"};
    std::string first_err = (d.path / "first.txt").string(), second_err = (d.path / "second.txt").string();
    Child first = spawn_child("profile", env, first_err);
    ASSERT_EQ(wait_exit(first), 0) << read_text(first_err);
    std::string first_out = read_text(first_err);
    EXPECT_NE(first_out.find("vantrel: this draw is stored and provisional"), std::string::npos) << first_out;
    Child second = spawn_child("profile", env, second_err);
    ASSERT_EQ(wait_exit(second), 0) << read_text(second_err);
    std::string second_out = read_text(second_err);
    EXPECT_NE(second_out.find("READ from the stored record, not measured"), std::string::npos) << second_out;
    // Both processes route by the same figures.
    auto line = [](const std::string& out) { return out.substr(out.rfind("\nprofile ") + 1); };
    EXPECT_EQ(line(first_out), line(second_out));
}


// The first parallel-for of a fresh process does not wait for the draw: it starts its leaves on
// the calling thread while the draw runs behind it, covers every item once, and the draw is
// still offered to the table before the process ends.
TEST(CalibrationProcesses, TheFirstParallelCallRunsWhileTheDrawIsMadeBehindIt) {
    TempDir d;
    std::vector<std::string> env = {"VANTREL_CALIBRATION_DIR=" + d.str(), "VANTREL_OCCUPANCY=1",
                                    "VANTREL_HOST_PROFILE_NS"};
    for (int round = 0; round < 2; ++round) {
        std::string err = (d.path / ("first-" + std::to_string(round) + ".txt")).string();
        Child c = spawn_child("first-parallel", env, err);
        ASSERT_EQ(wait_exit(c), 0) << read_text(err);
        std::string out = read_text(err);
        EXPECT_NE(out.find("serial leaves "), std::string::npos) << out;
        // The draw finished and was offered to the table as the process ended.
        EXPECT_NE(out.find("vantrel: host profile "), std::string::npos) << out;
        EXPECT_TRUE(out.find("vantrel: this draw is stored") != std::string::npos ||
                    out.find("the cheaper record stands") != std::string::npos)
            << out;
    }
    auto opened = cs::open_table(d.str(), cs::fnv1a64(cs::host_stamp()));
    ASSERT_TRUE(std::holds_alternative<cs::CalibrationStore>(opened));
    auto s = std::get<cs::CalibrationStore>(opened).read();
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->record.record_version, 9u);
    EXPECT_GE(s->record.dispatch_ns, 1u);
}

// With a pinned profile nothing is drawn, but the pool is still built behind the first parallel
// call: its first leaf, at least, runs on the calling thread before the pool stands, and every
// item is covered once.
TEST(CalibrationProcesses, TheFirstParallelCallRunsWhileThePoolIsBuiltBehindIt) {
    TempDir d;
    std::vector<std::string> env = {"VANTREL_CALIBRATION_DIR=" + d.str(), "VANTREL_HOST_PROFILE_NS=900,4000,1200"};
    std::string err = (d.path / "first-pinned.txt").string();
    Child c = spawn_child("first-parallel", env, err);
    ASSERT_EQ(wait_exit(c), 0) << read_text(err);
    std::string out = read_text(err);
    auto at = out.find("serial leaves ");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_GE(std::stoi(out.substr(at + 14)), 1) << out;
    // Pinned: no draw, no table.
    EXPECT_EQ(out.find("vantrel: host profile "), std::string::npos) << out;
    for (const auto& entry : fs::directory_iterator(d.path)) EXPECT_NE(entry.path().extension(), ".cal") << out;
}

// ---- the draw's arithmetic --------------------------------------------------------------------

TEST(HostDraw, CrossoverRule) {
    using par_iter::crossover_at;
    using par_iter::SweepPoint;
    // Splitting never catches up: the inline time at the largest size.
    EXPECT_EQ(crossover_at(SweepPoint{600, 900}, SweepPoint{1300, 1500}, true), 1300u);
    EXPECT_EQ(crossover_at(std::nullopt, SweepPoint{1300, 1500}, false), std::nullopt);
    // Splitting already wins at the first size: that size's inline time, no interpolation.
    EXPECT_EQ(crossover_at(std::nullopt, SweepPoint{1000, 700}, false), 1000u);
    EXPECT_EQ(crossover_at(std::nullopt, SweepPoint{1000, 1000}, false), 1000u);
    // Between two points, on the straight line through them.
    EXPECT_EQ(crossover_at(SweepPoint{1000, 1300}, SweepPoint{2000, 1900}, false), 1750u);
    // A current inline time not above the previous one takes the current time.
    EXPECT_EQ(crossover_at(SweepPoint{2000, 2300}, SweepPoint{1900, 1800}, false), 1900u);
}

TEST(HostDraw, SweepSummaryOccupancyAndSampleList) {
    auto s = par_iter::summarize_sweep({5, 5, 5, 5, 5, 5, 5, 5, 5});
    EXPECT_EQ(s.median, 5u);
    EXPECT_EQ(s.spread_per_mille, 0u);
    s = par_iter::summarize_sweep({0, 0, 0, 0, 0, 0, 0, 0, 7});  // a median of 0 divides by 1
    EXPECT_EQ(s.median, 0u);
    EXPECT_EQ(s.spread_per_mille, 7000u);
    s = par_iter::summarize_sweep({900, 100, 200, 300, 400, 500, 600, 700, 800});
    EXPECT_EQ(s.median, 500u);
    EXPECT_EQ(s.spread_per_mille, 1600u);  // (900 - 100) * 1000 / 500
    EXPECT_EQ(s.iqr_per_mille, 800u);      // (700 - 300) * 1000 / 500
    s = par_iter::summarize_sweep({0, 0, 0, 0, 1, 1, 1, 1, UINT64_MAX});
    EXPECT_EQ(s.spread_per_mille, UINT32_MAX);

    EXPECT_EQ(par_iter::occupancy_of(true, 100, 600, 1000, 2000), 500u);
    EXPECT_EQ(par_iter::occupancy_of(true, 100, 5000, 1000, 2000), 1000u);
    EXPECT_EQ(par_iter::occupancy_of(true, 100, 600, 2000, 2000), 1000u);  // the wall clock did not move
    EXPECT_EQ(par_iter::occupancy_of(false, 100, 600, 1000, 2000), std::nullopt);
    EXPECT_EQ(par_iter::sample_list({12, 13, 40}), "[12, 13, 40]");
}

// A draw runs while its process is choosing the profile: the pool's own questions about the
// profile meanwhile get zeros instead of starting a choice of their own.
struct Choosing {
    Choosing() { par_iter::CALIBRATING.store(true); }
    ~Choosing() { par_iter::CALIBRATING.store(false); }
};

// The real draw on this pool: figures in their relations, the wake switch restored, and the
// notices that the sample switch turns on.
TEST(HostDraw, DrawTimesThePoolAndRestoresTheWakeSwitch) {
    CaptureNotices cap;
    Choosing choosing;
    EnvVar samples("VANTREL_PROFILE_SAMPLES", "");
    Draw d = par_iter::draw_host_dispatch(nullptr);
    EXPECT_GE(d.dispatch_ns, 1u);
    EXPECT_GE(d.collapse_ns, d.dispatch_ns);
    EXPECT_TRUE(d.storable);
    if (d.occupancy_per_mille) {
        EXPECT_LE(*d.occupancy_per_mille, 1000u);
    }
    EXPECT_TRUE(arena_local::DISPATCH_USE_JEC_WAKE);
    size_t points = 0, sweeps = 0;
    for (const auto& line : captured()) {
        if (line.rfind("profile point: min ", 0) == 0) ++points;
        if (line.rfind("profile sweep: min ", 0) == 0) ++sweeps;
    }
    EXPECT_EQ(sweeps, 2u);
    EXPECT_GE(points, 2u * 2 * 9);  // each sweep: nine crossovers of at least one size, two points each
}

// On a pool worker the draw runs on its own thread while the worker keeps serving the pool.
TEST(HostDraw, WorkerDrawsOnACalibrationThread) {
    Choosing choosing;
    std::atomic<bool> named{false};
    Draw d;
    arena::join_context(
        plan::JobPlan::make(1000),
        [&] {
            arena_local::WorkerCtx* ctx = arena_local::WORKER_CTX;
            if (!ctx || !ctx->pool_thread) return;
            std::thread watch([&] {
                for (int i = 0; i < 2000 && !named; ++i) {
                    for (const auto& e : fs::directory_iterator("/proc/self/task")) {
                        std::ifstream comm(e.path() / "comm");
                        std::string name;
                        // Linux keeps the first 15 bytes of a thread's name.
                        if (std::getline(comm, name) && name == std::string("vantrel-calibration").substr(0, 15))
                            named = true;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
            d = par_iter::draw_host_dispatch(ctx);
            watch.join();
        },
        [] {});
    if (d.collapse_ns == 1) GTEST_SKIP() << "the join ran both halves off the pool";
    EXPECT_TRUE(d.storable);
    EXPECT_GE(d.collapse_ns, d.dispatch_ns);
    EXPECT_TRUE(named.load());
}

// ---- the pinned profile and the maximum age -------------------------------------------------

TEST(HostProfileSettings, PinnedProfile) {
    struct Case {
        const char* value;
        std::optional<HostProfile> profile;
        const char* notice;
    } cases[] = {
        {" 900 , 4000,+1200", HostProfile{900, 4000, 1200}, nullptr},
        {"900,100,5", HostProfile{900, 100, 5}, nullptr},  // used as written
        {"\xE3\x80\x80" "900\xC2\xA0,4000,1200", HostProfile{900, 4000, 1200}, nullptr},
        {"900,4000", std::nullopt,
         "vantrel: VANTREL_HOST_PROFILE_NS wants dispatch,collapse,wake in ns; the wake field is missing, so "
         "measuring this host instead"},
        {"900,4000,1200,", std::nullopt,
         "vantrel: VANTREL_HOST_PROFILE_NS takes exactly dispatch,collapse,wake; measuring this host instead"},
        {"900,4000,1200,5", std::nullopt,
         "vantrel: VANTREL_HOST_PROFILE_NS takes exactly dispatch,collapse,wake; measuring this host instead"},
        {"900,0,1200", std::nullopt,
         "vantrel: VANTREL_HOST_PROFILE_NS collapse is zero, which marks an uncalibrated profile; measuring this host "
         "instead"},
        {"900,abc,1200", std::nullopt,
         "vantrel: VANTREL_HOST_PROFILE_NS collapse field \"abc\" is not a nanosecond count (invalid digit found in "
         "string); measuring this host instead"},
        {"900,,1200", std::nullopt,
         "vantrel: VANTREL_HOST_PROFILE_NS collapse field \"\" is not a nanosecond count (cannot parse integer from "
         "empty string); measuring this host instead"},
        {"-5,1,1", std::nullopt,
         "vantrel: VANTREL_HOST_PROFILE_NS dispatch field \"-5\" is not a nanosecond count (invalid digit found in "
         "string); measuring this host instead"},
        {"1, 18446744073709551616 ,1", std::nullopt,
         "vantrel: VANTREL_HOST_PROFILE_NS collapse field \" 18446744073709551616 \" is not a nanosecond count "
         "(number too large to fit in target type); measuring this host instead"},
        {"1,\"2\",3", std::nullopt,
         "vantrel: VANTREL_HOST_PROFILE_NS collapse field \"\\\"2\\\"\" is not a nanosecond count (invalid digit "
         "found in string); measuring this host instead"},
        {"\xff", std::nullopt, "vantrel: VANTREL_HOST_PROFILE_NS is not valid UTF-8; measuring this host instead"},
    };
    for (const Case& c : cases) {
        CaptureNotices cap;
        auto p = par_iter::parse_pinned_text(std::string(c.value));
        ASSERT_EQ(p.has_value(), c.profile.has_value()) << c.value;
        if (p) {
            EXPECT_EQ(p->dispatch_ns, c.profile->dispatch_ns);
            EXPECT_EQ(p->collapse_ns, c.profile->collapse_ns);
            EXPECT_EQ(p->wake_ns, c.profile->wake_ns);
        }
        std::vector<std::string> want;
        if (c.notice) want.push_back(c.notice);
        EXPECT_EQ(captured(), want) << c.value;
    }
    CaptureNotices cap;
    EXPECT_FALSE(par_iter::parse_pinned_text(std::nullopt));
    EXPECT_TRUE(captured().empty());
}

TEST(HostProfileSettings, MaximumAge) {
    CaptureNotices cap;
    EXPECT_EQ(par_iter::parse_max_age(std::nullopt), 86400u);
    EXPECT_EQ(par_iter::parse_max_age(std::string(" 0 ")), 0u);
    EXPECT_EQ(par_iter::parse_max_age(std::string("+3600")), 3600u);
    EXPECT_TRUE(captured().empty());
    EXPECT_EQ(par_iter::parse_max_age(std::string("-5")), 86400u);
    EXPECT_EQ(par_iter::parse_max_age(std::string("\xfe")), 86400u);
    EXPECT_EQ(captured(), (std::vector<std::string>{
                              "vantrel: VANTREL_CALIBRATION_MAX_AGE_S wants a whole number of seconds and got \"-5\" "
                              "(invalid digit found in string); using the default of 86400s",
                              "vantrel: VANTREL_CALIBRATION_MAX_AGE_S is not valid UTF-8; using the default of 86400s"}));
}

TEST(HostProfileSettings, Agreement) {
    EXPECT_EQ(par_iter::relative_diff_per_mille(1000, 1100), 95u);
    EXPECT_EQ(par_iter::relative_diff_per_mille(1000, 1400), 333u);
    EXPECT_EQ(par_iter::relative_diff_per_mille(0, 0), 0u);
    EXPECT_EQ(par_iter::relative_diff_per_mille(UINT64_MAX, 0), 1u);  // product and sum both saturate
    EXPECT_TRUE(par_iter::records_agree(record(1000, 5000, 0, 0), record(1100, 5200, 0, 0)));
    EXPECT_FALSE(par_iter::records_agree(record(1000, 5000, 300, 0), record(1100, 5200, 400, 0)));
}

// ---- the table-or-draw choice ---------------------------------------------------------------

// One choice against a table in a temporary folder, with a draw that counts its calls.
struct Choice {
    TempDir dir;
    int draws = 0;
    Draw next{990, 1000, 20000, 3000, 40, true};
    par_iter::ChoiceInputs in;
    Choice() {
        in.folder = dir.str();
        in.stamp_hash = HASH;
        in.draw = [this] {
            ++draws;
            return next;
        };
    }
    HostProfile run() {
        captured().clear();
        return par_iter::choose_with_table(in);
    }
};

std::string lines(const std::vector<std::string>& v) {
    std::string out;
    for (auto& l : v) out += l + "\n";
    return out;
}

TEST(HostProfileChoice, ProvisionalConfirmedAndRefusedDraws) {
    CaptureNotices cap;
    Choice c;
    // Empty table: the draw is stored, provisional.
    HostProfile p = c.run();
    EXPECT_EQ(c.draws, 1);
    EXPECT_EQ(p.dispatch_ns, 1000u);
    EXPECT_EQ(captured(), (std::vector<std::string>{
                              "vantrel: this draw is stored and provisional; nothing has agreed with it yet, so the "
                              "next start measures again and the two are compared"}));
    // Not served under the default policy: a cheaper agreeing draw confirms it.
    c.next.dispatch_ns = 950;
    p = c.run();
    EXPECT_EQ(c.draws, 2);
    EXPECT_EQ(captured(), (std::vector<std::string>{
                              "vantrel: this draw is stored with 1 agreeing draw(s) and serves the next start"}));
    EXPECT_EQ(stored(c.dir)->dispatch_ns, 950u);
    // Confirmed: served, no draw.
    p = c.run();
    EXPECT_EQ(c.draws, 2);
    EXPECT_EQ(p.dispatch_ns, 950u);
    EXPECT_EQ(p.collapse_ns, 20000u);
    EXPECT_TRUE(captured().empty());
}

TEST(HostProfileChoice, CostlierDrawsAreRefusedInFavourOfTheCheaperRecord) {
    CaptureNotices cap;
    {
        // Agreeing and costlier: the stored record gains the agreement, this process keeps its draw.
        Choice c;
        store(c.dir, record(1000, 20000, 3000, 0));
        c.next.dispatch_ns = 1100;
        HostProfile p = c.run();
        EXPECT_EQ(p.dispatch_ns, 1100u);
        EXPECT_EQ(lines(captured()),
                  "vantrel: this host's stored calibration dispatches in 1000 ns and this one in 1100; the cheaper "
                  "record stands and this process uses what it measured. It carries 1 agreeing draw(s) and serves "
                  "the next start\n");
        auto s = stored(c.dir);
        EXPECT_EQ(s->dispatch_ns, 1000u);
        EXPECT_EQ(s->agreeing_draws, 1u);
    }
    {
        // Disagreeing and costlier: nothing is written.
        Choice c;
        store(c.dir, record(1000, 20000, 3000, 0));
        c.next.dispatch_ns = 1400;
        c.run();
        EXPECT_EQ(lines(captured()),
                  "vantrel: this host's stored calibration dispatches in 1000 ns and this one in 1400; the cheaper "
                  "record stands and this process uses what it measured. It carries 0 agreeing draw(s), so it stays "
                  "provisional and the next start measures again\n");
        EXPECT_EQ(stored(c.dir)->agreeing_draws, 0u);
    }
    {
        // Refusal off: every draw is stored. Its count is the stored one plus one when they agree,
        // the stored one when the draw is costlier and disagrees, and 0 when it is cheaper and
        // disagrees.
        struct Case {
            const char* name;
            uint64_t dispatch;
            uint32_t count;
        } cases[] = {
            {"costlier, disagreeing", 1400, 3}, {"costlier, agreeing", 1100, 4},
            {"cheaper, agreeing", 950, 4},      {"equally cheap, disagreeing on the wake", 1000, 0},
            {"cheaper, disagreeing", 500, 0},
        };
        for (const Case& k : cases) {
            Choice c;
            store(c.dir, record(1000, 20000, 3000, 3, 5));
            c.in.policy = {levers::ServePolicy::SpreadPerMille, 10};  // spread 40 is above the limit
            c.in.refusal = false;
            c.next.dispatch_ns = k.dispatch;
            if (k.dispatch == 1000) c.next.wake_ns = 9000;
            c.run();
            EXPECT_EQ(c.draws, 1) << k.name;
            auto s = stored(c.dir);
            ASSERT_TRUE(s) << k.name;
            EXPECT_EQ(s->dispatch_ns, k.dispatch) << k.name;
            EXPECT_EQ(s->agreeing_draws, k.count) << k.name;
            EXPECT_EQ(lines(captured()),
                      k.count ? "vantrel: this draw is stored with " + std::to_string(k.count) +
                                    " agreeing draw(s) and serves the next start\n"
                              : std::string("vantrel: this draw is stored and provisional; nothing has agreed with it "
                                            "yet, so the next start measures again and the two are compared\n"))
                << k.name;
        }
    }
}

TEST(HostProfileChoice, ServePolicyAndAge) {
    CaptureNotices cap;
    uint64_t now = uint64_t(time(nullptr));
    struct Case {
        const char* name;
        levers::ServePolicy policy;
        uint32_t agreeing, occupancy;
        uint64_t drawn_at;
        bool served;
    } cases[] = {
        {"spread, provisional", {}, 0, 990, now, false},
        {"spread, confirmed", {}, 2, 990, now, true},
        {"any, provisional", {levers::ServePolicy::Any, 0}, 0, 990, now, true},
        {"occupancy below the floor", {levers::ServePolicy::Occupancy, 0}, 5, 850, now, false},
        {"occupancy at the floor", {levers::ServePolicy::Occupancy, 0}, 0, 900, now, true},
        {"occupancy unmeasured", {levers::ServePolicy::Occupancy, 0}, 0, cs::OCCUPANCY_UNMEASURED, now, true},
        {"spread limit above", {levers::ServePolicy::SpreadPerMille, 39}, 5, 990, now, false},
        {"spread limit at", {levers::ServePolicy::SpreadPerMille, 40}, 0, 990, now, true},
        {"too old", {}, 5, 990, now - 86401, false},
        {"just young enough", {}, 5, 990, now - 86000, true},
        {"drawn in the future", {}, 5, 990, now + 1000, true},
    };
    for (const Case& k : cases) {
        Choice c;
        c.in.policy = k.policy;
        auto r = record(1000, 20000, 3000, k.agreeing, k.drawn_at);
        r.occupancy_per_mille = k.occupancy;
        store(c.dir, r);
        c.next.dispatch_ns = 900;  // cheaper: stored when drawn
        HostProfile p = c.run();
        EXPECT_EQ(c.draws, k.served ? 0 : 1) << k.name;
        EXPECT_EQ(p.dispatch_ns, k.served ? 1000u : 900u) << k.name;
    }
}

TEST(HostProfileChoice, Reports) {
    CaptureNotices cap;
    EnvVar report("VANTREL_OCCUPANCY", "");
    {
        Choice c;
        // Drawn "in the future" (a clock set back since): age 0, whenever the test runs.
        store(c.dir, record(1000, 20000, 3000, 2, uint64_t(time(nullptr)) + 60));
        EnvVar age("VANTREL_CALIBRATION_MAX_AGE_S", "0");
        c.run();
        ASSERT_EQ(captured().size(), 1u);
        EXPECT_EQ(captured()[0],
                  "vantrel: host profile 1000,20000,3000 READ from the stored record, not measured; it was drawn 0 s "
                  "ago at 990 per mille occupancy with spread 40 per mille and serves until the layout version "
                  "changes");
    }
    {
        Choice c;
        auto r = record(1000, 20000, 3000, 2, uint64_t(time(nullptr)) - 100);
        r.occupancy_per_mille = cs::OCCUPANCY_UNMEASURED;
        store(c.dir, r);
        c.run();
        ASSERT_EQ(captured().size(), 1u);
        std::string line = captured()[0];
        EXPECT_EQ(line.substr(line.find(" at ")),
                  " at an unrecorded per mille occupancy with spread 40 per mille and serves until it is 86400 s old");
    }
    {
        Choice c;
        store(c.dir, record(1000, 20000, 3000, 0));
        c.next = Draw{std::nullopt, 1250, 20000, 3000, 70, true};
        c.run();
        EXPECT_EQ(lines(captured()),
                  "vantrel: host profile 1250,20000,3000\n"
                  "vantrel: host calibration measured no occupancy on this platform, spread 70 per mille\n"
                  "vantrel: this draw costs 1.25x the cheapest seen for this stamp (1250 against 1000 ns); two draws "
                  "disagree by 222,0,0 per mille on dispatch,collapse,wake; incumbent spread 40 occupancy Some(990), "
                  "offered spread 70 occupancy None\n"
                  "vantrel: this host's stored calibration dispatches in 1000 ns and this one in 1250; the cheaper "
                  "record stands and this process uses what it measured. It carries 1 agreeing draw(s) and serves "
                  "the next start\n");
        c.next = Draw{990, 2000, 20000, 3000, 70, true};
        c.in.policy = {levers::ServePolicy::SpreadPerMille, 10};  // the confirmed record is not served
        c.run();
        ASSERT_EQ(captured().size(), 4u) << lines(captured());
        EXPECT_NE(captured()[0].find("host profile 2000"), std::string::npos);
        EXPECT_EQ(captured()[1], "vantrel: host calibration ran at 990 per mille occupancy, spread 70 per mille");
        EXPECT_NE(captured()[2].find("costs 2x the cheapest"), std::string::npos) << captured()[2];
    }
}

TEST(HostProfileChoice, TableProblemsFallBackToTheDraw) {
    CaptureNotices cap;
    {
        // No folder: draw, nothing stored, nothing said.
        Choice c;
        c.in.folder.reset();
        EXPECT_EQ(c.run().dispatch_ns, 1000u);
        EXPECT_TRUE(captured().empty());
        EXPECT_TRUE(fs::is_empty(c.dir.path));
    }
    {
        Choice c;
        write_file(c.dir.path / "file", {1});
        c.in.folder = (c.dir.path / "file").string();
        EXPECT_EQ(c.run().dispatch_ns, 1000u);
        EXPECT_EQ(lines(captured()), "vantrel: the calibration table under " + *c.in.folder +
                                         " is unusable (Io(AlreadyExists)); this process measures its own dispatch "
                                         "profile\n");
    }
    {
        // A table of another layout or stamp may be another build's: it is reported, left byte
        // for byte as it was, and this draw is not stored; the next process reports it again.
        for (bool foreign_stamp : {false, true}) {
            Choice c;
            if (foreign_stamp) {
                {
                    auto t = open_ok(c.dir.str(), 0x42);
                    auto lease = cs::acquire_lease(t);
                    ASSERT_TRUE(lease);
                    cs::write_record(t, record(700, 9000, 2000, 3));
                }
                fs::rename(table_path(c.dir, 0x42), table_path(c.dir));
            } else {
                store(c.dir, record(700, 9000, 2000, 3));
                auto bytes = file_bytes(table_path(c.dir));
                bytes[8] = 8;
                write_file(table_path(c.dir), bytes);
            }
            const std::vector<uint8_t> before = file_bytes(table_path(c.dir));
            const std::string said = "vantrel: the calibration table under " + c.dir.str() + " is unusable (" +
                                     (foreign_stamp ? "StampMismatch" : "LayoutMismatch") +
                                     "); this process measures its own dispatch profile\n";
            for (int process = 1; process <= 2; ++process) {
                EXPECT_EQ(c.run().dispatch_ns, 1000u);
                EXPECT_EQ(c.draws, process);
                EXPECT_EQ(lines(captured()), said) << foreign_stamp;
                EXPECT_EQ(file_bytes(table_path(c.dir)), before) << foreign_stamp;
                EXPECT_EQ(std::distance(fs::directory_iterator(c.dir.path), fs::directory_iterator{}), 1)
                    << "nothing is written beside the table";
            }
        }
    }
    {
        // A draw a worker took on itself routes this process only.
        Choice c;
        c.next.storable = false;
        c.run();
        EXPECT_EQ(lines(captured()),
                  "vantrel: this draw was taken on a pool worker, whose joins time its own inline pass rather than a "
                  "dispatch, so it routes this process and is not stored\n");
        EXPECT_FALSE(stored(c.dir));
    }
    {
        // Another live writer holds the lease: give up storing, silently.
        Choice c;
        { auto t = open_ok(c.dir.str()); lease_word(t) = 1; }
        c.run();
        EXPECT_EQ(c.draws, 1);
        EXPECT_TRUE(captured().empty());
        EXPECT_FALSE(stored(c.dir));
    }
    {
        // A record with a zero collapse threshold counts as absent: not served, not defended by
        // refusal, replaced by the draw.
        Choice c;
        c.in.policy = {levers::ServePolicy::Any, 0};
        store(c.dir, record(500, 0, 3000, 9));
        EXPECT_EQ(c.run().collapse_ns, 20000u);
        EXPECT_EQ(c.draws, 1);
        EXPECT_EQ(stored(c.dir)->collapse_ns, 20000u);
        EXPECT_EQ(stored(c.dir)->agreeing_draws, 0u);
    }
}

// ---- publishing -----------------------------------------------------------------------------

struct ResetProfile {
    ResetProfile() { par_iter::publish_host_profile({0, 0, 0}); }
    ~ResetProfile() { par_iter::publish_host_profile({0, 0, 0}); }
};

TEST(HostProfilePublish, PinnedProfileIsChosenOnceAndPublished) {
    CaptureNotices cap;
    ResetProfile reset;
    EnvVar pin("VANTREL_HOST_PROFILE_NS", " 900 , 4000,+1200");
    HostProfile p = par_iter::host_dispatch_profile();
    EXPECT_EQ(p.dispatch_ns, 900u);
    EXPECT_EQ(p.collapse_ns, 4000u);
    EXPECT_EQ(p.wake_ns, 1200u);
    EXPECT_EQ(par_iter::HOST_COLLAPSE_THRESHOLD_NS.load(), 4000u);
    EXPECT_FALSE(par_iter::CALIBRATING.load());
    EXPECT_TRUE(captured().empty());
    // Published: the variable is not read again.
    EnvVar other("VANTREL_HOST_PROFILE_NS", "1,2,3");
    EXPECT_EQ(par_iter::host_dispatch_profile().collapse_ns, 4000u);
    // Outside threads asking at once all get the one published profile.
    par_iter::publish_host_profile({0, 0, 0});
    std::vector<std::thread> ts;
    std::atomic<int> agree{0};
    for (int i = 0; i < 4; ++i)
        ts.emplace_back([&] {
            if (par_iter::host_dispatch_profile().collapse_ns == 2) agree.fetch_add(1);
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(agree.load(), 4);
}

TEST(HostProfilePublish, AWorkerGetsZerosWhileAnotherThreadChooses) {
    ResetProfile reset;
    par_iter::CALIBRATING.store(true);
    std::atomic<int> worker_zero{-1};
    arena::join_context(
        plan::JobPlan::make(1000), [] {},
        [&] {
            if (!arena_local::WORKER_CTX) return;
            worker_zero = par_iter::host_dispatch_profile().collapse_ns == 0 ? 1 : 0;
        });
    par_iter::CALIBRATING.store(false);
    EXPECT_EQ(worker_zero.load(), 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* role = std::getenv("VESK_CALIBRATION_CHILD")) {
        std::string r = role;
        if (r == "hammer") return child_hammer();
        if (r == "die-mid-write") return child_die_mid_write();
        if (r == "profile") return child_profile();
        if (r == "first-parallel") return child_first_parallel();
        return 99;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
