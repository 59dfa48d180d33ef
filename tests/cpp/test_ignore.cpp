// Globs and ignore files: what a glob matches, its errors word for word, the gitignore line
// syntax, the precedence between ignore files and between rule sets, and a comparison with git
// itself over a small tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "io/glob.h"
#include "io/ignore.h"
#include "support/temp_tree.h"

namespace test_ignore {

namespace {

namespace fs = std::filesystem;
using vesk::ignore::Verdict;

struct GlobCase {
    const char* glob;
    const char* path;
    bool expected;
};

TEST(Glob, MatchesWholePathsWithSeparatorsLiteral) {
    const GlobCase cases[] = {
        {"*.log", "a.log", true},
        {"*.log", "dir/a.log", false},  // '*' stays within a component
        {"*.log", "a.log.1", false},
        {"a?c", "abc", true},
        {"a?c", "a/c", false},
        {"a?c", "aéc", true},  // '?' is one character, not one byte
        {"**", "", true},
        {"**", "a/b/c", true},
        {"**/x", "x", true},
        {"**/x", "a/b/x", true},
        {"**/x", "ax", false},
        {"a/**", "a/b/c", true},
        {"a/**", "a", false},
        {"a/**/b", "a/b", true},
        {"a/**/b", "a/x/y/b", true},
        {"a/**/b", "a/xb", false},
        {"**/**/x", "x", true},  // each "**/" may match no component
        {"**/**/x", "a/b/x", true},
        {"a/**/**/b", "a/b", true},
        {"**/**", "a/b", true},
        {"[a-c]x", "bx", true},
        {"[a-c]x", "dx", false},
        {"[!a-c]x", "dx", true},
        {"[^a-c]x", "ax", false},
        {"[]]", "]", true},
        {"[a-]", "-", true},
        {"[!a]", "/", false},  // a class never crosses a component either
        {"[\\]]", "]", true},
        {"{a,bc}.txt", "bc.txt", true},
        {"{a,bc}.txt", "b.txt", false},
        {"x{,y}", "x", true},
        {"{*.md,docs/**}", "docs/a/b", true},
        {"a,b", "a,b", true},
        {"\\*", "*", true},
        {"\\*", "x", false},
        {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
        {"\xff*", "\xff" "z", true},  // an invalid byte matches itself
        {"\xff", "\xfe", false},
    };
    for (const GlobCase& c : cases) {
        auto g = vesk::glob::compile(c.glob);
        ASSERT_TRUE(g) << c.glob;
        EXPECT_EQ(vesk::glob::matches(g.value(), c.path), c.expected) << c.glob << " on " << c.path;
    }
}

TEST(Glob, WithoutLiteralSeparatorStarsCrossComponents) {
    auto g = vesk::glob::compile("*.log", vesk::glob::Options{false});
    ASSERT_TRUE(g);
    EXPECT_TRUE(vesk::glob::matches(g.value(), "dir/a.log"));
}

// Exact names, suffixes and prefixes skip the step program; they must answer as it does.
TEST(Glob, QuickFormsAgreeWithTheStepProgram) {
    const char* globs[] = {"Makefile", "*.o", "*.tar.gz", "core*", "a/b", "*/x", "x/*", "*", "a*b", ".*", "é*"};
    const char* paths[] = {"Makefile", "x.o", "dir/x.o", ".o", "a.tar.gz", "core", "core.1", "core/1", "a/b",
                           "q/x", "x/q", "x/q/r", "", "ab", "a/b/", ".hidden", "éa", "a.o/", "xMakefile"};
    for (bool literal : {true, false}) {
        const vesk::glob::Options options{literal};
        for (const char* g : globs) {
            auto quick = vesk::glob::compile_quick(g, options);
            auto steps = vesk::glob::compile(g, options);
            ASSERT_TRUE(quick && steps) << g;
            for (const char* p : paths)
                EXPECT_EQ(vesk::glob::matches(quick.value(), p), vesk::glob::matches(steps.value(), p))
                    << g << " on " << p << (literal ? " with separators literal" : "");
        }
    }
    EXPECT_EQ(vesk::glob::compile_quick("*.o")->form, vesk::glob::Quick::Form::Suffix);
    EXPECT_EQ(vesk::glob::compile_quick("core*")->form, vesk::glob::Quick::Form::Prefix);
}

TEST(Glob, ErrorsNameTheGlobAndTheReason) {
    const std::pair<const char*, const char*> cases[] = {
        {"a**", "error parsing glob 'a**': invalid use of **; must be one path component"},
        {"**b", "error parsing glob '**b': invalid use of **; must be one path component"},
        {"[abc", "error parsing glob '[abc': unclosed character class; missing ']'"},
        {"[z-a]", "error parsing glob '[z-a]': invalid range; 'z' > 'a'"},
        {"a}", "error parsing glob 'a}': unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)"},
        {"{a,b", "error parsing glob '{a,b': unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)"},
        {"{a,{b}}", "error parsing glob '{a,{b}}': nested alternate groups are not allowed"},
        {"a\\", "error parsing glob 'a\\': dangling '\\'"},
    };
    for (const auto& [glob, message] : cases) {
        auto g = vesk::glob::compile(glob);
        ASSERT_FALSE(g) << glob;
        EXPECT_EQ(g.error().display(), message);
    }
}

struct LineCase {
    const char* lines;
    const char* path;
    bool is_dir;
    Verdict expected;
};

TEST(IgnoreFile, LineSyntax) {
    const LineCase cases[] = {
        {"*.o", "x.o", false, Verdict::Ignore},
        {"*.o", "src/deep/x.o", false, Verdict::Ignore},  // no slash: any depth
        {"/x.o", "src/x.o", false, Verdict::None},        // leading slash: anchored
        {"/x.o", "x.o", false, Verdict::Ignore},
        {"src/x.o", "lib/src/x.o", false, Verdict::None},  // a middle slash anchors too
        {"build/", "build", true, Verdict::Ignore},
        {"build/", "build", false, Verdict::None},  // trailing slash: directories only
        {"*.o\n!keep.o", "keep.o", false, Verdict::Keep},
        {"!keep.o\n*.o", "keep.o", false, Verdict::Ignore},  // the last match decides
        {"# comment\n\n", "# comment", false, Verdict::None},
        {"\\#hash", "#hash", false, Verdict::Ignore},
        {"\\!bang", "!bang", false, Verdict::Ignore},
        {"trail   ", "trail", false, Verdict::Ignore},
        {"trail\\ ", "trail ", false, Verdict::Ignore},
        {"crlf\r\n", "crlf", false, Verdict::Ignore},
        {"**/logs", "a/logs", true, Verdict::Ignore},
        {"logs/**", "logs/a/b", false, Verdict::Ignore},
        {"a/**/z", "a/b/c/z", false, Verdict::Ignore},
        {"[z-a]\n*.c", "x.c", false, Verdict::Ignore},  // a bad line does not lose the others
        {"a**", "abc", false, Verdict::Ignore},          // "**" inside a component reads as "*", as in git
        {"a**", "a/b", false, Verdict::None},
        {"**z", "x/yz", false, Verdict::Ignore},
    };
    for (const LineCase& c : cases) {
        vesk::ignore::Matcher m = vesk::ignore::parse(".", c.lines);
        EXPECT_EQ(vesk::ignore::decide(m, c.path, c.is_dir), c.expected) << c.lines << " on " << c.path;
    }
}

TEST(IgnoreFile, BadLineIsReportedAsWritten) {
    std::vector<vesk::glob::GlobError> errors;
    vesk::ignore::parse(".", "ok\n[z-a]\n", &errors);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].display(), "error parsing glob '[z-a]': invalid range; 'z' > 'a'");
}

TEST(IgnoreFile, NearerFilesAndDotIgnoreTakePrecedence) {
    auto root_git = vesk::ignore::parse(".", "*.log\n");
    auto sub_git = vesk::ignore::parse("./sub", "!keep.log\n");
    auto sub_ignore = vesk::ignore::parse("./sub", "keep.log\n");
    auto other = vesk::ignore::parse("./other", "*\n");
    std::vector<const vesk::ignore::Matcher*> stack = {&sub_git, &root_git};
    EXPECT_EQ(vesk::ignore::decide_stack(stack, "./sub/keep.log", false), Verdict::Keep);
    EXPECT_EQ(vesk::ignore::decide_stack(stack, "./sub/other.log", false), Verdict::Ignore);
    EXPECT_EQ(vesk::ignore::decide_stack(stack, "./top.log", false), Verdict::Ignore);
    stack = {&sub_ignore, &sub_git, &root_git};
    EXPECT_EQ(vesk::ignore::decide_stack(stack, "./sub/keep.log", false), Verdict::Ignore);
    // A matcher rooted elsewhere, or at a mere prefix of the name, says nothing.
    stack = {&other};
    EXPECT_EQ(vesk::ignore::decide_stack(stack, "./otherwise/a", false), Verdict::None);
    EXPECT_EQ(vesk::ignore::decide_stack(stack, "./other/a", false), Verdict::Ignore);
}

TEST(IgnoreFile, RuleSetsDecideInOrder) {
    using vesk::ignore::Layers;
    struct Case {
        Layers layers;
        bool kept;
    };
    const Case cases[] = {
        {{Verdict::None, Verdict::None, Verdict::None, false}, true},
        {{Verdict::None, Verdict::None, Verdict::None, true}, false},
        {{Verdict::Keep, Verdict::Ignore, Verdict::Ignore, true}, true},  // override beats all
        {{Verdict::Ignore, Verdict::Keep, Verdict::Keep, false}, false},
        {{Verdict::None, Verdict::Keep, Verdict::Ignore, true}, true},  // a "!" line keeps a hidden file
        {{Verdict::None, Verdict::Ignore, Verdict::Keep, false}, false},
        {{Verdict::None, Verdict::None, Verdict::Keep, true}, true},  // a selected type beats hidden
        {{Verdict::None, Verdict::None, Verdict::Ignore, false}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(vesk::ignore::kept(c.layers), c.kept);
}

// ---- the same tree read by git and by these matchers ----

using vesk_test::TempDir;
void write(const fs::path& p, const std::string& text) { vesk_test::write_file(p, text); }
std::string run(const std::string& command) { return vesk_test::run_command(command); }

// The files below `root` that the .gitignore files leave out, walked as the directory walk does:
// an ignored directory is not entered, so nothing inside it comes back.
void walk_ignored(const fs::path& root, const std::string& rel, std::vector<const vesk::ignore::Matcher*> stack,
                  std::vector<std::unique_ptr<vesk::ignore::Matcher>>& owned, std::set<std::string>& ignored,
                  bool inside_ignored) {
    fs::path dir = rel.empty() ? root : root / rel;
    if (fs::exists(dir / ".gitignore")) {
        std::ifstream in(dir / ".gitignore", std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        owned.push_back(std::make_unique<vesk::ignore::Matcher>(vesk::ignore::parse(rel.empty() ? "." : rel, text)));
        stack.insert(stack.begin(), owned.back().get());
    }
    std::vector<fs::directory_entry> entries(fs::directory_iterator(dir), fs::directory_iterator{});
    for (const auto& e : entries) {
        std::string name = e.path().filename().string();
        if (name == ".git") continue;
        std::string path = rel.empty() ? name : rel + "/" + name;
        bool is_dir = e.is_directory();
        bool out = inside_ignored || vesk::ignore::decide_stack(stack, path, is_dir) == Verdict::Ignore;
        if (is_dir)
            walk_ignored(root, path, stack, owned, ignored, out);
        else if (out)
            ignored.insert(path);
    }
}

// The ignored set git gives for the tree at `repo`, read by `git ls-files -o -i`.
std::set<std::string> ignored_by_git(const std::string& git) {
    std::string listed = run(git + "ls-files -z -o -i --exclude-standard");
    std::set<std::string> by_git;
    for (size_t start = 0; start < listed.size();) {
        size_t end = listed.find('\0', start);
        by_git.insert(listed.substr(start, end - start));
        start = end + 1;
    }
    return by_git;
}

TEST(IgnoreFile, DoubleStarsAgreeWithGit) {
    if (run("git --version 2>/dev/null").empty()) GTEST_SKIP() << "git is not installed";
    TempDir home, config, repo;
    for (const char* name : {"x.txt", "d/x.txt", "d/e/x.txt", "d/e/f/x.txt", "dx.txt", "a/b", "a/x/b", "a/x/y/b",
                             "a/c", "e/k", "d/e/k", "logs/a", "logs/d/e", "y.txt"})
        write(repo.path / name, "");
    const std::string env = "HOME='" + home.path.string() + "' XDG_CONFIG_HOME='" + config.path.string() +
                            "' GIT_CONFIG_NOSYSTEM=1 ";
    const std::string git = env + "git -C '" + repo.path.string() + "' ";
    ASSERT_FALSE(run(git + "init -q 2>&1 && echo ok").empty());
    const char* lines[] = {
        "**/**/x.txt", "**/x.txt",   "d/**/x.txt", "d/**/**/x.txt", "/**/**/x.txt", "**/**",     "**/**/",
        "a/**/**/b",   "a/**/b",     "a/**",       "a/**/**",       "**/e/**",      "**/**/e/",  "**/**/e/**/k",
        "**/d/**/x.txt", "logs/**/**", "**/**/*.txt", "!**/**/x.txt", "**/a/**/**/c",
    };
    for (const char* line : lines) {
        write(repo.path / ".gitignore", std::string(line[0] == '!' ? "*\n" : "") + line + "\n");
        std::set<std::string> ours;
        std::vector<std::unique_ptr<vesk::ignore::Matcher>> owned;
        walk_ignored(repo.path, "", {}, owned, ours, false);
        EXPECT_EQ(ours, ignored_by_git(git)) << line;
    }
}

TEST(IgnoreFile, AgreesWithGitOnATree) {
    if (run("git --version 2>/dev/null").empty()) GTEST_SKIP() << "git is not installed";
    TempDir home, config, repo;
    const std::map<std::string, std::string> files = {
        {".gitignore", "*.log\n!keep.log\nbuild/\n/top.txt\ndocs/*.md\n**/cache\n\\#lit\nspace\\ \nnum[0-9].dat\n"},
        {"a.log", ""},          {"keep.log", ""},       {"top.txt", ""},         {"sub/top.txt", ""},
        {"build/x.c", ""},      {"sub/build/y.c", ""},  {"build.c", ""},         {"docs/a.md", ""},
        {"docs/deep/b.md", ""}, {"sub/docs/c.md", ""},  {"x/cache/z", ""},       {"cache", ""},
        {"#lit", ""},           {"space ", ""},         {"num7.dat", ""},        {"numx.dat", ""},
        {"sub/.gitignore", "!a.log\n*.tmp\n!/only/\nonly/*\n"},
        {"sub/a.log", ""},      {"sub/b.log", ""},      {"sub/t.tmp", ""},       {"sub/only/o.txt", ""},
        {"sub/deep/a.log", ""}, {"sub/deep/t.tmp", ""}, {"plain.txt", ""},
    };
    for (const auto& [name, text] : files) write(repo.path / name, text);
    std::string env = "HOME='" + home.path.string() + "' XDG_CONFIG_HOME='" + config.path.string() +
                      "' GIT_CONFIG_NOSYSTEM=1 ";
    std::string git = env + "git -C '" + repo.path.string() + "' ";
    ASSERT_FALSE(run(git + "init -q 2>&1 && echo ok").empty());
    const std::set<std::string> by_git = ignored_by_git(git);
    ASSERT_FALSE(by_git.empty());

    std::set<std::string> ours;
    std::vector<std::unique_ptr<vesk::ignore::Matcher>> owned;
    walk_ignored(repo.path, "", {}, owned, ours, false);
    EXPECT_EQ(ours, by_git);
}

}  // namespace

}  // namespace test_ignore
