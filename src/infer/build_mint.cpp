// Byte shapes minted for word fields: codes such as KB1234567 and KB7654321 share a letter part
// and a digit run, and spelled as KB[0-9]{7} inside one token they stay apart from ordinary words.
#include <algorithm>

#include <fmt/format.h>

#include "base/interrupt.h"
#include "base/panic.h"
#include "infer/build_finish.h"

namespace vesk::infer::build {

namespace {

// Letter and digit segments are maximal runs, while punctuation makes one segment per character:
// "KB--12" cuts into KB, -, - and 12.
enum class Seg : uint8_t { Upper, Lower, Digit, Punct };

// The text is a view into the value it was cut from, which must outlive the segment.
struct Segment {
    Seg cls;
    std::string_view text;
};

// ASCII punctuation except the backquote (0x60), which mint_fields uses to enclose a shape.
bool is_punct(unsigned char b) {
    return (b >= 0x21 && b <= 0x2F) || (b >= 0x3A && b <= 0x40) || (b >= 0x5B && b <= 0x5F) || (b >= 0x7B && b <= 0x7E);
}

// The segments of a text left to right; none when a byte belongs to no class (a space, a
// backquote, a control or non-ASCII byte).
std::optional<std::vector<Segment>> segments(std::string_view text) {
    std::vector<Segment> out;
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        // Takes the longest run of the class from i and moves i past it; the punctuation branch
        // advances i by itself.
        auto run = [&](Seg cls, auto in) {
            size_t j = i + 1;
            while (j < text.size() && in(static_cast<unsigned char>(text[j]))) ++j;
            out.push_back(Segment{cls, text.substr(i, j - i)});
            i = j;
        };
        if (b >= 'A' && b <= 'Z') run(Seg::Upper, [](unsigned char c) { return c >= 'A' && c <= 'Z'; });
        else if (b >= 'a' && b <= 'z') run(Seg::Lower, [](unsigned char c) { return c >= 'a' && c <= 'z'; });
        else if (b >= '0' && b <= '9') run(Seg::Digit, [](unsigned char c) { return c >= '0' && c <= '9'; });
        else if (is_punct(b)) out.push_back(Segment{Seg::Punct, text.substr(i++, 1)});
        else return std::nullopt;
    }
    return out;
}

// Punctuation would fall into the digit default, so callers must deal with it first, as minted
// does.
std::string_view class_of(Seg s) {
    switch (s) {
        case Seg::Upper: return "[A-Z]";
        case Seg::Lower: return "[a-z]";
        default: return "[0-9]";
    }
}

const Elem::Field* as_field(const Elem& e) { return std::get_if<Elem::Field>(&e.elem); }

}  // namespace

// Cuts every value into segments, demands the same sequence of classes in all, then writes one
// piece of pattern per position. INV-7 and INV-1234 give INV\-[0-9]{1,4}: the shared letters stay,
// the hyphen is escaped, and the digits get their range of lengths.
std::optional<std::string> minted(std::span<const std::string_view> texts) {
    if (texts.empty()) return std::nullopt;
    std::vector<std::vector<Segment>> cut;
    cut.reserve(texts.size());
    for (std::string_view t : texts) {
        auto s = segments(t);
        if (!s) return std::nullopt;
        cut.push_back(std::move(*s));
    }
    const std::vector<Segment>& first = cut.front();
    // Agreement with the first value means agreement among all, and equal segment counts are what
    // make the s[k] lookups below valid.
    for (const auto& s : cut) {
        if (s.size() != first.size()) return std::nullopt;
        for (size_t k = 0; k < s.size(); ++k) {
            if (s[k].cls != first[k].cls) return std::nullopt;
            if (s[k].cls == Seg::Punct && s[k].text != first[k].text) return std::nullopt;
        }
    }
    // The class sequence is shared by now, so looking at the first value answers for all of them.
    if (std::none_of(first.begin(), first.end(), [](const Segment& s) { return s.cls == Seg::Digit; }))
        return std::nullopt;

    std::string shape;
    // Set only by a letter run common to all values. Punctuation does not count: AB-12 and AC-345
    // would give [A-Z]{2}\-[0-9]{2,3}, and the result is none.
    bool constant = false;
    for (size_t k = 0; k < first.size(); ++k) {
        const Segment& seg = first[k];
        if (seg.cls == Seg::Punct) {
            shape.push_back('\\');
            shape += seg.text;
            continue;
        }
        // Digits are generalised even when all values agree on them: v1a and v1b give v[0-9][a-z].
        if (seg.cls != Seg::Digit &&
            std::all_of(cut.begin(), cut.end(), [&](const auto& s) { return s[k].text == seg.text; })) {
            shape += seg.text;
            constant = true;
            continue;
        }
        // The shortest and longest segment at this position bound the repeat count; a fixed length
        // of one needs no count.
        size_t lo = seg.text.size(), hi = seg.text.size();
        for (const auto& s : cut) {
            lo = std::min(lo, s[k].text.size());
            hi = std::max(hi, s[k].text.size());
        }
        shape += class_of(seg.cls);
        if (lo != hi) shape += fmt::format("{{{},{}}}", lo, hi);
        else if (lo > 1) shape += fmt::format("{{{}}}", lo);
    }
    if (!constant) return std::nullopt;
    return shape;
}

