// The directory walker: one root walked serially, depth first, with the ignore files, the hidden
// rule, override globs and file types deciding which entries are seen.
//
// Directories are read with openat/getdents64, so a child is opened relative to its parent rather
// than by resolving its whole path again, and paths longer than the system's limit still walk.
// The walk keeps its own stack, so a deep tree costs heap, not call stack, and it keeps at most
// `kMaxOpenDirs` directories open at once: deeper than that, the shallowest open ones are closed
// and opened again through their child's ".." when the walk returns to them.
//
// Which rule decides an entry, first match wins: the override globs, then the ignore files
// (`.ignore` before `.gitignore` in one directory, a nearer directory before a farther one, then
// the repository's info/exclude, then git's global excludes), then the file types (files only),
// then the hidden rule. The root itself is always walked.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "io/file_types.h"
#include "io/ignore.h"

namespace vesk::walk {

inline constexpr size_t kMaxOpenDirs = 48;

// Override globs: lines in the ignore-file syntax whose sense is turned round. A plain glob keeps
// what it matches, a "!" glob drops it; once one plain glob exists, a file no glob matches is
// dropped (directories are still entered).
struct Overrides {
    ignore::Matcher lines;  // rooted at the walk's root
    bool any_plain = false;
};

// Adds one override glob; the glob's error when it does not compile (nothing is added then).
Result<Unit, glob::GlobError> add_override(Overrides& o, std::string_view line);

// What the overrides say of an entry at `relative` (below the root, "/"-separated).
ignore::Verdict decide_override(const Overrides& o, std::string_view relative, bool is_dir);

struct Options {
    bool hidden = false;     // walk entries whose name begins with "."
    bool no_ignore = false;  // read no ignore file at all
    const Overrides* overrides = nullptr;
    const file_types::Matcher* types = nullptr;
};

enum class Kind : uint8_t { File, Dir, Symlink, Other };

struct Entry {
    std::string_view path;  // the root as given, joined with the names below it by "/"
    std::string_view name;  // the last component
    Kind kind;              // the entry's own type; a symbolic link is not followed
};

struct Sink {
    std::function<void(const Entry&)> entry;        // every entry the rules keep but directories
    std::function<void(std::string message)> error; // a directory that cannot be read, and the like
};

// Walks `root` (followed when it is a symbolic link to a directory). Problems go to `sink.error`
// and the walk goes on.
void walk(const std::string& root, const Options& options, const Sink& sink);

// Git's global excludes file as git finds it: core.excludesFile in the user's git configuration,
// else $XDG_CONFIG_HOME/git/ignore, else ~/.config/git/ignore. Empty when none can be named.
std::string global_excludes_path();

}  // namespace vesk::walk
