/*
 * Groups the lines of a text by the sequence of their token kinds and distils each group into a
 * template of fixed texts and variable slots. mine_tokens assigns tokens to lines, matches each
 * line against the templates made so far, then sorts the templates and writes the lookup tables
 * from line and token to template. Template indices change in that sort, so everything recorded
 * earlier goes through the position table. readable and pattern render a finished template, for
 * people and as a query.
 */
#include "fields/templates.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>

#include "base/panic.h"
#include "base/utf8.h"
#include "fields/templates_quote.h"
#include "io/window.h"
#include "token/trace.h"

namespace vesk::templates {

namespace {

using token::KindTag;
using token::TokenKind;

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Indexed by the tag's numeric value without a check, so the order has to follow the KindTag
// enumeration.
constexpr const char* KIND_NAMES[token::KIND_TAG_COUNT] = {
    "number",   "word",       "quoted", "ip",  "url",   "email",    "timestamp",  "version", "uuid",  "mac",
    "hexcolor", "cidr",       "percent", "bytesize", "money", "hash", "duration", "path",   "jwt",   "creditcard",
    "base64",   "geo",        "phone",  "quantity", "whitespace", "punct", "open", "close", "custom", "other"};

// The kind's atom in the pattern language.
std::string atom_of(TokenKind kind) {
    switch (kind.tag) {
        case KindTag::Number: return "\\N";
        case KindTag::Word: return "\\W";
        case KindTag::Quoted: return "\\Q";
        case KindTag::Ip: return "\\I";
        case KindTag::Url: return "\\U";
        case KindTag::Email: return "\\E";
        case KindTag::Timestamp: return "\\T";
        case KindTag::Version: return "\\V";
        case KindTag::HexColor: return "\\H";
        case KindTag::Cidr: return "\\C";
        case KindTag::Percent: return "\\%";
        case KindTag::ByteSize: return "\\Z";
        case KindTag::Money: return "\\$";
        case KindTag::HashDigest: return "\\D";
        case KindTag::Duration: return "\\R";
        case KindTag::Path: return "\\L";
        case KindTag::Whitespace: return "\\S";
        case KindTag::Punct: return "\\P";
        case KindTag::Uuid:
        case KindTag::Mac:
        case KindTag::Jwt:
        case KindTag::CreditCard:
        case KindTag::Base64:
        case KindTag::Geo:
        case KindTag::Phone:
        case KindTag::Quantity: return "\\{" + std::string(kind_name(kind.tag)) + "}";
        // Brackets, custom kinds and other have no atom of their own and fall back to the dot.
        default: return ".";
    }
}

bool ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Whether two token texts read the same once invalid UTF-8 is replaced: equal bytes always
// do; different valid texts never do.
bool same_text(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // Decoding is needed only when at least one side is invalid. The bytes FF and FE both decode
    // to U+FFFD and so read the same, and a valid text may itself contain U+FFFD.
    if ((ascii(a) || utf8::is_valid(a)) && (ascii(b) || utf8::is_valid(b))) return false;
    return utf8::decode_lossy(a) == utf8::decode_lossy(b);
}

// A silhouette's hash: the kinds' codes (which hold the bracket and the custom id).
uint64_t silhouette_hash(std::span<const token::Token> tokens, std::span<const uint32_t> line) {
    // The hash only narrows the candidates; same_silhouette confirms them, so a collision cannot
    // merge two different silhouettes.
    uint64_t h = 0x14650fb0739d0383ull ^ line.size();
    for (uint32_t i : line) h = (h ^ tokens[i].kind.code()) * 0x100000001b3ull;
    return h ^ (h >> 29);
}

bool same_silhouette(const std::vector<TokenKind>& s, std::span<const token::Token> tokens,
                     std::span<const uint32_t> line) {
    if (s.size() != line.size()) return false;
    for (size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == tokens[line[i]].kind)) return false;
    return true;
}

}  // namespace

std::string_view kind_name(KindTag tag) { return KIND_NAMES[static_cast<unsigned>(tag)]; }

