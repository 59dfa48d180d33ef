// Ignore files in the gitignore syntax, and the order in which the walk's rules decide an entry.
//
// A line is a glob over the path below the directory holding the file: blank lines and lines
// starting with "#" say nothing; "!" turns a line into a keep; a trailing "/" limits it to
// directories; a "/" anywhere else anchors it to that directory, otherwise it matches at any depth;
// "\" takes the next character literally (so "\#", "\!" and a trailing "\ " keep theirs).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "io/glob.h"

namespace vesk::ignore {

// What one set of rules says of an entry. `None` leaves it to the next set.
enum class Verdict : uint8_t { None, Ignore, Keep };

struct Rule {
    glob::Quick glob;
    bool keep = false;           // a "!" line
    bool dir_only = false;       // a line ending in "/"
    bool basename_only = false;  // a line with no "/": matched against the entry's name alone
    std::string line;            // as written, for messages
};

// The rules of one ignore file (or of a list of override lines), rooted at `root`, the directory
// the paths they match are relative to.
struct Matcher {
    std::string root;
    std::vector<Rule> rules;
};

// Reads `text` as the lines of an ignore file, as git reads them. A line whose glob does not
// compile is left out and its error appended to `errors`, so one bad line does not lose the rest
// of the file.
Matcher parse(std::string root, std::string_view text, std::vector<glob::GlobError>* errors = nullptr);

// Appends one line; the compile error when its glob does not compile (nothing is added then).
// `loose_double_star` reads a "**" inside a component as "*", as git does in its ignore files;
// override globs keep it an error.
Result<Unit, glob::GlobError> add_line(Matcher& m, std::string_view line, bool loose_double_star = false);

// The last rule that matches `relative` (the path below the matcher's root, "/"-separated, no
// leading "./") decides.
Verdict decide(const Matcher& m, std::string_view relative, bool is_dir);

// The ignore files in force for one entry, highest precedence first: the deepest directory's
// `.ignore` then its `.gitignore`, then the next directory up, ..., then the repository's exclude
// file, then the global excludes. The first that decides wins, so a nearer file overrides a
// farther one and `.ignore` overrides `.gitignore` beside it.
Verdict decide_stack(const std::vector<const Matcher*>& highest_first, std::string_view path, bool is_dir);

// How the walk's rule sets combine: overrides, then ignore files, then file types, then the hidden
// rule; the first that decides wins, and an entry nobody decides is kept.
struct Layers {
    Verdict overrides = Verdict::None;
    Verdict ignore_files = Verdict::None;
    Verdict types = Verdict::None;
    bool hidden_skipped = false;  // a hidden name while hidden entries are not walked
};
bool kept(const Layers& layers);

}  // namespace vesk::ignore
