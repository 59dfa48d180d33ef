/*
 * Cuts a token list into supertokens in one pass and gives each a role. The grouper collects token
 * indices until a newline, a semicolon or a matched bracket closes the group, then records its
 * byte span, bracket depth and role. SuperContext::build runs that pass and walks the tokens again
 * to note which span holds each one. Both passes rely on the tokens being in text order and on
 * their offsets referring to the same bytes.
 */
#include "lang/supertoken.h"

#include <array>

namespace vesk::supertoken {

namespace {

// Both tables are indexed by the enum's number and parse_role casts an index back, so their order
// must follow Role.
constexpr std::array<std::string_view, kRoleCount> kKeywords = {"call", "assign", "kv", "list", "numeric", "plain"};
constexpr std::array<std::string_view, kRoleCount> kNames = {"Call", "Assign", "KeyValue", "List", "Numeric", "Plain"};

using token::KindTag;
using token::Token;

// Borrows the token list and the bytes, which must outlive it. The members are indices of the
// tokens in the open group.
struct Grouper {
    const std::vector<Token>& tokens;
    std::string_view bytes;
    std::vector<size_t> members;
    uint32_t depth = 0;
    std::vector<Supertoken> out;

    std::string_view text(size_t i) const {
        const Token& t = tokens[i];
        return bytes.substr(t.start, t.end - t.start);
    }
    bool is_punct(size_t i, char c) const {
        return tokens[i].kind.is(KindTag::Punct) && text(i).size() == 1 && text(i)[0] == c;
    }

    // Closes the current group and appends its record (nothing for an empty group).
    void flush(bool by_open_bracket) {
        // Cuts that follow one another, such as `;` and then a newline, leave no empty record.
        if (members.empty()) return;
        Supertoken s;
        s.start = tokens[members.front()].start;
        s.end = tokens[members.back()].end;
        // The callers flush before they change the depth, so in `f(a)` the group `f` has depth 0
        // and `a` has depth 1.
        s.depth = depth;
        s.role = role(by_open_bracket);
        out.push_back(s);
        members.clear();
    }

    // The first matching test wins, so their order is part of the result. The group must not be
    // empty.
    Role role(bool by_open_bracket) const {
        const size_t n = members.size();
        // This outranks assignment: in `x = f(a)` the group before the bracket is `x = f`, which
        // ends in a word and is a Call.
        if (by_open_bracket && tokens[members.back()].kind.is(KindTag::Word)) return Role::Call;
        // `=` first: an assignment unless it begins `==`.
        if (is_punct(members[0], '=') && (n == 1 || text(members[1]) != "=")) return Role::Assign;
        // A later `=` that is not part of `==`, `!=`, `<=`, `+=` and the like.
        static constexpr std::string_view kOperatorBytes = "!%&*+-/:<=>^|";
        for (size_t k = 1; k < n; ++k) {
            if (!is_punct(members[k], '=')) continue;
            // With `==` lexed as two tokens, the first `=` is skipped here because of its
            // successor, and the second below because of its predecessor.
            if (k + 1 < n && text(members[k + 1]) == "=") continue;
            std::string_view before = text(members[k - 1]);
            if (before.size() == 1 && kOperatorBytes.find(before[0]) != std::string_view::npos) continue;
            return Role::Assign;
        }
        if (n >= 2 && tokens[members[0]].kind.is(KindTag::Word) && is_punct(members[1], ':')) return Role::KeyValue;
        size_t commas = 0, numbers = 0, words = 0;
        for (size_t m : members) {
            if (is_punct(m, ',')) ++commas;
            if (tokens[m].kind.is(KindTag::Number)) ++numbers;
            if (tokens[m].kind.is(KindTag::Word)) ++words;
        }
        // Takes at least two commas, so `a, b` is not a List.
        if (commas > 1) return Role::List;
        // A tie goes to Numeric: `width 10` has one word and one number.
        if (numbers >= words && numbers > 0) return Role::Numeric;
        return Role::Plain;
    }

    void run() {
        size_t gap_start = 0;
        for (size_t i = 0; i < tokens.size(); ++i) {
            const Token& t = tokens[i];
            // Newlines may lie in bytes no token covers, so the gap since the previous token is
            // searched as well as the whitespace tokens below.
            if (t.start > gap_start && bytes.substr(gap_start, t.start - gap_start).find('\n') != std::string_view::npos) {
                flush(false);
            }
            gap_start = t.end;
            switch (t.kind.tag) {
                case KindTag::Whitespace:
                    if (text(i).find('\n') != std::string_view::npos) flush(false);
                    break;
                case KindTag::Punct:
                    if (text(i) == ";") {
                        flush(false);
                    } else {
                        members.push_back(i);
                    }
                    break;
                case KindTag::Open:
                    // A zero means the bracket has no mate. It then joins the group like any other
                    // token and leaves the depth alone.
                    if (t.mate_plus_one != 0) {
                        flush(true);
                        ++depth;
                    } else {
                        members.push_back(i);
                    }
                    break;
                case KindTag::Close:
                    if (t.mate_plus_one != 0) {
                        flush(false);
                        if (depth > 0) --depth;
                    } else {
                        members.push_back(i);
                    }
                    break;
                default: members.push_back(i); break;
            }
        }
        // The last group has no cut after it and would be lost without this.
        flush(false);
    }
};

}  // namespace

std::optional<Role> parse_role(std::string_view word) {
    for (size_t i = 0; i < kKeywords.size(); ++i) {
        if (kKeywords[i] == word) return static_cast<Role>(i);
    }
    return std::nullopt;
}

std::string_view keyword(Role role) { return kKeywords[static_cast<size_t>(role)]; }
std::string_view name_of(Role role) { return kNames[static_cast<size_t>(role)]; }

std::vector<Supertoken> supertokens_from(const std::vector<Token>& tokens, std::string_view bytes) {
    Grouper g{tokens, bytes, {}, 0, {}};
    g.run();
    return std::move(g.out);
}

SuperContext SuperContext::build(const std::vector<Token>& tokens, std::string_view bytes) {
    SuperContext ctx;
    ctx.supertokens = supertokens_from(tokens, bytes);
    // A token outside all spans keeps no holder, such as a semicolon or a matched bracket.
    ctx.holder.assign(tokens.size(), std::nullopt);
    size_t cursor = 0;
    for (size_t i = 0; i < tokens.size(); ++i) {
        // The cursor moves forward and never back, which works because tokens and spans are both
        // in text order.
        const Token& t = tokens[i];
        while (cursor < ctx.supertokens.size() && ctx.supertokens[cursor].end <= t.start) ++cursor;
        if (cursor == ctx.supertokens.size()) continue;
        const Supertoken& s = ctx.supertokens[cursor];
        // The test is by span, not membership, so a whitespace token between two members also gets
        // their supertoken.
        if (t.start >= s.start && t.end <= s.end) ctx.holder[i] = static_cast<uint32_t>(cursor);
    }
    return ctx;
}

}  // namespace vesk::supertoken