std::string Template::readable() const {
    std::string out;
    for (size_t i = 0; i < elements.size(); ++i) {
        // The gaps are those of the group's first line, one fewer than the elements. Lines "user
        // 17" and "user 42" read as "user <number>".
        if (i > 0) out += gaps[i - 1];
        const Element& e = elements[i];
        if (e.variable) {
            out += '<';
            out += kind_name(e.kind.tag);
            out += '>';
        } else {
            out += e.text;
        }
    }
    return out;
}

std::string Template::pattern() const {
    std::string out;
    for (size_t i = 0; i < elements.size(); ++i) {
        // A single space separates elements whatever the original gap was, even when there was
        // none.
        if (i > 0) out += ' ';
        if (elements[i].variable) {
            out += atom_of(elements[i].kind);
        } else if (elements[i].text.find(REPLACEMENT) != std::string::npos) {
            // Bytes that are not UTF-8 stand as U+FFFD in the literal, as the lines were compared
            // once decoded; a plain literal compares bytes and would miss its own lines. The path
            // group compares decoded texts (and beyond that only reads a backslash as a slash).
            out += "(?orbit:path ";
            append_quoted(out, elements[i].text);
            out += ')';
        } else {
            append_quoted(out, elements[i].text);
        }
    }
    return out;
}

