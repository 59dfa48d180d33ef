// Clause evaluation: the outcome of every operator on every pair of field value and clause value,
// the decoded-payload fields, and the predicate test the engines call per token.
#include "typed/eval.h"

#include "base/utf8.h"
#include "token/quantity.h"
#include "typed/decoded.h"
#include "typed/values.h"

namespace vesk::typed {

using token::KindTag;
using token::TokenKind;

namespace {

// Adding 32 turns 'A' (65) into 'a' (97). Bytes outside A to Z, those of multi-byte UTF-8
// characters included, pass through unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// The outcome of a membership or containment test: reversed under `!=`, kept otherwise.
bool negated_by_ne(Op op, bool outcome) { return op == Op::Ne ? !outcome : outcome; }

// An instant placed in time with the scan's clock: (seconds, nanoseconds).
std::optional<std::pair<int64_t, uint32_t>> place(const Civil& c, ClockProvider& clock) {
    // The current second and the zone offset come from one reading, so both describe the same
    // moment. The result is none when the civil value cannot be turned into an epoch, and callers
    // must test for that.
    const ClockReading r = clock.get();
    return c.epoch(r.now, r.tz_offset);
}

// A time of day as written: seconds of the day minus its own written zone, nothing wrapped.
int64_t seconds_of_day(const Civil& c) {
    // The result may fall below 0 or above 86399. 01:00 written with a zone of +7200 seconds gives
    // 3600 - 7200 = -3600, which sorts below midnight and is not equal to 23:00 with zone 0. A
    // missing zone counts as 0.
    return int64_t{c.hour} * 3600 + int64_t{c.minute} * 60 + int64_t{c.second} - c.zone.value_or(0);
}

// Two dated values are compared as epochs, which needs the clock. Two bare times are compared as
// written, without it. A value that cannot be placed makes the test fail under `!=` too, because
// the return comes before the operator is looked at.
bool instant_vs_instant(Op op, const Civil& token, const Civil& value, ClockProvider& clock) {
    if (token.has_date && value.has_date) {
        auto a = place(token, clock);
        if (!a) return false;
        auto b = place(value, clock);
        if (!b) return false;
        return apply(op, *a <=> *b);
    }
    if (!token.has_date && !value.has_date) {
        if (!token.has_time || !value.has_time) return false;
        // Pairs compare by seconds first, so the nanoseconds matter only between equal seconds.
        const auto a = std::make_pair(seconds_of_day(token), token.nanos);
        const auto b = std::make_pair(seconds_of_day(value), value.nanos);
        return apply(op, a <=> b);
    }
    return false;  // a date against a bare time compares under no operator
}

// The field decides through `folds_text` whether ASCII case counts. Under `:` the clause value is
// the glob and the field is the text it must cover, so the arguments stand the other way round
// than in `text_eq`. Ordering operators do not hold between texts.
bool text_vs_text(const Clause& clause, std::string_view field, std::string_view value) {
    const bool fold = folds_text(clause.field);
    switch (clause.op) {
        case Op::Eq: return text_eq(field, value, fold);
        case Op::Ne: return !text_eq(field, value, fold);
        case Op::Colon: return glob_match(value, field, fold);
        default: return false;
    }
}

// The table of field value against clause value; a pair not listed does not hold.
bool compare(const Clause& clause, const TypedValue& field, ClockProvider& clock) {
    const Op op = clause.op;
    const Value& value = clause.value;
    const auto* set = value.as<Value::Set>();
    // `in_set` dereferences `set`, which is null for other kinds of value, so it may be called
    // only behind an `if (set)`. Operators other than `!=` all ask for plain membership.
    auto in_set = [&](auto&& test) { return negated_by_ne(op, test(set->set)); };

    if (const auto* n = field.as<TypedValue::Number>()) {
        if (const auto* v = value.as<Value::Num>()) return apply(op, n->value <=> v->value);
        if (set) return in_set([&](const SetRef& s) { return s.holds_num(n->value); });
        return false;
    }
    if (const auto* t = field.as<TypedValue::Instant>()) {
        if (const auto* v = value.as<Value::Instant>()) return instant_vs_instant(op, t->civil, v->civil, clock);
        if (value.as<Value::Now>()) {
            auto at = place(t->civil, clock);
            if (!at) return false;
            // Now carries no fraction, so it is paired with 0 nanoseconds. An instant half a
            // second into the current second is (now, 500000000), hence greater than now and not
            // equal to it.
            return apply(op, *at <=> std::make_pair(clock.get().now, uint32_t{0}));
        }
        // `read_field` hands back the same instant for `Age` as for `Value`. The age itself is
        // worked out here because it needs the clock, and this check keeps a bare number from
        // being compared with a timestamp under another field.
        if (const auto* v = value.as<Value::Num>()) {
            if (clause.field != Field::Age) return false;
            auto at = place(t->civil, clock);
            if (!at) return false;
            return apply(op, elapsed_nanos(clock.get().now, at->first, at->second) <=> v->value);
        }
        return false;
    }
    if (const auto* ip = field.as<TypedValue::Ip>()) {
        if (const auto* v = value.as<Value::Ip>()) {
            // Addresses of two families have no common order. They are simply different: `!=`
            // holds and the other operators fail, before their numeric values are looked at.
            if (ip->addr.family != v->addr.family) return op == Op::Ne;
            return apply(op, ip->addr.as_u128() <=> v->addr.as_u128());
        }
        if (const auto* v = value.as<Value::Cidr>()) return negated_by_ne(op, ip_in_cidr(ip->addr, v->addr, v->prefix));
        if (set) return in_set([&](const SetRef& s) { return s.holds_ip(ip->addr); });
        return false;
    }
    if (const auto* block = field.as<TypedValue::Cidr>()) {
        if (const auto* v = value.as<Value::Cidr>()) {
            if (clause.field == Field::In) {
                const bool inside = block->prefix >= v->prefix && ip_in_cidr(block->addr, v->addr, v->prefix);
                return negated_by_ne(op, inside);
            }
            // Outside `in`, blocks are only equal or different. Overlap does not count, and the
            // ordering operators fail.
            const bool same = block->addr == v->addr && block->prefix == v->prefix;
            if (op == Op::Eq || op == Op::Colon) return same;
            if (op == Op::Ne) return !same;
            return false;
        }
        if (const auto* v = value.as<Value::Ip>()) {
            if (clause.field != Field::Contains) return false;
            // The roles are swapped here: the token is the block and the clause value is the
            // address looked for inside it.
            return negated_by_ne(op, ip_in_cidr(v->addr, block->addr, block->prefix));
        }
        if (set) return in_set([&](const SetRef& s) { return s.holds_block(block->addr, block->prefix); });
        return false;
    }
    if (const auto* ver = field.as<TypedValue::Version>()) {
        if (const auto* v = value.as<Value::Version>()) return apply(op, Version::compare(ver->version, v->version));
        if (set) return in_set([&](const SetRef& s) { return s.holds_version(ver->version); });
        return false;
    }
    if (const auto* text = field.as<TypedValue::Text>()) {
        if (const auto* v = value.as<Value::Text>()) return text_vs_text(clause, text->text, v->text);
        if (set) return in_set([&](const SetRef& s) { return s.holds_text(text->text); });
        return false;
    }
    if (const auto* fam = field.as<TypedValue::Family>()) {
        // This is the family of an address, which is a flag. The family of a quantity is read as
        // text and goes through the text branch above.
        if (const auto* v = value.as<Value::Family>()) return negated_by_ne(op, fam->v6 == v->v6);
        return false;
    }
    if (const auto* q = field.as<TypedValue::Quantity>()) {
        if (const auto* v = value.as<Value::Quantity>()) {
            // Quantities of different families, such as a mass and a length, cannot be ordered, so
            // only `!=` holds. Inside one family the field brings its base value, so the unit it
            // was written in plays no part.
            if (q->family != v->family) return op == Op::Ne;
            return apply(op, q->value <=> v->value);
        }
        if (set) return in_set([&](const SetRef& s) { return s.holds_quantity(q->family, q->value); });
        return false;
    }
    return false;
}

// A plain decimal text (`[+-]digits[.digits]`, at least one digit, nothing else) ordered against
// a decimal without building one: the per-token cost of the commonest predicate, `\N{>5}`. Any
// other text answers none and takes the general road, which reads it the same way.
std::optional<std::strong_ordering> plain_decimal_vs(std::string_view t, const Decimal& d) {
    // The text is cut into sign, integer digits and fraction digits, then brought to a normal
    // form: "+007.50" becomes "7" and "5". The comparison relies on `d` being held in that same
    // form, without needless zeros and with "0" for an empty integer part.
    bool neg = false;
    size_t i = 0;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) neg = t[0] == '-', i = 1;
    const size_t int_start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    std::string_view integer = t.substr(int_start, i - int_start);
    std::string_view frac;
    if (i < t.size() && t[i] == '.') {
        const size_t frac_start = ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
        frac = t.substr(frac_start, i - frac_start);
    }
    // This refuses the empty text, a lone sign, a lone point and anything with a character left
    // over, such as "1e5" or "5 ".
    if (i != t.size() || (integer.empty() && frac.empty())) return std::nullopt;
    while (!integer.empty() && integer.front() == '0') integer.remove_prefix(1);
    while (!frac.empty() && frac.back() == '0') frac.remove_suffix(1);
    // With its zeros stripped, "000" or the missing integer part of ".5" is empty, and "0"
    // restores the form the length comparison below needs.
    if (integer.empty()) integer = "0";
    if (integer == "0" && frac.empty()) neg = false;  // -0 is 0
    // Magnitudes first, then the sign decides the direction.
    if (neg != d.neg) return neg ? std::strong_ordering::less : std::strong_ordering::greater;
    // Without leading zeros the longer integer is the larger: "10" beats "9" by length, although
    // it sorts first as text.
    std::strong_ordering mag = integer.size() <=> d.integer.size();
    // Digit strings of equal length order as text just as they do as numbers.
    if (mag == 0) mag = integer.compare(d.integer) <=> 0;
    // Fractions are read from the left and their lengths do not matter: "25" sorts below "3", as
    // .25 is below .3, and "5" sorts below "51".
    if (mag == 0) mag = frac.compare(d.frac) <=> 0;
    if (!neg) return mag;
    // Between two negatives the larger magnitude is the smaller number: for -7 against -5 the
    // magnitude is greater, so the answer is less.
    return mag == 0 ? mag : (mag < 0 ? std::strong_ordering::greater : std::strong_ordering::less);
}

// The field of a token whose kind may differ from the predicate's: a quantity predicate spread
// over a class member reads the quantity the way the member's own kind reads one.
std::optional<TypedValue> read_field_as(const TokenKind& pred_kind, const TokenKind& token_kind, Field field,
                                        std::string_view text) {
    // Only a quantity predicate on a token of another kind takes the road below. In the other
    // cases the predicate's kind decides how the text is read.
    if (pred_kind.tag != KindTag::Quantity || token_kind.tag == KindTag::Quantity)
        return read_field(pred_kind, field, text);
    // These three fields and their results mirror the quantity case of `read_field`. The two
    // places must change together, or a predicate would answer differently on a class member.
    if (field != Field::Value && field != Field::Family && field != Field::Unit) return std::nullopt;
    auto q = quantity::parse_as(token_kind, text);
    if (!q) return std::nullopt;
    if (field == Field::Value) return TypedValue::Quantity{std::move(q->base), q->family};
    if (field == Field::Family) return TypedValue::Text{std::string(family_key_name(q->family))};
    return TypedValue::Text{std::move(q->unit)};
}

// A member of the decoded JSON object against the clause value.
bool json_holds(const Clause& clause, const decoded::Json& member, ClockProvider& clock) {
    // The type of the clause value decides how the member is read. A number also accepts a JSON
    // string that parses as one, so "42" can meet 42, while the two time comparisons take JSON
    // numbers only.
    const auto* number = std::get_if<decoded::Json::Number>(&member.node);
    if (const auto* v = clause.value.as<Value::Num>()) {
        std::optional<Decimal> d;
        if (number) d = Decimal::parse(number->text);
        else if (const auto* s = std::get_if<decoded::Json::String>(&member.node)) d = Decimal::parse(s->text);
        if (!d) return false;
        return apply(clause.op, *d <=> v->value);
    }
    if (clause.value.as<Value::Now>()) {
        if (!number) return false;
        auto d = Decimal::parse(number->text);
        if (!d) return false;
        // The member is taken as epoch seconds. It keeps its own fraction, so a value half a
        // second past the current second is greater than now.
        return apply(clause.op, *d <=> Decimal::from_i64(clock.get().now));
    }
    if (const auto* v = clause.value.as<Value::Instant>()) {
        if (!number) return false;
        auto d = Decimal::parse(number->text);
        if (!d) return false;
        auto at = place(v->civil, clock);
        if (!at) return false;
        // Only the whole seconds of the placed instant are used. A clause value of 12:00:00.5
        // therefore compares like 12:00:00.
        return apply(clause.op, *d <=> Decimal::from_i64(at->first));
    }
    return text_holds(clause, member.text());
}

// Payload fields go through here instead of `read_field`, and each case passes its reading to a
// shared comparison. Bytes that cannot be decoded fail the clause before the operator is seen, so
// `!=` does not hold for them either.
bool decoded_holds(const TokenKind& token_kind, const Clause& clause, std::string_view text, ClockProvider& clock,
                   Decode& decode) {
    const std::string* bytes = decode.bytes_for(token_kind, clause.field, text);
    if (bytes == nullptr) return false;
    switch (clause.field) {
        case Field::Bits: return num_holds(clause, entropy_bits(*bytes));
        case Field::Texture: {
            auto readings = texture_readings(*bytes);
            if (!readings) return false;
            return text_holds(clause, texture_name(*readings));
        }
        // A period of 0, meaning none was found, is compared like any other number, so a clause
        // such as "less than 5" holds for it.
        case Field::Period: return num_holds(clause, Decimal::from_u128(byte_period(*bytes)));
        case Field::Text: return text_holds(clause, utf8::decode_lossy(*bytes));
        case Field::Match: {
            const auto* sub = clause.value.as<Value::Sub>();
            if (sub == nullptr) return false;
            auto found = sub_pattern_found(sub->sub, *bytes);
            // No answer differs from "not found": under `!=` a search that finds nothing makes the
            // clause hold, while a search that could not run makes it fail.
            if (!found) return false;
            return negated_by_ne(clause.op, *found);
        }
        case Field::Header:
        case Field::Claim: {
            // Without a key the clause is about the whole segment as text. With a key, one member
            // is looked up and a missing member fails, under `!=` too.
            if (clause.key.empty()) return text_holds(clause, utf8::decode_lossy(*bytes));
            auto member = decoded::member(*bytes, clause.key);
            if (!member) return false;
            return json_holds(clause, *member, clock);
        }
        default: return false;
    }
}

}  // namespace

