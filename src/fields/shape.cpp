/*
 * Turns tokens into shape classes, measures how new and how periodic their sequence is, and from
 * that decides what a text mostly looks like. analyze_with fills one frame per token, and
 * template_spans reads those frames to find repeating stretches. dominant_kind cuts the text into
 * regions at spectral onsets and high-entropy runs, gives each a texture, lets the template spans
 * turn regions into tables, and picks the texture with the most bytes. Frames, spans and periods
 * are all indexed by token, while region and span bounds are byte offsets.
 */
#include "fields/shape.h"

#include <algorithm>

#include "base/utf8.h"
#include "token/blob_runs.h"
#include "fields/ngram_memory.h"
#include "fields/byte_frames.h"
#include "token/lexer.h"

namespace vesk::shape {

namespace {

// The byte length of the text as its lossy UTF-8 decoding spells it (each invalid subpart
// becomes a three-byte U+FFFD).
size_t lossy_length(std::string_view text) {
    // Three bytes "ab\xFF" measure 1 + 1 + 3 = 5, so case_style no longer counts that word as
    // short.
    size_t len = 0;
    for (size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            ++len, ++i;
            continue;
        }
        const utf8::Decoded d = utf8::decode_one_lossy(text, i);
        len += d.cp == 0xFFFD ? 3 : d.len;
        i += d.len;
    }
    return len;
}

uint16_t kind_of(uint32_t cls) { return static_cast<uint16_t>(cls >> 16); }

// Has to equal the kind code shape_class puts in the upper half of a Word's class, since
// template_spans compares the two.
constexpr uint32_t WORD_CODE = 1;

}  // namespace

// Only ASCII letters and the underscore decide the style, and the order of the tests matters: "ID"
// and "_" are Scream, "Foo_bar" is Pascal before its underscore is looked at, "foo_Bar" is Snake,
// "fooBar" is Camel. A word without any of these, such as "42", falls to the length test.
CaseStyle case_style(std::string_view word) {
    bool lower = false, upper = false, underscore = false;
    for (char ch : word) {
        lower |= ch >= 'a' && ch <= 'z';
        upper |= ch >= 'A' && ch <= 'Z';
        underscore |= ch == '_';
    }
    const bool short_word = lossy_length(word) < 5;
    if (!lower) {
        if (upper || underscore) return CaseStyle::Scream;
        return short_word ? CaseStyle::Short : CaseStyle::Word;
    }
    if (!word.empty() && word[0] >= 'A' && word[0] <= 'Z') return CaseStyle::Pascal;
    if (underscore) return CaseStyle::Snake;
    if (upper) return CaseStyle::Camel;
    return short_word ? CaseStyle::Short : CaseStyle::Word;
}

uint32_t shape_class(token::TokenKind kind, std::string_view text) {
    uint32_t sub = 0;
    if (kind.is(token::KindTag::Word)) {
        sub = static_cast<uint32_t>(case_style(text));
    } else if (kind.is(token::KindTag::Punct)) {
        sub = text.empty() ? 0 : static_cast<unsigned char>(text[0]);
    }
    // The sub-value is at most 255, so it cannot spill into the kind's half. With kind code 1, a
    // snake-case word gives 65,536 + 2 = 65,538.
    return kind.code() * 65536u + sub;
}

