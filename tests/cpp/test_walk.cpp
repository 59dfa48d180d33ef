// The directory walk and the listing built on it: which walked entries are kept and in what
// order, paths named directly, overrides, file types, the ignore files as git reads them, sorting
// by path and by time, the binary test, and the line splitter.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "io/listing.h"
#include "io/walk.h"
#include "support/temp_tree.h"

namespace test_walk {

namespace {

namespace fs = std::filesystem;
using vesk::files::Listing;
using vesk::files::Source;
using vesk::files::WalkOptions;
using vesk_test::TempDir;

// Points HOME and XDG_CONFIG_HOME at empty folders for the test's life, so the user's own git
// configuration and global excludes play no part.
struct QuietHome {
    TempDir home, config;
    std::string old_home, old_xdg;
    bool had_home, had_xdg;
    QuietHome() {
        const char* h = std::getenv("HOME");
        const char* x = std::getenv("XDG_CONFIG_HOME");
        had_home = h != nullptr;
        had_xdg = x != nullptr;
        old_home = h ? h : "";
        old_xdg = x ? x : "";
        setenv("HOME", home.path.c_str(), 1);
        setenv("XDG_CONFIG_HOME", config.path.c_str(), 1);
    }
    ~QuietHome() {
        if (had_home) setenv("HOME", old_home.c_str(), 1); else unsetenv("HOME");
        if (had_xdg) setenv("XDG_CONFIG_HOME", old_xdg.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
    }
    std::string env() const {
        return "HOME='" + home.path.string() + "' XDG_CONFIG_HOME='" + config.path.string() + "' GIT_CONFIG_NOSYSTEM=1 ";
    }
};

void make_tree(const fs::path& root, const std::map<std::string, std::string>& files) {
    for (const auto& [name, text] : files) vesk_test::write_file(root / name, text);
}

// The listing's names with the root and its "/" taken off, in listing order.
std::vector<std::string> names_below(const Listing& l, const std::string& root) {
    std::vector<std::string> out;
    for (const Source& s : l.sources) {
        std::string n = s.name();
        out.push_back(n.starts_with(root + "/") ? n.substr(root.size() + 1) : n);
    }
    return out;
}

std::vector<std::string> list(const std::string& root, const WalkOptions& options = {}) {
    Listing l = vesk::files::collect({root}, options);
    EXPECT_TRUE(l.errors.empty()) << l.errors.front();
    return names_below(l, root);
}

using Names = std::vector<std::string>;

TEST(Walk, KeepsRegularFilesInComponentOrder) {
    QuietHome quiet;
    TempDir t;
    const std::string root = t.path.string();
    make_tree(t.path, {{"a.txt", "x"}, {"a/b.txt", "x"}, {"a/c/d.txt", "x"}, {"b", "x"}, {".hid", "x"},
                       {".hdir/in.txt", "x"}, {"sub/.vesk-index", "x"}, {"sub/e", "x"}});
    fs::create_symlink(t.path / "a.txt", t.path / "link");
    fs::create_directory_symlink(t.path / "a", t.path / "dirlink");
    ASSERT_EQ(mkfifo((t.path / "fifo").c_str(), 0600), 0);
    // Symbolic links, FIFOs and ".vesk-index" are never listed; hidden entries only when asked.
    EXPECT_EQ(list(root), (Names{"a/b.txt", "a/c/d.txt", "a.txt", "b", "sub/e"}));
    WalkOptions hidden;
    hidden.hidden = true;
    EXPECT_EQ(list(root, hidden), (Names{".hdir/in.txt", ".hid", "a/b.txt", "a/c/d.txt", "a.txt", "b", "sub/e"}));
    // A root given with a trailing slash is not doubled; a symbolic link to a folder as the root
    // is followed.
    EXPECT_EQ(list(root + "/dirlink"), (Names{"b.txt", "c/d.txt"}));
    Listing slash = vesk::files::collect({root + "/a/"}, {});
    ASSERT_EQ(slash.sources.size(), 2u);
    EXPECT_EQ(slash.sources[0].name(), root + "/a/b.txt");
}

TEST(Walk, PathsNamedDirectly) {
    QuietHome quiet;
    TempDir t;
    const std::string root = t.path.string();
    make_tree(t.path, {{".gitignore", "*.log\n"}, {".git/HEAD", ""}, {"x.log", "x"}, {".vesk-index", "x"}});
    fs::create_symlink(t.path / "gone", t.path / "dangling");
    const std::string missing = root + "/missing";
    Listing l = vesk::files::collect({"-", root + "/x.log", root + "/.vesk-index", root + "/dangling", missing, "-",
                                      root + "/x.log"},
                                     {});
    // Ignored, hidden, named ".vesk-index" or dangling: a path named directly is listed all the
    // same, and nothing is removed twice over.
    EXPECT_EQ(names_below(l, root), (Names{"-", "x.log", ".vesk-index", "dangling", "-", "x.log"}));
    EXPECT_EQ(l.sources[0], Source::stdin_source());
    ASSERT_EQ(l.errors.size(), 1u);
    EXPECT_EQ(l.errors[0], missing + ": No such file or directory (os error 2)");

    Listing none = vesk::files::collect({}, {});
    EXPECT_TRUE(none.sources.empty() && none.errors.empty());
}

TEST(Walk, OverridesDecideBeforeEveryOtherRule) {
    QuietHome quiet;
    TempDir t;
    const std::string root = t.path.string();
    make_tree(t.path, {{".git/HEAD", ""}, {".gitignore", "*.log\nbuild/\n"}, {"a.log", "x"}, {"b.txt", "x"},
                       {"c.min.js", "x"}, {"d.js", "x"}, {".env", "x"}, {"build/out.txt", "x"},
                       {"src/e.log", "x"}, {"src/f.rs", "x"}});
    struct Case {
        std::vector<std::string> globs;
        Names expected;
    };
    const Case cases[] = {
        // "!" globs only: everything but what they match.
        {{"!*.js"}, {"b.txt", "src/f.rs"}},
        {{"!*.min.js", "!src"}, {"b.txt", "d.js"}},
        // One plain glob makes a keep-list for files; it also beats the ignore files and the
        // hidden rule.
        {{"*.log"}, {"a.log", "src/e.log"}},
        {{"*.log", "!src/**"}, {"a.log"}},
        {{".env", "*.txt"}, {".env", "b.txt"}},
        {{"*.js", "!*.min.js"}, {"d.js"}},
        {{"*.js", "!*.min.js", "c.*"}, {"c.min.js", "d.js"}},  // the last glob that matches decides
        {{"/*.txt"}, {"b.txt"}},  // anchored at the root
        // An ignored folder is entered only when a glob keeps the folder itself.
        {{"build/**"}, {}},
        {{"build", "build/**"}, {"build/out.txt"}},
    };
    for (const Case& c : cases) {
        WalkOptions o;
        o.globs = c.globs;
        EXPECT_EQ(list(root, o), c.expected) << c.globs.front();
    }
    // A bad glob is reported with its reason and the others still apply.
    WalkOptions o;
    o.globs = {"*.txt", "a**", "[z-a]"};
    Listing l = vesk::files::collect({root}, o);
    EXPECT_EQ(names_below(l, root), (Names{"b.txt"}));
    EXPECT_EQ(l.errors, (std::vector<std::string>{
                            "glob \"a**\": error parsing glob 'a**': invalid use of **; must be one path component",
                            "glob \"[z-a]\": error parsing glob '[z-a]': invalid range; 'z' > 'a'"}));
}

TEST(Walk, FileTypes) {
    QuietHome quiet;
    TempDir t;
    const std::string root = t.path.string();
    make_tree(t.path, {{"a.rs", "x"}, {"b.py", "x"}, {"c.txt", "x"}, {"Makefile", "x"}, {".bashrc", "x"},
                       {"d.pyi", "x"}, {"rs/z.c", "x"}});
    struct Case {
        std::vector<std::string> types, types_not;
        Names expected;
    };
    const Case cases[] = {
        {{"rust"}, {}, {"a.rs"}},
        {{"rust", "py"}, {}, {"a.rs", "b.py", "d.pyi"}},
        {{}, {"py"}, {"Makefile", "a.rs", "c.txt", "rs/z.c"}},
        {{"py"}, {"py"}, {}},               // a negated type beats the same type selected
        {{"make", "c"}, {}, {"Makefile", "rs/z.c"}},
        {{"sh"}, {}, {".bashrc"}},          // a selected type beats the hidden rule
        {{"all"}, {"py", "rust"}, {".bashrc", "Makefile", "c.txt", "rs/z.c"}},
    };
    for (const Case& c : cases) {
        WalkOptions o;
        o.types = c.types;
        o.types_not = c.types_not;
        EXPECT_EQ(list(root, o), c.expected) << (c.types.empty() ? c.types_not[0] : c.types[0]);
    }
    // An unknown name is the one error, before any path is looked at.
    WalkOptions bad;
    bad.types = {"rust", "nosuch"};
    Listing l = vesk::files::collect({root, "-", root + "/missing"}, bad);
    EXPECT_TRUE(l.sources.empty());
    EXPECT_EQ(l.errors, (std::vector<std::string>{"unrecognized file type: nosuch"}));
    // Every type of the table has a unique name and globs that compile.
    auto table = vesk::file_types::table();
    EXPECT_GT(table.size(), 200u);
    EXPECT_TRUE(std::is_sorted(table.begin(), table.end(), [](auto& a, auto& b) { return a.name < b.name; }));
    EXPECT_TRUE(std::adjacent_find(table.begin(), table.end(), [](auto& a, auto& b) { return a.name == b.name; }) ==
                table.end());
    EXPECT_TRUE(vesk::file_types::build({"all"}, {}).is_ok());
}

// Splits NUL-separated output into a set.
std::set<std::string> zsplit(const std::string& out) {
    std::set<std::string> s;
    for (size_t start = 0; start < out.size();) {
        size_t end = out.find('\0', start);
        s.insert(out.substr(start, end - start));
        start = end + 1;
    }
    return s;
}

bool hidden_path(const std::string& p) { return p[0] == '.' || p.find("/.") != std::string::npos; }

TEST(Walk, IgnoreFilesAgreeWithGit) {
    if (vesk_test::run_command("git --version 2>/dev/null").empty()) GTEST_SKIP() << "git is not installed";
    QuietHome quiet;
    TempDir t;
    const fs::path repo = t.path / "repo";
    make_tree(repo, {
                        {".gitignore", "*.log\n!keep.log\nbuild/\n/top.txt\ndocs/*.md\nx**y\n"},
                        {"a.log", ""},
                        {"keep.log", ""},
                        {"top.txt", ""},
                        {"sub/top.txt", ""},
                        {"build/x.c", ""},
                        {"sub/build/y.c", ""},
                        {"docs/a.md", ""},
                        {"docs/deep/b.md", ""},
                        {"xaby", ""},
                        {"xa/by", ""},
                        {"sub/.gitignore", "!a.log\n*.tmp\n"},
                        {"sub/a.log", ""},
                        {"sub/t.tmp", ""},
                        {"sub/deep/t.tmp", ""},
                        {"sub/deep/u.txt", ""},
                        {"excl.dat", ""},
                        {"glob.swp", ""},
                        {"sub/deep/g.swp", ""},
                        {"plain.txt", ""},
                    });
    const std::string git = quiet.env() + "git -C '" + repo.string() + "' ";
    ASSERT_FALSE(vesk_test::run_command(git + "init -q 2>&1 && echo ok").empty());
    // The repository's own exclude file and git's global excludes (in the XDG folder).
    vesk_test::write_file(repo / ".git/info/exclude", "excl.dat\n");
    vesk_test::write_file(quiet.config.path / "git/ignore", "*.swp\n");
    std::set<std::string> by_git;
    for (const std::string& p : zsplit(vesk_test::run_command(git + "ls-files -z -co --exclude-standard")))
        if (!hidden_path(p)) by_git.insert(p);
    ASSERT_TRUE(by_git.count("plain.txt"));
    const Names ours = list(repo.string());
    EXPECT_EQ(std::set<std::string>(ours.begin(), ours.end()), by_git);

    // Walked from a folder inside the repository, the ignore files above it still apply.
    const std::string sub = (repo / "sub").string();
    Names below;
    for (const std::string& p : by_git)
        if (p.starts_with("sub/")) below.push_back(p.substr(4));
    std::sort(below.begin(), below.end());
    EXPECT_EQ(list(sub), below);

    // Outside a repository git's files say nothing; ".ignore" files still apply.
    TempDir plain;
    make_tree(plain.path, {{".gitignore", "*.log\n"}, {".ignore", "*.tmp\n"}, {"a.log", ""}, {"b.tmp", ""}, {"c", ""}});
    EXPECT_EQ(list(plain.path.string()), (Names{"a.log", "c"}));
    // A ".jj" folder makes a repository too; ".ignore" beats ".gitignore" beside it.
    make_tree(plain.path, {{".jj/x", ""}, {".ignore", "*.tmp\n!a.log\n"}});
    EXPECT_EQ(list(plain.path.string()), (Names{"a.log", "c"}));
    WalkOptions no_ignore;
    no_ignore.no_ignore = true;
    EXPECT_EQ(list(plain.path.string(), no_ignore), (Names{"a.log", "b.tmp", "c"}));
    // A "!" line decides before the hidden rule, for a file and for a folder.
    make_tree(plain.path, {{".keep", ""}, {".conf/x", ""}, {".other/y", ""}, {".ignore", "*.tmp\n!a.log\n!.keep\n!.conf/\n"}});
    EXPECT_EQ(list(plain.path.string()), (Names{".conf/x", ".keep", "a.log", "c"}));
    std::filesystem::remove(plain.path / ".keep");
    std::filesystem::remove_all(plain.path / ".conf");
    std::filesystem::remove_all(plain.path / ".other");
    vesk_test::write_file(plain.path / ".ignore", "*.tmp\n!a.log\n");
    WalkOptions hidden;
    hidden.hidden = true;  // still applies the ignore files
    EXPECT_EQ(list(plain.path.string(), hidden), (Names{".gitignore", ".ignore", ".jj/x", "a.log", "c"}));
}

TEST(Walk, GlobalExcludesNamedInGitConfig) {
    QuietHome quiet;
    TempDir t;
    vesk_test::write_file(quiet.home.path / ".gitconfig", "[user]\n\tname = x\n[core]\n\texcludesFile = ~/my-excludes\n");
    vesk_test::write_file(quiet.home.path / "my-excludes", "*.bak\n");
    make_tree(t.path, {{".git/HEAD", ""}, {"a.bak", ""}, {"b", ""}});
    EXPECT_EQ(vesk::walk::global_excludes_path(), (quiet.home.path / "my-excludes").string());
    EXPECT_EQ(list(t.path.string()), (Names{"b"}));
}

size_t open_descriptors() {
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

TEST(Walk, DeepTreeKeepsDescriptorsBounded) {
    QuietHome quiet;
    TempDir t;
    const size_t depth = vesk::walk::kMaxOpenDirs * 3;
    fs::path p = t.path;
    Names expected;
    std::string rel;
    for (size_t i = 0; i < depth; ++i) {
        p /= "d";
        rel += "d/";
        vesk_test::write_file(p / "f", "x");
        expected.push_back(rel + "f");
        if (i % 7 == 0) {
            vesk_test::write_file(p / "g", "x");  // files beside the folder, visited on the way back
            expected.push_back(rel + "g");
        }
    }
    std::sort(expected.begin(), expected.end(), vesk::files::component_less);
    const size_t before = open_descriptors();
    size_t most = 0;
    std::vector<std::string> seen;
    vesk::walk::Options options;
    vesk::walk::Sink sink;
    sink.entry = [&](const vesk::walk::Entry& e) {
        seen.emplace_back(e.path.substr(t.path.string().size() + 1));
        most = std::max(most, open_descriptors());
    };
    std::vector<std::string> errors;
    sink.error = [&](std::string m) { errors.push_back(m); };
    vesk::walk::walk(t.path.string(), options, sink);
    EXPECT_TRUE(errors.empty());
    std::sort(seen.begin(), seen.end(), vesk::files::component_less);
    EXPECT_EQ(seen, expected);
    EXPECT_LE(most, before + vesk::walk::kMaxOpenDirs + 1);
    EXPECT_EQ(open_descriptors(), before);
}

// Removes the folder open at `fd` and everything in it, without ever naming a whole path.
void remove_below(int fd) {
    DIR* d = fdopendir(fd);
    ASSERT_NE(d, nullptr);
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (e->d_type == DT_DIR) {
            remove_below(openat(dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY));
            unlinkat(dirfd(d), name.c_str(), AT_REMOVEDIR);
        } else {
            unlinkat(dirfd(d), name.c_str(), 0);
        }
    }
    closedir(d);
}

TEST(Walk, PathsLongerThanTheSystemLimit) {
    QuietHome quiet;
    TempDir t;
    // 120 folders of 100-byte names: paths far past PATH_MAX, and deeper than the open limit, so
    // folders closed on the way down are opened again on the way back.
    const std::string long_name(100, 'n');
    const size_t depth = 120;
    int fd = open(t.path.c_str(), O_RDONLY | O_DIRECTORY);
    std::vector<int> chain;
    // Folders beside the chain, made before and after it so that, whatever order the file system
    // lists them in, some are entered only after the walk comes back up.
    auto side_folder = [](int at, const std::string& name) {
        ASSERT_EQ(mkdirat(at, name.c_str(), 0700), 0);
        const int in = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(openat(in, "in", O_CREAT | O_WRONLY, 0600));
        close(in);
    };
    size_t sides = 0;
    for (size_t i = 0; i < depth; ++i) {
        if (i % 10 == 5) side_folder(fd, "a" + std::to_string(i)), ++sides;
        ASSERT_EQ(mkdirat(fd, long_name.c_str(), 0700), 0);
        if (i % 10 == 5) side_folder(fd, "z" + std::to_string(i)), ++sides;
        const int next = openat(fd, long_name.c_str(), O_RDONLY | O_DIRECTORY);
        chain.push_back(fd);
        fd = next;
        close(openat(fd, "f", O_CREAT | O_WRONLY, 0600));
    }
    chain.push_back(fd);
    // A file beside each folder, found only after the walk comes back up.
    for (size_t i = 0; i < depth; i += 10) close(openat(chain[i], "g", O_CREAT | O_WRONLY, 0600));
    for (size_t i = 1; i < chain.size(); ++i) close(chain[i]);
    size_t files = 0, longest = 0;
    std::vector<std::string> errors;
    vesk::walk::Sink sink;
    sink.entry = [&](const vesk::walk::Entry& e) {
        ++files;
        longest = std::max(longest, e.path.size());
    };
    sink.error = [&](std::string m) { errors.push_back(m); };
    vesk::walk::walk(t.path.string(), {}, sink);
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(files, depth + depth / 10 + sides);
    EXPECT_GT(longest, size_t{PATH_MAX});
    remove_below(chain[0]);
}

void set_mtime(const fs::path& p, time_t secs, long nanos) {
    timespec times[2] = {{secs, nanos}, {secs, nanos}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(Walk, SortByPathAndTime) {
    QuietHome quiet;
    TempDir t;
    const std::string root = t.path.string();
    make_tree(t.path, {{"a.txt", "x"}, {"a/b.txt", "x"}, {"c", "x"}});
    set_mtime(t.path / "a.txt", 300, 0);
    set_mtime(t.path / "a/b.txt", 100, 5);
    set_mtime(t.path / "c", 100, 7);
    fs::create_symlink(t.path / "gone", t.path / "dangling");
    const std::vector<std::string> args = {root, "-", root + "/dangling", "-"};
    struct Case {
        vesk::files::SortKey key;
        bool reverse;
        Names expected;
    };
    using vesk::files::SortKey;
    const Case cases[] = {
        // The walk orders by component, the Path key by bytes ("." before "/").
        {SortKey::Path, false, {"-", "-", "a.txt", "a/b.txt", "c", "dangling"}},
        {SortKey::Path, true, {"-", "-", "dangling", "c", "a/b.txt", "a.txt"}},
        // No time (the dangling link) first, newest last; reversed, standard input stays first.
        {SortKey::Modified, false, {"-", "-", "dangling", "a/b.txt", "c", "a.txt"}},
        {SortKey::Modified, true, {"-", "-", "a.txt", "c", "a/b.txt", "dangling"}},
    };
    for (const Case& c : cases) {
        WalkOptions o;
        o.sort = vesk::files::Sort{c.reverse, c.key};
        Listing l = vesk::files::collect(args, o);
        EXPECT_EQ(names_below(l, root), c.expected);
        // Even the Path key reads each file's metadata, and says which it could not.
        EXPECT_EQ(l.errors, (std::vector<std::string>{
                                root + "/dangling: cannot read its metadata to sort it: No such file or directory (os error 2)"}));
    }
    EXPECT_EQ(list(root), (Names{"a/b.txt", "a.txt", "c"}));

    // Birth times come from the extended query; a file system without them says so per file.
    WalkOptions created;
    created.sort = vesk::files::Sort{false, SortKey::Created};
    Listing l = vesk::files::collect({root + "/c", root + "/a.txt"}, created);
    EXPECT_EQ(l.sources.size(), 2u);
    for (const std::string& e : l.errors)
        EXPECT_EQ(e.substr(e.find(": ")), ": the system reports no such time to sort it by: creation time is not available for the filesystem");
}

TEST(BinaryTest, NulBytesAndByteOrderMarks) {
    TempDir t;
    using vesk::files::Content;
    std::string far(70000, 'a');
    far += '\0';
    std::string utf16 = "\xFF\xFEh\0i\0";
    const std::pair<std::string, Content> cases[] = {
        {"", Content::Text},
        {std::string(1, '\0'), Content::Binary},
        {"a", Content::Text},
        {std::string("\xFF\xFE", 2), Content::Text},
        {std::string("a\0", 2), Content::Binary},
        {std::string("\xFE\xFF\0", 3), Content::Text},
        {utf16, Content::Text},
        {std::string("h\0i\0", 4), Content::Binary},  // UTF-16 without a byte-order mark
        {std::string("\0\0\xFE\xFF\0\0\0a", 8), Content::Text},
        {std::string("\xEF\xBB\xBFx\0", 5), Content::Binary},  // a UTF-8 mark is no sign of text
        {"plain text\n", Content::Text},
        {far, Content::Binary},  // a NUL past the first block still counts
    };
    int i = 0;
    std::vector<char> buffer;  // shared from file to file, as the listing shares it
    for (const auto& [bytes, expected] : cases) {
        const fs::path p = t.path / std::to_string(i++);
        vesk_test::write_file(p, bytes);
        auto got = vesk::files::binary_test(p.string(), buffer);
        ASSERT_TRUE(got) << i;
        EXPECT_EQ(*got, expected) << "case " << i - 1;
    }
    // A FIFO with no writer is not waited on, and never read.
    ASSERT_EQ(mkfifo((t.path / "fifo").c_str(), 0600), 0);
    auto fifo = vesk::files::binary_test((t.path / "fifo").string(), buffer);
    ASSERT_TRUE(fifo);
    EXPECT_EQ(*fifo, Content::NotRegular);
    auto missing = vesk::files::binary_test((t.path / "missing").string(), buffer);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "No such file or directory (os error 2)");
}

TEST(SplitLines, LineFeedsEndLines) {
    using V = std::vector<std::string_view>;
    const std::pair<const char*, V> cases[] = {
        {"", V{""}},
        {"\n", V{""}},
        {"a", V{"a"}},
        {"a\nb\n", V{"a", "b"}},
        {"a\n\n", V{"a", ""}},
        {"a\r\nb", V{"a\r", "b"}},
        {"\n\nx", V{"", "", "x"}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(vesk::files::split_lines(text), expected) << text;
}

}  // namespace

}  // namespace test_walk
