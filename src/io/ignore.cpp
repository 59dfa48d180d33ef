#include "io/ignore.h"

namespace vesk::ignore {

namespace {

// The line without its unescaped trailing spaces; a "\ " keeps the space after the backslash.
std::string_view trim_trailing_spaces(std::string_view line) {
    size_t end = line.size();
    while (end > 0 && line[end - 1] == ' ') {
        size_t slashes = 0;
        for (size_t i = end - 1; i > 0 && line[i - 1] == '\\'; --i) ++slashes;
        if (slashes % 2 == 1) break;  // this space is escaped
        --end;
    }
    return line.substr(0, end);
}

}  // namespace

Result<Unit, glob::GlobError> add_line(Matcher& m, std::string_view line, bool loose_double_star) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_trailing_spaces(line);
    if (line.empty() || line.front() == '#') return Unit{};
    Rule rule;
    rule.line = std::string(line);
    if (line.front() == '!') {
        rule.keep = true;
        line.remove_prefix(1);
    }
    // A trailing "/" limits the rule to directories; it is not part of what is matched.
    if (line.size() > 1 && line.back() == '/') {
        rule.dir_only = true;
        line.remove_suffix(1);
    }
    if (line.empty() || line == "/") return Unit{};
    // A "/" at the start or in the middle anchors the line to its directory. A line without one
    // matches at any depth, which is matching the entry's own name, as is "**/" and a name.
    const bool anchored = line.find('/') != std::string_view::npos;
    if (line.front() == '/') line.remove_prefix(1);
    std::string_view pattern = line;
    if (!anchored) {
        rule.basename_only = true;
    } else if (line.starts_with("**/") && line.substr(3).find('/') == std::string_view::npos &&
               line.substr(3) != "**") {
        rule.basename_only = true;
        pattern = line.substr(3);
    }
    auto g = glob::compile_quick(pattern, glob::Options{true, loose_double_star});
    if (!g) {
        // Report the line as written, not the "**/" the matcher put before it.
        glob::GlobError e = g.error();
        e.glob = rule.line;
        return err(std::move(e));
    }
    rule.glob = std::move(g.value());
    m.rules.push_back(std::move(rule));
    return Unit{};
}

Matcher parse(std::string root, std::string_view text, std::vector<glob::GlobError>* errors) {
    Matcher m;
    m.root = std::move(root);
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        auto r = add_line(m, line, true);
        if (!r && errors) errors->push_back(r.error());
    }
    return m;
}

Verdict decide(const Matcher& m, std::string_view relative, bool is_dir) {
    const size_t slash = relative.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
    for (size_t i = m.rules.size(); i-- > 0;) {
        const Rule& r = m.rules[i];
        if (r.dir_only && !is_dir) continue;
        if (glob::matches(r.glob, r.basename_only ? name : relative)) return r.keep ? Verdict::Keep : Verdict::Ignore;
    }
    return Verdict::None;
}

Verdict decide_stack(const std::vector<const Matcher*>& highest_first, std::string_view path, bool is_dir) {
    if (path.substr(0, 2) == "./") path.remove_prefix(2);
    for (const Matcher* m : highest_first) {
        std::string_view root = m->root;
        if (root.substr(0, 2) == "./") root.remove_prefix(2);
        while (!root.empty() && root.back() == '/') root.remove_suffix(1);
        if (root == ".") root = {};
        std::string_view relative = path;
        if (!root.empty()) {
            // Only a file below the matcher's own directory is its business.
            if (path.size() <= root.size() || path.substr(0, root.size()) != root || path[root.size()] != '/')
                continue;
            relative = path.substr(root.size() + 1);
        }
        Verdict v = decide(*m, relative, is_dir);
        if (v != Verdict::None) return v;
    }
    return Verdict::None;
}

bool kept(const Layers& layers) {
    for (Verdict v : {layers.overrides, layers.ignore_files, layers.types})
        if (v != Verdict::None) return v == Verdict::Keep;
    return !layers.hidden_skipped;
}

}  // namespace vesk::ignore
