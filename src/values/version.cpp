/*
 * Reads version texts into numeric components and pre-release identifiers, orders them and prints
 * them for debugging. Version::parse strips the text from the outside in and then splits both
 * halves with split_dots. Version::compare looks at the components first and turns to the
 * identifiers only when those tie.
 */
#include "values/version.h"

#include "base/stdmsg.h"
#include "base/unicode.h"

namespace vesk::typed {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives at least one element: an empty text yields one empty part, which is how parse comes to
// refuse an empty core. The views point into the text passed in.
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (;;) {
        const size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

// Identifiers that both read as numbers compare by value, so "2" comes before "10"; a number comes
// before any other identifier.
std::strong_ordering compare_identifiers(const std::string& a, const std::string& b) {
    const std::optional<Decimal> na = Decimal::parse(a);
    const std::optional<Decimal> nb = Decimal::parse(b);
    if (na && nb) return Decimal::compare(*na, *nb);
    if (na) return std::strong_ordering::less;
    if (nb) return std::strong_ordering::greater;
    return a.compare(b) <=> 0;  // bytewise, a proper prefix first
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
    text = unicode::trim(text);
    if (text.size() >= 2 && (text[0] == 'v' || text[0] == 'V') && is_digit(text[1])) text.remove_prefix(1);
    // Cut before the dash is sought, so that "1.0+a-b" has no pre-release.
    if (size_t plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
    std::string_view core = text;
    std::optional<std::string_view> pre_text;
    // Only the first dash splits; "1.0-a-b" has the single identifier "a-b".
    if (size_t dash = text.find('-'); dash != std::string_view::npos) {
        core = text.substr(0, dash);
        pre_text = text.substr(dash + 1);
    }
    Version v;
    for (std::string_view part : split_dots(core)) {
        if (part.empty()) return std::nullopt;
        for (char c : part)
            if (!is_digit(c)) return std::nullopt;
        v.parts.push_back(Decimal::normalized(false, std::string(part), ""));
    }
    if (pre_text) {
        if (pre_text->empty()) return std::nullopt;
        std::vector<std::string> ids;
        for (std::string_view id : split_dots(*pre_text)) ids.emplace_back(id);
        v.pre = std::move(ids);
    }
    return v;
}

std::strong_ordering Version::compare(const Version& a, const Version& b) {
    static const Decimal zero = Decimal::from_i64(0);
    const size_t n = std::max(a.parts.size(), b.parts.size());
    // Padding with zero makes "1.2" and "1.2.0" equal here, although operator== tells them apart
    // by their component counts.
    for (size_t i = 0; i < n; ++i) {
        const Decimal& x = i < a.parts.size() ? a.parts[i] : zero;
        const Decimal& y = i < b.parts.size() ? b.parts[i] : zero;
        if (auto c = Decimal::compare(x, y); c != 0) return c;
    }
    if (!a.pre && !b.pre) return std::strong_ordering::equal;
    if (!a.pre) return std::strong_ordering::greater;
    if (!b.pre) return std::strong_ordering::less;
    const std::vector<std::string>& pa = *a.pre;
    const std::vector<std::string>& pb = *b.pre;
    for (size_t i = 0; i < std::min(pa.size(), pb.size()); ++i)
        if (auto c = compare_identifiers(pa[i], pb[i]); c != 0) return c;
    // When all shared identifiers tie, the longer list is greater: "1.0-rc" comes before
    // "1.0-rc.1".
    return pa.size() <=> pb.size();
}

std::string Version::debug() const {
    std::string out = "Version { parts: [";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += ", ";
        out += parts[i].debug();
    }
    out += "], pre: ";
    if (!pre) {
        out += "None";
    } else {
        out += "Some([";
        for (size_t i = 0; i < pre->size(); ++i) {
            if (i) out += ", ";
            out += stdmsg::debug_quote((*pre)[i]);
        }
        out += "])";
    }
    out += " }";
    return out;
}

}  // namespace vesk::typed
