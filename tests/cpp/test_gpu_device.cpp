// The device road against a fake driver (tests/cpp/fake, found as libcuda.so.1 on the library
// path ctest gives this suite): setting the device up and every way it fails, the split scan
// against the host engine's scan, a share the device fails, the learned share, and the placement
// of whole calls between the host, the split and a race.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "gpu/backend.h"
#include "gpu/cuda/cuda.h"
#include "scan/compiled.h"
#include "scan/scan.h"
#include "support/engine_fixtures.h"
#include "support/text_fixtures.h"
#include "token/trace.h"

namespace test_gpu_device {

namespace {

using namespace vesk;
namespace cuda = gpu::cuda;

enum FakeMode { Working = 0, NoDevice = 1, NoKernel = 2, LaunchFails = 3, EndsPastShare = 4, UploadFails = 5 };

// The fake's own controls, from the same library the driver loader opened.
struct Fake {
    void* lib = dlopen("libcuda.so.1", RTLD_NOW | RTLD_LOCAL);
    template <class F>
    F entry(const char* name) const {
        return lib ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
    }
    void set_mode(int m) const { entry<void (*)(int)>("fake_cuda_set_mode")(m); }
    void set_pools(int p) const { entry<void (*)(int)>("fake_cuda_set_pools")(p); }
    long launches() const { return entry<long (*)()>("fake_cuda_launches")(); }
    long live_buffers() const { return entry<long (*)()>("fake_cuda_live_buffers")(); }
    long retained() const { return entry<long (*)()>("fake_cuda_retained")(); }
    long modules() const { return entry<long (*)()>("fake_cuda_modules")(); }
};

const Fake& fake() {
    static const Fake f;
    return f;
}

class Device : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fake().lib && fake().entry<void (*)(int)>("fake_cuda_set_mode"))
            << "the fake driver is found through LD_LIBRARY_PATH=build/fake_cuda (ctest sets it)";
        fake().set_mode(Working);
        fake().set_pools(0);
    }
    void TearDown() override {
        if (fake().lib) fake().set_mode(Working);
    }
};

std::string gpu_rung_of(const std::function<std::optional<cuda::Gpu>()>& attempt, bool& present) {
    trace::clear();
    trace::Hold hold;
    present = attempt().has_value();
    for (const trace::Rung& r : trace::drain_recorded())
        if (r.route == "gpu") return r.detail;
    return "(no rung)";
}

TEST_F(Device, SetUpFindsTheKernelOrSaysWhyNotAndReleasesWhatItTook) {
    const long retained = fake().retained(), modules = fake().modules();
    const struct {
        int mode;
        bool present;
        const char* rung;
    } cases[] = {
        {Working, true, "(no rung)"},
        {NoDevice, false, "scan: no usable device (CUDA_ERROR_NO_DEVICE \"no CUDA-capable device is detected\")"},
        {NoKernel, false, "scan: no usable device (CUDA_ERROR_NOT_FOUND \"named symbol not found\")"},
    };
    for (const auto& c : cases) {
        fake().set_mode(c.mode);
        bool present = false;
        EXPECT_EQ(gpu_rung_of([] { return cuda::load_or_cpu(); }, present), c.rung) << c.mode;
        EXPECT_EQ(present, c.present) << c.mode;
        // The attempt's handle is dropped: its context and module are released again.
        EXPECT_EQ(fake().retained(), retained);
        EXPECT_EQ(fake().modules(), modules);
    }
    fake().set_mode(Working);
    ASSERT_NE(cuda::gpu(), nullptr);
    EXPECT_EQ(cuda::gpu(), cuda::gpu());  // decided once
}

const char* const ELIGIBLE[] = {"\\W \\N", "\\W? \\N \\P", "\\N{1,3} \\P", "(\\W \\P)? \\N", ". \\P{2}",
                                "\\P \\W{0,2} \\N"};

std::string mixed_text() {
    std::string text;
    for (const std::string& system : fixtures::log_systems()) text += fixtures::log_sample(system);
    return text + fixtures::random_text(5, 100000);
}

nfa::GpuNfa form_for(const char* text) {
    const auto form = gpu::device_form(fixtures::parsed(text));
    EXPECT_TRUE(form) << text;
    return form ? *form : nfa::GpuNfa{};
}