// Turns an ordering into a yes or no for numbers, instants, addresses, versions and quantities
// alike. `:` means equality here; its glob meaning exists only in the text comparisons.
bool apply(Op op, std::strong_ordering ord) {
    switch (op) {
        case Op::Lt: return ord < 0;
        case Op::Le: return ord <= 0;
        case Op::Gt: return ord > 0;
        case Op::Ge: return ord >= 0;
        case Op::Eq:
        case Op::Colon: return ord == 0;
        case Op::Ne: return ord != 0;
    }
    return false;
}

bool text_eq(std::string_view a, std::string_view b, bool fold) {
    // ASCII folding never changes the length in bytes, so different sizes settle the answer in
    // both modes.
    if (a.size() != b.size()) return false;
    if (!fold) return a == b;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

bool glob_match(std::string_view pattern, std::string_view text, bool fold) {
    // Both sides as code points, so `?` takes one character whatever its length in bytes.
    auto decode = [](std::string_view s, std::u32string& out) {
        out.clear();
        for (size_t i = 0; i < s.size();) {
            const auto d = utf8::decode_one_lossy(s, i);
            out.push_back(d.cp);
            i += d.len;
        }
    };
    // The buffers are kept per thread so that their storage is reused from call to call. `decode`
    // clears them first, so nothing of an earlier call remains.
    thread_local std::u32string pat, txt;
    decode(pattern, pat);
    decode(text, txt);
    auto same = [&](char32_t p, char32_t t) {
        if (p == t) return true;
        if (!fold) return false;
        // Only A to Z are lowered, so É and é stay different even when folding.
        auto lower = [](char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
        return lower(p) == lower(t);
    };
    size_t t = 0, p = 0;
    std::optional<std::pair<size_t, size_t>> star;  // (pattern index of the star, text index then)
    while (t < txt.size()) {
        if (p < pat.size() && (pat[p] == U'?' || same(pat[p], txt[t]))) {
            ++p;
            ++t;
        } else if (p < pat.size() && pat[p] == U'*') {
            // The star first stands for an empty run, and its place is remembered so that the run
            // can grow later. One remembered star is enough, since a later star can absorb
            // whatever an earlier one would have.
            star = std::make_pair(p, t);
            ++p;
        } else if (star) {
            // On a mismatch the last star takes one more character and matching resumes just after
            // it. For "a*bc" on "abbc" the star starts at text index 1, "b" matches and "c" meets
            // "b", so the star takes that first "b" and "bc" then matches the rest.
            p = star->first + 1;
            t = star->second + 1;
            star->second = t;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == U'*') ++p;
    // Pattern left over after the trailing stars still wants characters: "ab?" does not match
    // "ab".
    return p == pat.size();
}

// A clause value that is neither a number nor a set fails under `!=` as well.
bool num_holds(const Clause& clause, const Decimal& value) {
    if (const auto* v = clause.value.as<Value::Num>()) return apply(clause.op, value <=> v->value);
    if (const auto* s = clause.value.as<Value::Set>()) return negated_by_ne(clause.op, s->set.holds_num(value));
    return false;
}

// Used for payload readings and JSON members. Unlike `text_vs_text`, it does not ask `folds_text`,
// so case counts whatever the field.
bool text_holds(const Clause& clause, std::string_view text) {
    if (const auto* v = clause.value.as<Value::Text>()) {
        switch (clause.op) {
            case Op::Eq: return text == v->text;
            case Op::Ne: return text != v->text;
            case Op::Colon: return glob_match(v->text, text, false);
            default: return false;
        }
    }
    if (const auto* s = clause.value.as<Value::Set>()) return negated_by_ne(clause.op, s->set.holds_text(text));
    return false;
}

bool clause_holds(const TokenKind& pred_kind, const TokenKind& token_kind, const Clause& clause, std::string_view text,
                  ClockProvider& clock, Decode& decode) {
    // The token's kind is passed because it tells `bytes_for` whether to split the text into
    // segments or decode it whole.
    if (is_decoded(clause.field)) return decoded_holds(token_kind, clause, text, clock, decode);
    // The shortcut applies only to a number's value against a number. A text it cannot read falls
    // through to the general road, so its answers must agree with that road.
    if (pred_kind.tag == KindTag::Number && clause.field == Field::Value) {
        if (const auto* v = clause.value.as<Value::Num>())
            if (auto ord = plain_decimal_vs(text, v->value)) return apply(clause.op, *ord);
    }
    auto field = read_field_as(pred_kind, token_kind, clause.field, text);
    if (!field) return false;
    return compare(clause, *field, clock);
}

bool matches_as(const TypedPred& pred, const TokenKind& atom_kind, const TokenKind& token_kind, std::string_view bytes,
                ClockProvider& clock) {
    if (!(token_kind == atom_kind)) return false;
    // With no clauses the kind alone decides, and the bytes are not looked at.
    if (pred.clauses.empty()) return true;
    // Valid text (nearly every token) is read in place; only invalid bytes are copied to be mended.
    std::string mended;
    // `text` views either the caller's bytes or `mended`, which therefore has to live as long as
    // the clause loop.
    std::string_view text = bytes;
    if (!utf8::is_valid(bytes)) {
        mended = utf8::decode_lossy(bytes);
        text = mended;
    }
    // One `Decode` serves the whole clause list, so a payload is decoded once however many clauses
    // read it. Its slots do not record which text they came from, so it must not be carried over
    // to another token.
    Decode decode;
    for (const Clause& clause : pred.clauses)
        if (!clause_holds(pred.kind, token_kind, clause, text, clock, decode)) return false;
    return true;
}

}  // namespace vesk::typed
