// A raised interrupt stops the long roads with Interrupted (never a partial answer), and once it is
// cleared the same calls answer in full: the lexer, the single pass, the set engine, and the
// record units that lex and cut a whole input.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/interrupt.h"
#include "lang/parser.h"
#include "scan/compiled.h"
#include "scan/records.h"
#include "token/lexer.h"

namespace test_interrupt {

namespace {

using namespace vesk;

// Past the lexer's poll interval, with matches all through it.
std::string long_log() {
    std::string text;
    for (size_t i = 0; text.size() < (size_t{3} << 20); ++i)
        text += "2024-05-01 12:00:0" + std::to_string(i % 10) + " host" + std::to_string(i % 7) + " sshd[" +
                std::to_string(1000 + i % 5000) + "]: accepted user=alice port " + std::to_string(i) + "\n";
    return text;
}

struct Raised {
    Raised() { interrupt::raise(); }
    ~Raised() { interrupt::clear(); }
};

TEST(Interrupt, EachLongRoadStopsWhileRaisedAndAnswersOnceCleared) {
    const std::string text = long_log();
    struct Case {
        const char* name;
        std::function<size_t()> run;
    };
    auto scan_of = [&](const char* source) {
        const auto p = compiled::compile(parser::parse(source).value(), custom::ShapeSet{});
        return [p, &text] { return compiled::spans(*p, text).size(); };
    };
    const std::vector<Case> cases = {
        {"lex", [&] { return lexer::lex(text).size(); }},
        {"single pass", scan_of(R"("port" \N)")},
        // Four registers are past the single pass's slots.
        {"set engine", scan_of(R"(("accepted":a) (\W:b) ("=":c) (\W:d))")},
        {"seam records", [&] { return records::seam_bounds(text).size(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            Raised raised;
            EXPECT_THROW(c.run(), interrupt::Interrupted);
        }
        EXPECT_GT(c.run(), 0u);
    }
}

}  // namespace

}  // namespace test_interrupt