TEST_F(Device, ProgramsOfAtMost64InstructionsArePlaced) {
    // Save, 61 atoms, Save, Match: 64 instructions; one more atom is too many.
    EXPECT_TRUE(gpu::device_form(fixtures::parsed("\\W{61}")));
    EXPECT_FALSE(gpu::device_form(fixtures::parsed("\\W{62}")));
    EXPECT_FALSE(gpu::device_form(fixtures::parsed("\\W? \\W")));  // the longest run is not the preferred match
}

TEST_F(Device, SplitScanGivesTheHostEnginesSpans) {
    const cuda::Gpu* device = cuda::gpu();
    ASSERT_NE(device, nullptr);
    const std::string text = mixed_text();
    const std::string small[] = {"", "   ", "a", "a 1", "a 1 b 2 c", "x 1 , y"};
    for (const int pools : {0, 1}) {
        fake().set_pools(pools);
        // The context's pool setting was fixed when it was set up; a fresh handle reads the new one.
        const std::optional<cuda::Gpu> fresh = cuda::load_or_cpu();
        ASSERT_TRUE(fresh);
        for (const char* p : ELIGIBLE) {
            const nfa::GpuNfa form = form_for(p);
            const long launched = fake().launches();
            EXPECT_EQ(cuda::scan_split(*fresh, form, text), engine::scan(fixtures::parsed(p), text))
                << p << " pools " << pools;
            EXPECT_EQ(fake().launches(), launched + 1) << "one launch per split";
            for (const std::string& s : small)
                EXPECT_EQ(cuda::scan_split(*fresh, form, s), engine::scan(fixtures::parsed(p), s)) << p << " / " << s;
        }
        EXPECT_EQ(fake().live_buffers(), 0);
    }
}

TEST_F(Device, AShareTheDeviceFailsIsScannedByTheHostWithOneLine) {
    const cuda::Gpu* device = cuda::gpu();
    ASSERT_NE(device, nullptr);
    const std::string text = mixed_text();
    const ast::Pattern tree = fixtures::parsed("\\W? \\N \\P");
    const nfa::GpuNfa form = form_for("\\W? \\N \\P");
    const std::vector<engine::Span> host = engine::scan(tree, text);
    const std::string prefix = "vesk gpu: the device's share of a split scan failed and the host scanned it: ";
    const struct {
        int mode;
        std::string line;
    } cases[] = {
        {LaunchFails, prefix + "CUDA_ERROR_LAUNCH_FAILED \"unspecified launch failure\"\n"},
        {UploadFails, prefix + "CUDA_ERROR_INVALID_VALUE \"invalid argument\"\n"},
        // An end past the share would index spans beyond the input: refused, not trusted.
        {EndsPastShare, ""},
    };
    for (const auto& c : cases) {
        fake().set_mode(c.mode);
        testing::internal::CaptureStderr();
        const std::vector<engine::Span> got = cuda::scan_split(*device, form, text);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(got, host) << c.mode;
        if (!c.line.empty()) {
            EXPECT_EQ(err, c.line);
        } else {
            EXPECT_EQ(err.rfind(prefix + "the kernel reported end ", 0), 0u) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
        }
        EXPECT_EQ(fake().live_buffers(), 0) << c.mode;
    }
}

TEST_F(Device, ShareFollowsTheLearnedTimesPerAnchor) {
    const struct {
        uint32_t share;
        size_t n, k;
    } splits[] = {{500, 2, 1}, {50, 10, 1}, {950, 3, 2}, {950, 2, 1}, {500, 1000, 500}, {250, 1000, 250}};
    for (const auto& s : splits) EXPECT_EQ(cuda::host_anchors(s.share, s.n), s.k) << s.share << " of " << s.n;

    auto* record = cuda::split_record();
    const uint32_t n = 5000;  // bucket 12
    const uint64_t b = vantrel::sched::call_site::bucket_of(n);
    auto packed = [](uint64_t mean) { return (uint64_t{1} << 56) | mean; };
    record->split_host[b].store(packed(30));
    record->split_device[b].store(packed(10));
    EXPECT_EQ(cuda::learned_share(n), 250u);  // the device takes three quarters
    record->split_device[b].store(packed(100000));
    EXPECT_EQ(cuda::learned_share(n), 950u);  // clamped: the device keeps some anchors
    // Without a bucket's times the overall ones serve; without any, half each.
    record->split_host[b].store(0);
    record->split_host_all.store(packed(10));
    record->split_device_all.store(packed(30));
    EXPECT_EQ(cuda::learned_share(n), 750u);
    record->split_host_all.store(0);
    EXPECT_EQ(cuda::learned_share(n), 500u);

    // A split teaches both sides' averages for its bucket and overall.
    record->split_device[b].store(0);
    record->split_device_all.store(0);
    std::string text;
    for (int i = 0; i < 1500; ++i) text += "alpha 12 , beta 7 ; ";  // 9000 tokens
    const uint64_t tokens_bucket = vantrel::sched::call_site::bucket_of(9000);
    record->split_host[tokens_bucket].store(0);
    record->split_device[tokens_bucket].store(0);
    cuda::scan_split(*cuda::gpu(), form_for("\\W \\N"), text);
    EXPECT_EQ(vantrel::sched::call_site::packed_count(record->split_host[tokens_bucket].load()), 1u);
    EXPECT_EQ(vantrel::sched::call_site::packed_count(record->split_device[tokens_bucket].load()), 1u);
    EXPECT_GE(vantrel::sched::call_site::packed_count(record->split_host_all.load()), 1u);
}