ShapeField analyze_with(std::span<const token::Token> tokens, std::string_view text, const ShapeParams& params) {
    ShapeField field;
    const size_t n = tokens.size();
    field.len = n;
    field.threshold = params.threshold;
    field.spans.reserve(n);
    field.frames.reserve(n);
    if (n == 0) return field;

    std::vector<uint32_t> cls(n);
    for (size_t i = 0; i < n; ++i) {
        const token::Token& t = tokens[i];
        field.spans.emplace_back(t.start, t.end);
        cls[i] = shape_class(t.kind, text.substr(t.start, t.end - t.start));
    }

    const uint64_t g = std::max<uint64_t>(params.ngram, 1);
    const uint64_t interval = std::max<uint64_t>(params.interval, 1);
    fields::NgramMemory memory(params.ngram_memory, n);
    // Starting at -min_gap lets the very first candidate pass the distance test.
    int64_t last_novel = -params.min_gap;
    float agreement = 0;
    uint16_t period = 0;
    for (size_t w = 0; w < n; ++w) {
        float rarity = 1.0f;
        // Until a full n-gram has been read, rarity stays 1. With the standard parameters the
        // token at index 1 is therefore a novelty point, and the next can come at index 5 at the
        // earliest.
        if (w + 1 >= params.ngram) {
            uint64_t h = fields::FNV_START;
            for (size_t k = w + 1 - g; k <= w; ++k) h = (h ^ cls[k]) * fields::FNV_PRIME;
            rarity = 1.0f / static_cast<float>(uint64_t{memory.push(h)} + 1);
        }
        // One earlier occurrence already brings rarity down to exactly 0.5, so only an n-gram with
        // no remembered occurrence passes.
        if (rarity > 0.5f && w > 0 && static_cast<int64_t>(w) - last_novel >= params.min_gap) {
            field.novel.push_back(tokens[w].start);
            last_novel = static_cast<int64_t>(w);
        }
        // An evaluation compares up to window × max_lag pairs, so it runs only at every
        // interval-th token and at the last one; the frames between repeat the latest result.
        if (w % interval == 0 || w == n - 1) {
            const size_t u = std::min<uint64_t>(w, params.window);
            const size_t t = u + 1;
            agreement = 0;
            period = 0;
            // Lags stop at half the window, so each is judged on at least half of its tokens. For
            // classes ABCABCABC, w = 8 gives t = 9 and lags up to 4; lag 3 matches 6 of 6 pairs,
            // so the period is 3.
            const size_t lags = std::min<uint64_t>(t / 2, params.max_lag);
            if (t > 3 && lags > 0) {
                const uint32_t* c = cls.data();
                float best = 0;
                size_t best_lag = 0;
                for (size_t lag = 1; lag <= lags; ++lag) {
                    uint32_t same = 0;
                    for (size_t k = w - u; k + lag <= w; ++k) same += c[k] == c[k + lag];
                    const float a = static_cast<float>(same) / static_cast<float>(t - lag);
                    // The strict comparison keeps the smallest lag on a tie: ABABABAB agrees fully
                    // at 2 and at 4, and 2 is the period.
                    if (a > best) {
                        best = a;
                        best_lag = lag;
                    }
                }
                agreement = best;
                period = best >= 0.5f ? static_cast<uint16_t>(best_lag) : 0;
            }
        }
        field.frames.push_back({cls[w], agreement, rarity, period});
    }
    return field;
}

std::vector<TemplateSpan> ShapeField::template_spans() const {
    std::vector<TemplateSpan> out;
    const size_t n = frames.size();
    auto in_run = [&](size_t i) { return frames[i].agreement >= threshold && frames[i].period != 0; };
    for (size_t z = 0; z < n;) {
        if (!in_run(z)) {
            ++z;
            continue;
        }
        // Agreement changes only at evaluated tokens, so a run starts at one of them, later than
        // the repetition itself. The loop below moves b back over the rows before it, using the
        // period of the run's first frame.
        size_t b = z;
        while (z + 1 < n && in_run(z + 1)) ++z;
        const size_t a = frames[b].period;
        while (b > 0) {
            const size_t i = b - 1;
            // Token i is compared with the one a period later, or a period earlier when that lies
            // past the end. With a = 4, token 7 is held against token 11. Only kinds are compared,
            // so a change of case style does not end the span.
            const size_t e = i + a;
            size_t partner;
            if (e < n) {
                partner = e;
            } else if (i < a) {
                break;
            } else {
                partner = i - a;
            }
            if (kind_of(frames[i].cls) != kind_of(frames[partner].cls)) break;
            bool all_words = true;
            for (size_t k = i, stop = std::min(n, e); k < stop && all_words; ++k)
                all_words = kind_of(frames[k].cls) == WORD_CODE;
            // A whole period of nothing but words matches any other words by kind, so growth stops
            // there instead of swallowing prose ahead of a table.
            if (all_words) break;
            b = i;
        }
        out.push_back({spans[b].first, spans[z].second, static_cast<uint16_t>(a)});
        ++z;
    }
    // Growing back is not bounded by the previous run, so spans can overlap and come out of start
    // order; mark_tables relies on ascending starts.
    std::stable_sort(out.begin(), out.end(), [](const TemplateSpan& x, const TemplateSpan& y) { return x.start < y.start; });
    return out;
}

std::vector<token::Token> significant_tokens(std::string_view text) {
    std::vector<token::Token> tokens = lexer::lex_with_capacity(text, text.size() / 2);
    // Whitespace would otherwise count as tokens in the n-grams, lags and periods.
    std::erase_if(tokens, [](const token::Token& t) { return t.kind.is(token::KindTag::Whitespace); });
    return tokens;
}

