// Redaction: what a match covers replaced by a mask, except the parts keep fields name. What is
// left of a match once the kept ranges are taken out falls apart into masked runs, and the mask
// covers each run: a character per character, a token once, the run's shape, or a pseudonym that
// names equal texts alike throughout one call.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/result.h"
#include "io/edit.h"
#include "scan/compiled.h"
#include "output/rewrite.h"
#include "shapes/custom.h"
#include "token/lexer.h"

namespace vesk::rewrite {

// One label's texts in first-seen order (the number of a text is its position from 1), with an
// open-addressing index beside them, so that many distinct texts cost one keyed hash each rather
// than a walk of the list.
class PseudonymEntry {
public:
    explicit PseudonymEntry(std::string_view label) : label_(label) {}

    std::string_view label() const { return label_; }
    size_t size() const { return texts_.size(); }
    std::string_view text(size_t i) const { return std::string_view(arena_).substr(texts_[i].first, texts_[i].second); }
    // The number of `run` (from 1), appending it when it is new.
    size_t number_of(std::string_view run);

private:
    void grow();

    std::string label_;
    std::string arena_;                             // every text, back to back
    std::vector<std::pair<size_t, size_t>> texts_;  // (offset in the arena, length), first seen first
    std::vector<uint64_t> hashes_;                  // one per text
    std::vector<uint32_t> slots_;                   // a text's index + 1; 0 is empty
};

struct Mask {
    struct Char {
        std::string utf8;  // one character, encoded
    };
    struct Token {
        std::string text;
    };
    struct Shape {};
    struct Pseudonym {
        std::vector<PseudonymEntry> table;  // labels in first-seen order
        lexer::TokenList tokens;             // the lex of the run at hand, its buffer reused
    };
    std::variant<Char, Token, Shape, Pseudonym> v;

    // The mask a mask= text names: "pseudonym", "shape", one character, or else a token written
    // once per run. None for the empty text, which names no mask.
    static std::optional<Mask> parse(std::string_view text);

    // Appends the run's cover to `out`. A pseudonym lexes the run under `shapes` when they change
    // a lex, and remembers the run for the rest of the call.
    void cover(std::string_view run, std::string& out, const custom::ShapeSet& shapes);
};

// One keep field: a reference to the whole match or a register, narrowed by its accessors.
struct Keep {
    Chain accessors;
    Field field;
};

// A byte range of the redacted text, end exclusive.
using Range = std::pair<size_t, size_t>;

// The ranges of the match the fields keep, clipped to it and sorted by (start, end); a field that
// names nothing in this match (no such register, no such binding, text that is not UTF-8, an
// accessor that locates nothing) keeps nothing here.
std::vector<Range> kept_ranges(std::span<const Keep> keeps, const engine::Match& match, std::string_view text);

// The replacement of a match's range: its bytes with the kept ranges as they stand and each run
// between them covered by the mask.
void masked_text(std::span<const Range> kept, Range match, std::string_view text, Mask& mask,
                 const custom::ShapeSet& shapes, std::string& out);

// The end of the combining marks that follow `end` in `text` (`end` itself when none follows).
size_t marks_end(std::string_view text, size_t end);

// One edit per match (ascending, with every binding resolved), replacing the match's range, and
// the combining marks right after it when its end is masked: they belong to its last letter.
std::vector<files::Edit> redactions_under(std::span<const Keep> keeps, std::span<const engine::Match> matches,
                                          std::string_view text, Mask& mask, const custom::ShapeSet& shapes);

// One edit per match of the pattern over `text`, and per match inside a token that the pattern
// did not match but that glues values into one text: a quoted string's inside and the runs between
// separators (slashes, quotes, `=`, `&`, brackets, ...) of a URL, a path or a key=value run are
// read as texts of their own, so `http://10.1.1.1/` or `"from 10.0.0.1"` gives its address up to
// an `\I` pattern. Edits come in text order, so one pseudonym mask names inner values as it names
// the same texts outside.
std::vector<files::Edit> redact_everywhere(const compiled::CompiledPattern& pattern, std::span<const Keep> keeps,
                                           std::string_view text, Mask& mask, const custom::ShapeSet& shapes);

// The edits of `redact_everywhere` handed to `each` a batch at a time, in text order (`each` may
// move from the batch): a long text is read a slab at a time, so one slab's matches and edits are
// held at once rather than the whole text's.
void redact_in_batches(const compiled::CompiledPattern& pattern, std::span<const Keep> keeps, std::string_view text,
                       Mask& mask, const custom::ShapeSet& shapes,
                       const std::function<void(std::vector<files::Edit>&)>& each);

// The label a pseudonym gives a run whose first significant token has this kind; Custom looks the
// id up among the set's shapes and kinds, then the built-in library's ("custom" when none).
std::string_view pseudonym_label(token::TokenKind kind, const custom::ShapeSet& shapes);

}  // namespace vesk::rewrite
