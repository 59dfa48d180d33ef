// Lexing examples into significant tokens and aligning them into columns, one example at a time.
#include <algorithm>
#include <cstring>

#include "base/narrow.h"
#include "base/utf8.h"
#include "infer/infer.h"
#include "token/lexer.h"

namespace vesk::infer {

std::vector<Tok> significant_toks(std::string_view example) {
    std::vector<Tok> out;
    for (const token::Token& t : lexer::lex(example)) {
        if (t.kind.is(token::KindTag::Whitespace)) continue;
        out.push_back(Tok{utf8::decode_lossy(example.substr(t.start, t.end - t.start)), t.start, t.end, t.kind});
    }
    return out;
}

Column Column::make(size_t count, size_t example, const Tok& tok) {
    Column c;
    c.kinds.push_back(tok.kind);
    c.texts.resize(count);
    c.texts[example] = tok.text;
    c.literal = tok.text;
    return c;
}

void Column::absorb(size_t example, const Tok& tok) {
    if (!holds(tok.kind)) kinds.push_back(tok.kind);
    if (literal && *literal != tok.text) literal.reset();
    texts[example] = tok.text;
}

bool Column::holds(token::TokenKind kind) const {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

namespace {

// A cell of the alignment table: tokens paired with a column of their kind, then those of them
// whose text equals the column's literal; compared in that order.
struct Score {
    uint32_t aligned = 0;
    uint32_t equal = 0;
    auto operator<=>(const Score&) const = default;
};

struct Step {
    enum class Kind : uint8_t { Pair, ColumnOnly, TokenOnly } kind;
    uint32_t column = 0;
    uint32_t token = 0;
};

// The diagonal a pair of column c and token t would score from the cell before both.
Score diagonal(const Score& before, const Column& c, const Tok& t) {
    const bool same_text = c.literal && *c.literal == t.text;
    return Score{before.aligned + 1, before.equal + (same_text ? 1u : 0u)};
}

// The tags a column holds as one bit each, so that the table's inner loop tests a kind with one
// AND; only brackets and custom shapes, whose payload matters, go on to the list.
uint32_t tag_mask(const Column& c) {
    uint32_t mask = 0;
    for (token::TokenKind k : c.kinds) mask |= 1u << static_cast<unsigned>(k.tag);
    return mask;
}

bool holds(const Column& c, uint32_t mask, token::TokenKind kind) {
    if (!(mask & (1u << static_cast<unsigned>(kind.tag)))) return false;
    return !token::TokenKind::has_payload(kind.tag) || c.holds(kind);
}

}  // namespace

std::vector<Column> fold(std::vector<Column> columns, size_t example, std::span<const Tok> toks, size_t count) {
    const size_t m = columns.size(), n = toks.size();
    std::vector<uint32_t> masks(m);
    for (size_t i = 0; i < m; ++i) masks[i] = tag_mask(columns[i]);

    // Scores are kept two rows at a time; of each cell only the step the trace back takes from it
    // is kept, two bits a cell, so the table costs a thirty-second of its scores' bytes.
    constexpr uint8_t PAIR = 0, COLUMN_ONLY = 1, TOKEN_ONLY = 2;
    std::vector<uint8_t> steps_at((m * n + 3) / 4, 0);
    auto set_step = [&](size_t i, size_t j, uint8_t s) {
        const size_t at = (i - 1) * n + (j - 1);
        steps_at[at / 4] |= static_cast<uint8_t>(s << (2 * (at % 4)));
    };
    auto step_at = [&](size_t i, size_t j) -> uint8_t {
        const size_t at = (i - 1) * n + (j - 1);
        return (steps_at[at / 4] >> (2 * (at % 4))) & 3;
    };
    std::vector<Score> before(n + 1), row(n + 1);
    for (size_t i = 1; i <= m; ++i) {
        const Column& c = columns[i - 1];
        row[0] = Score{};
        for (size_t j = 1; j <= n; ++j) {
            const Score best = std::max(row[j - 1], before[j]);
            Score s = best;
            const bool kind_fits = holds(c, masks[i - 1], toks[j - 1].kind);
            const Score d = kind_fits ? diagonal(before[j - 1], c, toks[j - 1]) : Score{};
            if (kind_fits && !(d < best)) s = d;
            row[j] = s;
            // Trace back: a pair whenever it realises the cell's score, else skip the column on ties.
            set_step(i, j, kind_fits && s == d ? PAIR : before[j] >= row[j - 1] ? COLUMN_ONLY : TOKEN_ONLY);
        }
        std::swap(before, row);
    }

    std::vector<Step> steps;
    steps.reserve(m + n);
    size_t i = m, j = n;
    while (i > 0 || j > 0) {
        const uint8_t step = i == 0 ? TOKEN_ONLY : j == 0 ? COLUMN_ONLY : step_at(i, j);
        if (step == PAIR) {
            steps.push_back({Step::Kind::Pair, to_u32(i - 1), to_u32(j - 1)});
            --i;
            --j;
        } else if (step == COLUMN_ONLY) {
            steps.push_back({Step::Kind::ColumnOnly, to_u32(i - 1), 0});
            --i;
        } else {
            steps.push_back({Step::Kind::TokenOnly, 0, to_u32(j - 1)});
            --j;
        }
    }
    std::reverse(steps.begin(), steps.end());
    steps_at = {};

    // Rebuild: between two pairs the gap's unpaired columns and tokens join by position.
    std::vector<Column> out;
    out.reserve(m + n);
    std::vector<bool> walked(m, false);
    std::vector<uint32_t> pending_columns, pending_tokens;
    auto take = [&](uint32_t c) -> Column&& {
        if (walked[c]) fatal("each column is walked once");
        walked[c] = true;
        return std::move(columns[c]);
    };
    auto flush = [&] {
        const size_t both = std::min(pending_columns.size(), pending_tokens.size());
        for (size_t k = 0; k < pending_columns.size(); ++k) {
            Column c = take(pending_columns[k]);
            if (k < both) c.absorb(example, toks[pending_tokens[k]]);
            out.push_back(std::move(c));
        }
        for (size_t k = pending_columns.size(); k < pending_tokens.size(); ++k)
            out.push_back(Column::make(count, example, toks[pending_tokens[k]]));
        pending_columns.clear();
        pending_tokens.clear();
    };
    for (const Step& s : steps) {
        switch (s.kind) {
            case Step::Kind::Pair: {
                flush();
                Column c = take(s.column);
                c.absorb(example, toks[s.token]);
                out.push_back(std::move(c));
                break;
            }
            case Step::Kind::ColumnOnly: pending_columns.push_back(s.column); break;
            case Step::Kind::TokenOnly: pending_tokens.push_back(s.token); break;
        }
    }
    flush();
    return out;
}

}  // namespace vesk::infer