TEST_F(Device, PlacedCallsAnswerWithTheHostsSpansOnEveryRoad) {
    const std::string text = mixed_text();
    const ast::Pattern tree = fixtures::parsed("\\W? \\N \\P");
    const std::vector<engine::Span> host = engine::scan(tree, text);

    // The first call at the placement point races: both sides run, the host's spans return.
    const uint64_t races = cuda::RACES.load();
    const long launched = fake().launches();
    const gpu::Scanned first = gpu::scan_with_backend(tree, text);
    EXPECT_EQ(first.backend, gpu::Backend::Host);
    EXPECT_EQ(first.spans, host);
    EXPECT_EQ(cuda::RACES.load(), races + 1);
    EXPECT_EQ(fake().launches(), launched + 1);

    // Whatever the record learns next, every call gives the same spans; a split says so in its
    // tag and in one route rung.
    for (int i = 0; i < 40; ++i) {
        trace::clear();
        trace::Hold hold;
        const gpu::Scanned s = gpu::scan_with_backend(tree, text);
        EXPECT_EQ(s.spans, host) << i;
        size_t split_rungs = 0;
        for (const trace::Rung& r : trace::drain_recorded())
            if (r.route == "scan" && r.detail == "split across the cores and the device") {
                ++split_rungs;
                EXPECT_EQ(r.bytes, text.size());
            }
        EXPECT_EQ(split_rungs, s.backend == gpu::Backend::Split ? 1u : 0u) << i;
    }

    // A pattern the device cannot take never reaches it.
    const uint64_t before = cuda::RACES.load();
    const long launches = fake().launches();
    for (const char* p : {"\\W | \\N", "(\\W:x) \\N", "\\W+ \\N", "\\W? \\W"}) {
        const ast::Pattern other = fixtures::parsed(p);
        const gpu::Scanned s = gpu::scan_with_backend(other, text);
        EXPECT_EQ(s.backend, gpu::Backend::Host) << p;
        EXPECT_EQ(s.spans, engine::scan(other, text)) << p;
    }
    EXPECT_EQ(cuda::RACES.load(), before);
    EXPECT_EQ(fake().launches(), launches);
}

TEST_F(Device, MatchesOfACompiledPatternAgreeWithTheHostRoad) {
    const std::string text = mixed_text();
    for (const char* p : {"\\W \\N", "\\W{2} \\P", "\\W | \\N"}) {
        const auto compiled = compiled::compile(fixtures::parsed(p), custom::ShapeSet{});
        const std::vector<engine::Match> host = compiled::all(*compiled, text);
        for (int i = 0; i < 3; ++i) {
            const std::vector<engine::Match> got = gpu::all(*compiled, text);
            ASSERT_EQ(got.size(), host.size()) << p;
            for (size_t j = 0; j < got.size(); ++j) {
                EXPECT_EQ(got[j].start, host[j].start);
                EXPECT_EQ(got[j].end, host[j].end);
                EXPECT_EQ(got[j].regs.as_slice().size(), host[j].regs.as_slice().size());
                EXPECT_EQ(bool(got[j].names), bool(host[j].names));
                EXPECT_EQ(got[j].lists.has_value(), host[j].lists.has_value());
            }
        }
    }
}

}  // namespace

}  // namespace test_gpu_device