namespace {

// The texture of a region from its spectral signature: the 32-byte-scale class shares and the
// mean entropy.
Texture region_texture(const spectral::SpectralFrame& sig) {
    const float d = sig.texture[10], l = sig.texture[11], w = sig.texture[12], p = sig.texture[13],
                o = sig.texture[14];
    const float h = sig.entropy;
    if (o > 0.3f || h > 0.78f) return Texture::Blob;
    // The small term avoids dividing by zero when all five shares are 0; the ratios are then 0 and
    // the result is Mixed. The tests run in order, so Numeric is settled before Prose, and Prose
    // before Code.
    const float total = o + l + d + p + w + 0.000001f;
    if (d / total > 0.45f && l / total < 0.3f) return Texture::Numeric;
    if (l / total > 0.6f && p / total < 0.08f) return Texture::Prose;
    if (p / total > 0.15f) return Texture::Code;
    return Texture::Mixed;
}

struct Region {
    uint64_t start, end;
    Texture texture;
    uint16_t value = 0;
};

// Regions that template spans mostly cover read as a table with the period of the span that
// overlaps them most.
void mark_tables(std::vector<Region>& regions, const std::vector<TemplateSpan>& spans) {
    if (spans.empty()) return;
    // The running largest end over the spans in start order: the spans before the first whose
    // running end passes a region's start cannot reach into it.
    std::vector<uint64_t> reach(spans.size());
    uint64_t far = 0;
    for (size_t j = 0; j < spans.size(); ++j) reach[j] = far = std::max(far, spans[j].end);
    for (Region& r : regions) {
        // The running maximum makes reach ascending, as the binary search needs. Spans 0–100,
        // 10–20 and 30–40 have reach 100, 100, 100, so a region starting at 50 still finds the
        // first one.
        size_t j = static_cast<size_t>(std::upper_bound(reach.begin(), reach.end(), r.start) - reach.begin());
        uint64_t covered = 0, covered_to = r.start, best = 0;
        const TemplateSpan* deciding = nullptr;
        for (; j < spans.size() && spans[j].start < r.end; ++j) {
            const uint64_t s = std::max(spans[j].start, r.start), e = std::min(spans[j].end, r.end);
            if (s >= e) continue;
            if (e - s > best) {
                best = e - s;
                deciding = &spans[j];
            }
            // Counting only from covered_to on keeps overlapping spans from being counted twice.
            // In a region 0–100, spans 0–40 and 30–60 cover 40 + 20 = 60 bytes, more than half,
            // and the first span gives the period.
            const uint64_t from = std::max(s, covered_to);
            if (e > from) {
                covered += e - from;
                covered_to = e;
            }
        }
        if (deciding && r.end - r.start < 2 * covered) {
            r.texture = Texture::Table;
            r.value = deciding->period;
        }
    }
}

}  // namespace

std::optional<Dominant> dominant_kind(std::string_view text) {
    const uint64_t n = text.size();
    if (n == 0) return std::nullopt;
    const std::vector<token::Token> tokens = significant_tokens(text);
    const std::vector<TemplateSpan> spans = analyze_with(tokens, text, ShapeParams::standard()).template_spans();

    // Only the onsets of the whole text and the textures and entropies of the regions are read,
    // so the periodicity and rarity passes are left out: they change nothing read here.
    const spectral::SpectralNeeds onsets_only{true, false, true, true, false};
    const spectral::SpectralNeeds texture_only{true, false, true, false, false};
    std::vector<uint64_t> cuts = spectral::analyze(text, onsets_only).onsets;
    cuts.push_back(0);
    cuts.push_back(n);
    for (const spectral::Span& run : spectral::high_entropy_runs(text)) {
        cuts.push_back(run.first);
        cuts.push_back(run.second);
    }
    std::sort(cuts.begin(), cuts.end());
    // Duplicate cuts would produce empty regions. As 0 and n are both present and differ, at least
    // one region remains.
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

    std::vector<Region> regions;
    for (size_t k = 0; k + 1 < cuts.size(); ++k) {
        const uint64_t s = cuts[k], e = cuts[k + 1];
        const spectral::SpectralField field = spectral::analyze(text.substr(s, e - s), texture_only);
        const Texture t = region_texture(field.signature(0, e - s));
        // Neighbours of one texture merge before tables are marked, so coverage is judged on the
        // whole stretch.
        if (!regions.empty() && regions.back().texture == t) {
            regions.back().end = e;
        } else {
            regions.push_back({s, e, t});
        }
    }
    mark_tables(regions, spans);

    struct Total {
        uint64_t bytes = 0, longest = 0;
        uint16_t value = 0;
        size_t first_met = SIZE_MAX;
    };
    std::array<Total, 6> totals{};
    for (size_t k = 0; k < regions.size(); ++k) {
        const Region& r = regions[k];
        Total& t = totals[static_cast<size_t>(r.texture)];
        if (t.first_met == SIZE_MAX) t.first_met = k;
        t.bytes += r.end - r.start;
        // The value comes from the texture's longest single region, the earlier one on equal
        // length, not from the summed bytes.
        if (r.end - r.start > t.longest) {
            t.longest = r.end - r.start;
            t.value = r.value;
        }
    }
    // Ties go to the texture first met later.
    std::optional<size_t> best;
    for (size_t i = 0; i < totals.size(); ++i) {
        if (totals[i].first_met == SIZE_MAX) continue;
        if (!best || totals[i].bytes > totals[*best].bytes ||
            (totals[i].bytes == totals[*best].bytes && totals[i].first_met > totals[*best].first_met))
            best = i;
    }
    // best is set here, because a non-empty text has at least one region.
    return Dominant{static_cast<Texture>(*best), totals[*best].value};
}

}  // namespace vesk::shape