Mining Mining::mine_tokens(std::span<const token::Token> tokens, std::string_view text) {
    Mining m;
    std::vector<window::RecordSpan> lines;
    {
        auto phase = trace::Phase::begin("templates: splitting the input into records");
        lines = window::lines(text);
    }
    // The significant tokens of each line, as ranges of one list of token indices in line order.
    std::vector<uint32_t> held;
    // Line l owns held[line_begin[l]] up to held[line_begin[l + 1]], which is why there is one
    // extra entry. Three tokens, a blank line and two tokens give 0, 3, 3, 5.
    std::vector<size_t> line_begin(lines.size() + 1, 0);
    {
        auto phase = trace::Phase::begin("templates: assigning tokens to records");
        held.reserve(tokens.size() / 2 + 1);
        size_t cursor = 0;
        for (size_t i = 0; i < tokens.size(); ++i) {
            const token::Token& t = tokens[i];
            if (t.kind.is(KindTag::Whitespace)) continue;
            if (t.end > text.size() || t.start > t.end) fatal("a token's bytes lie within the text");
            // The cursor only moves forward, so tokens have to come in order of their starts. Each
            // line passed over, blank ones included, gets its beginning set here.
            while (cursor + 1 < lines.size() && lines[cursor + 1].start <= t.start) {
                line_begin[cursor + 1] = held.size();
                ++cursor;
            }
            // A token belongs to the line its start lies in, even if it ends later; one starting
            // outside the line's range belongs to none.
            if (lines.empty() || !(lines[cursor].start <= t.start && t.start < lines[cursor].end)) continue;
            held.push_back(static_cast<uint32_t>(i));
        }
        // Lines after the last token, and the closing entry, still need their bounds; left at 0
        // they would give broken ranges.
        for (size_t l = cursor + 1; l <= lines.size(); ++l) line_begin[l] = held.size();
    }

    std::vector<Template> made;
    // UINT32_MAX marks a line without significant tokens, which gets no template.
    std::vector<uint32_t> line_template(lines.size(), UINT32_MAX);
    {
        auto phase = trace::Phase::begin("templates: grouping by silhouette");
        // A multimap, because different silhouettes may share a hash and each needs its own entry.
        std::unordered_multimap<uint64_t, uint32_t> by_silhouette;
        uint64_t probed = 0, found = 0;
        auto text_of = [&](const token::Token& t) { return text.substr(t.start, t.end - t.start); };
        for (size_t l = 0; l < lines.size(); ++l) {
            const std::span<const uint32_t> line(held.data() + line_begin[l], line_begin[l + 1] - line_begin[l]);
            if (line.empty()) continue;
            ++probed;
            const uint64_t h = silhouette_hash(tokens, line);
            std::optional<uint32_t> at;
            for (auto [it, end] = by_silhouette.equal_range(h); it != end; ++it) {
                if (same_silhouette(made[it->second].silhouette, tokens, line)) {
                    at = it->second;
                    break;
                }
            }
            if (at) {
                ++found;
                for (size_t i = 0; i < line.size(); ++i) {
                    Element& e = made[*at].elements[i];
                    const token::Token& t = tokens[line[i]];
                    // The element's text was decoded when the template was made, while the token's
                    // is raw, so a plain byte comparison would turn invalid UTF-8 into a variable.
                    // Once variable, an element never becomes literal again.
                    if (e.variable || same_text(e.text, text_of(t))) continue;
                    e.variable = true;
                    e.kind = t.kind;
                    e.text.clear();
                }
            } else {
                // Keeps UINT32_MAX free for its use as "no template".
                if (made.size() >= UINT32_MAX) fatal("a template index within the table's width");
                at = static_cast<uint32_t>(made.size());
                Template& t = made.emplace_back();
                for (size_t i = 0; i < line.size(); ++i) {
                    const token::Token& tok = tokens[line[i]];
                    // A new template starts all literal, and later lines loosen it. One that only
                    // ever matches a single line therefore keeps that line's full text.
                    t.elements.push_back({false, tok.kind, utf8::decode_lossy(text_of(tok))});
                    t.silhouette.push_back(tok.kind);
                    if (i + 1 < line.size()) {
                        const uint32_t next = tokens[line[i + 1]].start;
                        // Gaps are stored but never compared, so lines differing only in their
                        // spacing share a template.
                        t.gaps.push_back(utf8::decode_lossy(text.substr(tok.end, next - tok.end)));
                    }
                }
                by_silhouette.emplace(h, *at);
            }
            made[*at].records.push_back(static_cast<uint32_t>(l));
            line_template[l] = *at;
        }
        trace::counted("templates: records mined", lines.size());
        if (trace::recording()) {
            trace::counted("templates: silhouettes probed", probed);
            trace::counted("templates: silhouettes already held", found);
            trace::counted("templates: silhouettes newly made", made.size());
        }
    }

    auto phase = trace::Phase::begin("templates: ordering and laying out the tables");
    std::vector<std::string> readable;
    readable.reserve(made.size());
    // Rendered once up front, so the sort does not rebuild both strings at each comparison.
    for (const Template& t : made) readable.push_back(t.readable());
    std::vector<uint32_t> order(made.size());
    std::iota(order.begin(), order.end(), 0u);
    // Larger counts come first, then the readable text in byte order; the stable sort leaves full
    // ties in order of first appearance.
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        if (made[a].count() != made[b].count()) return made[a].count() > made[b].count();
        return readable[a] < readable[b];
    });
    std::vector<uint32_t> position(made.size(), UINT32_MAX);
    m.templates.reserve(made.size());
    for (uint32_t k = 0; k < order.size(); ++k) {
        if (position[order[k]] != UINT32_MAX) fatal("each template moves exactly once");
        // Maps an index in made to its final place: order 2, 0, 1 gives positions 1, 2, 0. The
        // moved-from entries of made are not read again.
        position[order[k]] = k;
        m.templates.push_back(std::move(made[order[k]]));
        m.covered += m.templates.back().count();
    }
    trace::counted("templates: templates ordered", m.templates.size());
    m.record_templates.assign(lines.size(), std::nullopt);
    // 0 means no template, as for whitespace, so the stored value is the index plus one; the check
    // below keeps that sum from wrapping to 0.
    m.token_templates.assign(tokens.size(), 0);
    for (size_t l = 0; l < lines.size(); ++l) {
        if (line_template[l] == UINT32_MAX) continue;
        const uint32_t p = position[line_template[l]];
        m.record_templates[l] = p;
        if (p == UINT32_MAX) fatal("an index plus one is never zero");
        for (size_t k = line_begin[l]; k < line_begin[l + 1]; ++k) m.token_templates[held[k]] = p + 1;
    }
    return m;
}

}  // namespace vesk::templates