// Gathers each field's one-word values, mints a shape from them, and records in given how the
// field is to be spelled. Named shapes are also declared in copy, which is changed in place; if a
// declaration is refused, those made before it remain there.
Result<Mints, BuildError> mint_fields(std::span<const Line> lines, std::span<const std::string> names,
                                      std::span<const Forming> formings, Request::Mint mode, custom::ShapeSet& copy) {
    Mints out;
    // One slot per field exists even when minting is off, so given can be indexed by field in
    // every mode.
    out.given.resize(names.size());
    if (mode == Request::Mint::Off) return out;

    // Every one-word value of every field, in the order the shapes hold them.
    std::vector<std::vector<std::string_view>> values(names.size());
    auto take = [&](size_t field, const Line& line, Range r) {
        if (field >= names.size()) fatal("a field index lies within the field list");
        // Empty ranges, values of several tokens and tokens that are not words are passed over;
        // the field's remaining values still count.
        if (r.end != r.first + 1 || line.toks.at(r.first).kind.tag != token::KindTag::Word) return;
        values[field].push_back(tok_text(line, r.first));
    };
    for (const Forming& forming : formings) {
        for (size_t e = 0; e < forming.elems.size(); ++e) {
            const Elem& elem = forming.elems[e];
            for (const auto& [li, ranges] : forming.lines) {
                interrupt::poll();
                const Line& line = lines[li];
                const Range r = ranges.at(e);
                if (const auto* f = as_field(elem)) {
                    take(f->field, line, r);
                } else if (const auto* list = std::get_if<Elem::List>(&elem.elem)) {
                    // Each member of the list counts as a value of its own, so a single line can
                    // supply enough variety for a shape.
                    for (const Range run : list_runs(line, r.first, r.end, list->separators)) take(list->field, line, run);
                } else if (const auto* rep = std::get_if<Elem::Repeat>(&elem.elem)) {
                    const Body& body = *rep->body;
                    auto records = pieces(line, r.first, r.end, body);
                    // A repeat's range is expected to have aligned with its body already, so a
                    // failure here is a broken invariant and stops the program instead of becoming
                    // a BuildError.
                    if (!records) fatal("a member's records align with the record");
                    for (const std::vector<Range>& record : *records) {
                        const size_t n = std::min(body.elems.size(), record.size());
                        for (size_t k = 0; k < n; ++k) {
                            const auto& inner = body.elems[k].elem;
                            if (const auto* f = std::get_if<Elem::Field>(&inner)) take(f->field, line, record[k]);
                            else if (const auto* fk = std::get_if<Elem::FieldKind>(&inner)) take(fk->field, line, record[k]);
                            else if (const auto* l = std::get_if<Elem::List>(&inner)) take(l->field, line, record[k]);
                        }
                    }
                }
            }
        }
    }

    // The lexer gives a token to the first declared shape that matches it, so a second field with
    // the same shape would never see its own: it names the shape declared first.
    std::vector<std::pair<std::string, std::string>> declared_shapes;  // (shape, name)
    // Fields go in the order of names, which settles whose name a shared shape takes.
    for (size_t f = 0; f < names.size(); ++f) {
        const auto& vs = values[f];
        // At least two different values are needed: a field seen once, or with the same word
        // throughout, shows nothing that varies.
        if (vs.empty() || std::all_of(vs.begin(), vs.end(), [&](std::string_view v) { return v == vs.front(); }))
            continue;
        std::optional<std::string> shape = minted(vs);
        if (!shape) continue;
        std::optional<std::string> name;
        if (mode == Request::Mint::Declared) {
            const auto same = std::find_if(declared_shapes.begin(), declared_shapes.end(),
                                           [&](const auto& d) { return d.first == *shape; });
            if (same != declared_shapes.end()) {
                out.given[f] = fmt::format("\\{{{}}}", same->second);
                continue;
            }
            // The field's own name is tried first, then the name with a suffix, such as code_shape
            // for code. When both are taken the name stays empty and the shape is written inline.
            if (copy.is_free(names[f])) name = names[f];
            else if (const std::string alt = names[f] + "_shape"; copy.is_free(alt)) name = alt;
        }
        // Reached in every mode that does not declare, too. An inline shape is not remembered in
        // declared_shapes, so two fields may carry the same pattern text.
        if (!name) {
            out.given[f] = fmt::format("`{}`", *shape);
            continue;
        }
        const std::string declaration = fmt::format("{} = `{}`", *name, *shape);
        // Even a free name can be refused, and the error then quotes the full declaration with the
        // reason. Recording comes after this test, so declarations and declared_shapes list only
        // what copy accepted.
        auto declared = copy.declare(declaration, false);
        if (declared.is_err())
            return err(BuildError{BuildError::MintRefused{"shape " + declaration, declared.error().message}});
        out.declarations.push_back("shape " + declaration);
        declared_shapes.emplace_back(*shape, *name);
        out.given[f] = fmt::format("\\{{{}}}", *name);
    }
    return out;
}

}  // namespace vesk::infer::build
