// Writing a parsed template out at one match: literal parts as they stand, every reference as the
// decoded text of the span it reads, through its accessors.
#include <string>
#include <variant>

#include "base/panic.h"
#include "base/utf8.h"
#include "output/rewrite.h"

namespace vesk::rewrite {

namespace {

using engine::Match;
using engine::Span;

std::string_view bytes_within(std::string_view input, size_t start, size_t end) {
    if (start > end || end > input.size()) fatal("a span to render lies outside its input");
    return input.substr(start, end - start);
}

// Valid UTF-8, by far the common case, is appended without a copy in between.
void append_decoded(std::string& out, std::string_view bytes) {
    if (utf8::is_valid(bytes))
        out.append(bytes);
    else
        out += utf8::decode_lossy(bytes);
}

void append_read(std::string& out, std::string_view bytes, const Chain& chain) {
    if (chain.empty()) {
        append_decoded(out, bytes);
        return;
    }
    const std::string decoded = utf8::is_valid(bytes) ? std::string(bytes) : utf8::decode_lossy(bytes);
    out += apply_all(chain, decoded);
}

// The register's one span, when the match has a capture at that position.
std::optional<Span> capture_of(const Match& m, std::string_view name) {
    const std::optional<size_t> k = register_of(m, name);
    if (!k) return std::nullopt;
    const std::span<const Span> captures = m.regs.as_slice();
    if (*k >= captures.size()) return std::nullopt;
    return captures[*k];
}

void append_span(std::string& out, std::string_view input, Span s, const Chain& chain) {
    append_read(out, bytes_within(input, s.start, s.end), chain);
}

// What a report field writes where there is no report line; count_by's keys read these.
std::string report_value(ReportField field, const ReportAt& at) {
    switch (field.kind) {
        case ReportField::Kind::Line:
        case ReportField::Kind::Col:
            return "0";
        case ReportField::Kind::Start:
            return std::to_string(at.start);
        case ReportField::Kind::End:
            return std::to_string(at.end);
        default:
            return {};
    }
}

// One body for all three entries: `report` is null where report fields write nothing.
void render_parts(const Template& t, const Match& m, std::string_view input, const ReportAt* report,
                  std::string& out) {
    for (const Part& p : t.parts) {
        std::visit(
            [&](const auto& part) {
                using P = std::decay_t<decltype(part)>;
                if constexpr (std::is_same_v<P, part::Literal>) {
                    out += part.text;
                } else if constexpr (std::is_same_v<P, part::Whole>) {
                    append_read(out, bytes_within(input, m.start, m.end), part.accessors);
                } else if constexpr (std::is_same_v<P, part::Named>) {
                    if (const std::optional<Span> s = capture_of(m, part.name)) append_span(out, input, *s, part.accessors);
                } else if constexpr (std::is_same_v<P, part::Indexed>) {
                    const std::vector<Span>* list = bindings_of(m, part.name);
                    if (list && part.index < list->size()) append_span(out, input, (*list)[part.index], part.accessors);
                } else if constexpr (std::is_same_v<P, part::Every>) {
                    if (const std::vector<Span>* list = bindings_of(m, part.name)) {
                        for (size_t i = 0; i < list->size(); ++i) {
                            if (i > 0) out += ',';
                            append_span(out, input, (*list)[i], part.accessors);
                        }
                    } else if (const std::optional<Span> s = capture_of(m, part.name)) {
                        append_span(out, input, *s, part.accessors);
                    }
                } else if constexpr (std::is_same_v<P, part::Report>) {
                    if (report) out += apply_all(part.accessors, report_value(part.field, *report));
                }
                // A Reading has no explanation to read here and writes nothing.
            },
            p);
    }
}

}  // namespace

std::optional<size_t> register_of(const Match& m, std::string_view name) {
    if (!m.names) return std::nullopt;
    const std::vector<std::string>& names = *m.names;
    for (size_t k = 0; k < names.size(); ++k)
        if (names[k] == name) return k;
    return std::nullopt;
}

const std::vector<Span>* bindings_of(const Match& m, std::string_view name) {
    if (!m.lists) return nullptr;
    const std::optional<size_t> k = register_of(m, name);
    if (!k) return nullptr;
    for (const auto& [at, list] : *m.lists)
        if (at == *k) return &list;
    return nullptr;
}

void render(const Template& t, const Match& match, std::string_view input, std::string& out) {
    render_parts(t, match, input, nullptr, out);
}

std::string render(const Template& t, const Match& match, std::string_view input) {
    std::string out;
    render_parts(t, match, input, nullptr, out);
    return out;
}

void render_span(const Template& t, Span span, std::string_view input, std::string& out) {
    Match bare;
    bare.start = span.start;
    bare.end = span.end;
    render_parts(t, bare, input, nullptr, out);
}

void render_report(const Template& t, const Match& match, std::string_view input, const ReportAt& at,
                   std::string& out) {
    render_parts(t, match, input, &at, out);
}

}  // namespace vesk::rewrite
