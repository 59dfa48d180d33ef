/*
 * Turns the names of built-in file types into a matcher and judges file names against it. Building
 * looks each name up in a constant table by binary search, compiles the globs of the types asked
 * for and records the selections in order. Judging walks those selections backward, so the order
 * in which they were appended is what settles conflicts between types that share a glob. The two
 * steps meet through the row index: a selection's index names both the table row and the slot
 * holding its compiled globs. A matcher has to be built before it is asked, and asking changes
 * nothing in it.
 */
#include "io/file_types.h"

#include <algorithm>

namespace vesk::file_types {

namespace {

// Sorted by name; `table()` relies on it for lookups.
constexpr TypeDef kTable[] = {
    {"ada", "*.adb *.ads *.ada"},
    {"agda", "*.agda *.lagda"},
    {"aidl", "*.aidl"},
    {"amake", "*.mk *.bp"},
    {"asciidoc", "*.adoc *.asc *.asciidoc"},
    {"asm", "*.asm *.s *.S *.nasm"},
    {"asp", "*.asp *.aspx *.aspx.cs *.aspx.vb *.ascx *.ascx.cs *.ascx.vb *.asax"},
    {"ats", "*.ats *.dats *.sats *.hats"},
    {"avro", "*.avdl *.avpr *.avsc"},
    {"awk", "*.awk"},
    {"bat", "*.bat *.cmd"},
    {"bazel", "*.bazel *.bzl *.BUILD BUILD WORKSPACE *.bazelrc .bazelrc"},
    {"bibtex", "*.bib"},
    {"bicep", "*.bicep"},
    {"bitbake", "*.bb *.bbappend *.bbclass *.conf *.inc"},
    {"brotli", "*.br"},
    {"bzip2", "*.bz2 *.tbz2"},
    {"c", "*.c *.h *.H"},
    {"cabal", "*.cabal"},
    {"candid", "*.did"},
    {"carp", "*.carp"},
    {"cbor", "*.cbor"},
    {"ceylon", "*.ceylon"},
    {"clojure", "*.clj *.cljc *.cljs *.cljx *.edn"},
    {"cmake", "*.cmake CMakeLists.txt"},
    {"cmd", "*.bat *.cmd"},
    {"coffeescript", "*.coffee"},
    {"config", "*.cfg *.conf *.config *.ini"},
    {"coq", "*.v"},
    {"cpp", "*.C *.cc *.cpp *.cxx *.c++ *.h *.H *.hh *.hpp *.hxx *.h++ *.inl *.ipp *.tpp"},
    {"creole", "*.creole"},
    {"crystal", "*.cr *.ecr Projectfile shard.yml"},
    {"cs", "*.cs *.csx"},
    {"csharp", "*.cs *.csx"},
    {"cshtml", "*.cshtml *.razor"},
    {"css", "*.css *.scss *.sass *.less"},
    {"csv", "*.csv *.tsv"},
    {"cuda", "*.cu *.cuh"},
    {"cython", "*.pyx *.pxd *.pxi"},
    {"d", "*.d *.di"},
    {"dart", "*.dart"},
    {"devicetree", "*.dts *.dtsi"},
    {"dhall", "*.dhall"},
    {"diff", "*.diff *.patch"},
    {"docker", "Dockerfile *.Dockerfile *.dockerfile Containerfile .dockerignore"},
    {"dts", "*.dts *.dtsi"},
    {"dvc", "*.dvc Dvcfile"},
    {"ebuild", "*.ebuild *.eclass"},
    {"edn", "*.edn"},
    {"elisp", "*.el"},
    {"elixir", "*.ex *.exs *.eex *.heex *.leex"},
    {"elm", "*.elm"},
    {"erb", "*.erb"},
    {"erlang", "*.erl *.hrl"},
    {"fennel", "*.fnl"},
    {"fidl", "*.fidl"},
    {"fish", "*.fish"},
    {"flatbuffers", "*.fbs"},
    {"fortran", "*.f *.F *.f77 *.F77 *.for *.FOR *.f90 *.F90 *.f95 *.F95 *.f03 *.F03 *.f08 *.F08 *.pfo"},
    {"fsharp", "*.fs *.fsi *.fsx"},
    {"fut", "*.fut"},
    {"gap", "*.g *.gap *.gi *.gd *.tst"},
    {"gdscript", "*.gd"},
    {"gleam", "*.gleam"},
    {"gn", "*.gn *.gni"},
    {"go", "*.go"},
    {"gprbuild", "*.gpr"},
    {"gradle", "*.gradle *.gradle.kts"},
    {"graphql", "*.graphql *.graphqls *.gql"},
    {"groovy", "*.groovy *.gradle"},
    {"gzip", "*.gz *.tgz"},
    {"h", "*.h *.hh *.hpp *.hxx"},
    {"haml", "*.haml"},
    {"hare", "*.ha"},
    {"haskell", "*.hs *.lhs *.hsc *.hs-boot *.cpphs *.c2hs"},
    {"hbs", "*.hbs *.handlebars"},
    {"hcl", "*.hcl *.tf *.tfvars *.nomad"},
    {"hs", "*.hs *.lhs"},
    {"html", "*.htm *.html *.xhtml *.ejs"},
    {"hy", "*.hy"},
    {"idris", "*.idr *.lidr"},
    {"janet", "*.janet"},
    {"java", "*.java *.jsp *.jspx *.properties"},
    {"jinja", "*.j2 *.jinja *.jinja2"},
    {"jl", "*.jl"},
    {"js", "*.js *.jsx *.mjs *.cjs *.vue"},
    {"json", "*.json *.jsonl *.ndjson *.geojson *.har *.sarif composer.lock"},
    {"jsonl", "*.jsonl *.ndjson"},
    {"julia", "*.jl"},
    {"jupyter", "*.ipynb *.jpynb"},
    {"k", "*.k"},
    {"kotlin", "*.kt *.kts"},
    {"less", "*.less"},
    {"license", "COPYING COPYING.* COPYRIGHT COPYRIGHT.* LICENSE LICENSE.* LICENSE-* LICENCE LICENCE.* NOTICE"},
    {"lilypond", "*.ly *.ily"},
    {"lisp", "*.el *.jl *.lisp *.lsp *.sc *.scm *.cl"},
    {"lock", "*.lock package-lock.json"},
    {"log", "*.log"},
    {"lua", "*.lua"},
    {"lz4", "*.lz4"},
    {"lzma", "*.lzma"},
    {"m4", "*.ac *.m4"},
    {"make", "[Gg][Nn][Uu]makefile [Mm]akefile *.mk *.mak *.make"},
    {"mako", "*.mako *.mao"},
    {"man", "*.[0-9] *.[0-9][cEFMmpSx] *.[0-9][a-z]"},
    {"markdown", "*.markdown *.md *.mdown *.mdwn *.mkd *.mkdn *.mdx"},
    {"matlab", "*.m"},
    {"md", "*.markdown *.md *.mdown *.mdwn *.mkd *.mkdn *.mdx"},
    {"meson", "meson.build meson_options.txt meson.options"},
    {"minified", "*.min.html *.min.css *.min.js"},
    {"mint", "*.mint"},
    {"mk", "mkfile"},
    {"ml", "*.ml *.mli *.mll *.mly"},
    {"motoko", "*.mo"},
    {"msbuild", "*.csproj *.fsproj *.vcxproj *.proj *.props *.targets *.sln"},
    {"nim", "*.nim *.nimf *.nimble *.nims"},
    {"nix", "*.nix"},
    {"objc", "*.h *.m"},
    {"objcpp", "*.h *.mm"},
    {"ocaml", "*.ml *.mli *.mll *.mly"},
    {"org", "*.org *.org_archive"},
    {"pants", "BUILD"},
    {"pascal", "*.pas *.dpr *.lpr *.pp *.inc"},
    {"pdf", "*.pdf"},
    {"perl", "*.perl *.pl *.PL *.plh *.plx *.pm *.t"},
    {"php", "*.php *.php3 *.php4 *.php5 *.php7 *.php8 *.phpt *.phtml"},
    {"po", "*.po *.pot"},
    {"pod", "*.pod"},
    {"postscript", "*.eps *.ps"},
    {"prolog", "*.pl *.pro *.prolog *.P"},
    {"protobuf", "*.proto"},
    {"ps", "*.cdxml *.ps1 *.ps1xml *.psd1 *.psm1"},
    {"puppet", "*.epp *.erb *.pp *.rb"},
    {"purs", "*.purs"},
    {"py", "*.py *.pyi *.pyw"},
    {"python", "*.py *.pyi *.pyw"},
    {"qmake", "*.pro *.pri *.prf"},
    {"qml", "*.qml"},
    {"r", "*.R *.r *.Rmd *.Rnw"},
    {"racket", "*.rkt *.rktl"},
    {"raku", "*.raku *.rakumod *.rakudoc *.rakutest *.p6 *.pl6 *.pm6"},
    {"rdoc", "*.rdoc"},
    {"readme", "README README.* readme readme.*"},
    {"reasonml", "*.re *.rei"},
    {"red", "*.r *.red *.reds"},
    {"rescript", "*.res *.resi"},
    {"robot", "*.robot"},
    {"rst", "*.rst"},
    {"ruby", "*.gemspec *.rb *.rbw *.rake .irbrc Gemfile Rakefile config.ru"},
    {"rust", "*.rs"},
    {"sass", "*.sass *.scss"},
    {"scala", "*.scala *.sbt *.sc"},
    {"scheme", "*.scm *.ss *.sld *.sls *.sps"},
    {"sh", "*.bash *.bashrc .bashrc .bash_login .bash_logout .bash_profile *.csh *.cshrc .cshrc *.ksh "
           "*.kshrc .kshrc .login .logout .profile *.sh *.tcsh *.zsh .zshenv .zlogin .zlogout .zprofile "
           ".zshrc *.zshrc"},
    {"slim", "*.slim"},
    {"smarty", "*.tpl"},
    {"sml", "*.sml *.sig"},
    {"solidity", "*.sol"},
    {"soy", "*.soy"},
    {"spark", "*.spark"},
    {"spec", "*.spec"},
    {"sql", "*.sql *.psql"},
    {"stylus", "*.styl"},
    {"sv", "*.v *.vg *.sv *.svh *.h"},
    {"svelte", "*.svelte"},
    {"svg", "*.svg"},
    {"swift", "*.swift"},
    {"swig", "*.def *.i"},
    {"systemd", "*.automount *.conf *.device *.link *.mount *.netdev *.network *.path *.scope *.service "
                "*.slice *.socket *.swap *.target *.timer"},
    {"taskpaper", "*.taskpaper"},
    {"tcl", "*.tcl"},
    {"tex", "*.tex *.ltx *.cls *.sty *.bib *.dtx *.ins"},
    {"texinfo", "*.texi"},
    {"textile", "*.textile"},
    {"tf", "*.tf *.tfvars *.tf.json"},
    {"thrift", "*.thrift"},
    {"toml", "*.toml Cargo.lock"},
    {"ts", "*.ts *.tsx *.cts *.mts"},
    {"twig", "*.twig"},
    {"txt", "*.txt"},
    {"typescript", "*.ts *.tsx *.cts *.mts"},
    {"typst", "*.typ"},
    {"vala", "*.vala *.vapi"},
    {"vb", "*.vb *.vbs"},
    {"vcl", "*.vcl"},
    {"verilog", "*.v *.vh *.sv *.svh"},
    {"vhdl", "*.vhd *.vhdl"},
    {"vim", "*.vim .vimrc .gvimrc vimrc gvimrc _vimrc _gvimrc"},
    {"vimscript", "*.vim .vimrc .gvimrc vimrc gvimrc _vimrc _gvimrc"},
    {"vue", "*.vue"},
    {"webidl", "*.idl *.webidl *.widl"},
    {"wgsl", "*.wgsl"},
    {"wiki", "*.mediawiki *.wiki"},
    {"xml", "*.xml *.xml.dist *.dtd *.xsl *.xslt *.xsd *.xjb *.rng *.sch *.xhtml *.plist *.svg"},
    {"xz", "*.xz *.txz"},
    {"yacc", "*.y *.yy"},
    {"yaml", "*.yaml *.yml"},
    {"yang", "*.yang"},
    {"z", "*.Z"},
    {"zig", "*.zig"},
    {"zsh", ".zshenv .zlogin .zlogout .zprofile .zshrc *.zsh"},
    {"zstd", "*.zst *.zstd"},
};

// Compiles one row's globs by cutting its string at spaces, keeping their order. The result is
// what `build` stores in the row's slot and `decide` later runs over a file name.
std::vector<glob::Quick> tests_of(const TypeDef& def) {
    std::vector<glob::Quick> out;
    std::string_view rest = def.globs;
    while (!rest.empty()) {
        size_t sp = rest.find(' ');
        // Without a further space `sp` is npos, and substr then takes everything left, so the last
        // glob needs no separator after it.
        std::string_view one = rest.substr(0, sp);
        // Two spaces in a row, or one at either end, give an empty piece, which is skipped rather
        // than compiled as a glob.
        if (!one.empty()) {
            auto q = glob::compile_quick(one);
            // The globs are constants of this table and never come from a caller, so a failure
            // here means a bad table row. It is therefore fatal and not an error returned through
            // `build`.
            if (!q) fatal("a glob of the built-in file-type table does not compile: " + q.error().display());
            out.push_back(std::move(q.value()));
        }
        // The npos case has to be told apart: npos + 1 wraps to 0, so substr would return the same
        // text again and the loop would not end.
        rest = sp == std::string_view::npos ? std::string_view{} : rest.substr(sp + 1);
    }
    return out;
}

}  // namespace

// The span points at a constant array that lives as long as the program, so callers may keep it.
std::span<const TypeDef> table() { return kTable; }

Result<Matcher, std::string> build(const std::vector<std::string>& types, const std::vector<std::string>& types_not) {
    Matcher m;
    // One slot for each table row, all empty at first, so that a row index can be used here
    // directly. Only the slots of types asked for are filled.
    m.tests_of.resize(std::size(kTable));
    auto add = [&](const std::string& name, bool negated) -> Result<Unit, std::string> {
        auto select = [&](uint32_t i) {
            // An empty slot means not compiled yet, which holds because every row lists at least
            // one glob. A type named twice, or both selected and negated, is compiled once and
            // gets two selections.
            if (m.tests_of[i].empty()) m.tests_of[i] = tests_of(kTable[i]);
            m.selections.push_back(Selection{i, negated});
            // Set by the first plain selection and never cleared by a negated one; `decide` needs
            // it for names that nothing matches.
            m.any_selected |= !negated;
        };
        // Handled before the lookup, since no row bears this name and the search would report it
        // as unknown.
        if (name == "all") {
            for (uint32_t i = 0; i < std::size(kTable); ++i) select(i);
            return Unit{};
        }
        const auto* end = std::end(kTable);
        // Finds the first row whose name is not less than the one asked for, which is right only
        // while the rows stay in byte order of their names. A new row put in the wrong place can
        // make its own or other names unfindable.
        const auto* it = std::lower_bound(std::begin(kTable), end, name,
                                          [](const TypeDef& d, const std::string& n) { return d.name < n; });
        // The search gives a position, not a match: "pyt" lands on "python" and "zzz" on the end.
        // The end is tested first because it must not be dereferenced.
        if (it == end || it->name != name) return err("unrecognized file type: " + name);
        select(static_cast<uint32_t>(it - std::begin(kTable)));
        return Unit{};
    };
    // The first unknown name ends the build, and the matcher filled so far is dropped with it.
    for (const std::string& t : types)
        if (auto r = add(t, false); !r) return err(r.error());
    // Added after all the selected types, so a negation wins where both match. With "cpp" selected
    // and "h" negated, a.h is ignored though "cpp" lists *.h too, while a.cc is kept.
    for (const std::string& t : types_not)
        if (auto r = add(t, true); !r) return err(r.error());
    return m;
}

ignore::Verdict decide(const Matcher& m, std::string_view name) {
    // The test compares before it decrements, so the body sees size - 1 down to 0 and an empty
    // list is not entered, although the index is unsigned.
    for (size_t i = m.selections.size(); i-- > 0;) {
        const Selection& s = m.selections[i];
        // One matching glob is enough, and it returns at once, so earlier selections are not
        // consulted.
        for (const glob::Quick& t : m.tests_of[s.type])
            if (glob::matches(t, name)) return s.negated ? ignore::Verdict::Ignore : ignore::Verdict::Keep;
    }
    // With only "json" selected, notes.txt ends here as Ignore; with only "json" negated, it ends
    // here as None.
    return m.any_selected ? ignore::Verdict::Ignore : ignore::Verdict::None;
}

}  // namespace vesk::file_types
