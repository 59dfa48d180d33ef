#include "io/walk.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "base/stdmsg.h"
#include "io/files.h"

namespace vesk::walk {

Result<Unit, glob::GlobError> add_override(Overrides& o, std::string_view line) {
    const size_t before = o.lines.rules.size();
    if (auto r = ignore::add_line(o.lines, line); !r) return r;
    if (o.lines.rules.size() > before && !o.lines.rules.back().keep) o.any_plain = true;
    return Unit{};
}

ignore::Verdict decide_override(const Overrides& o, std::string_view relative, bool is_dir) {
    switch (ignore::decide(o.lines, relative, is_dir)) {
        case ignore::Verdict::Keep: return ignore::Verdict::Ignore;  // a "!" glob
        case ignore::Verdict::Ignore: return ignore::Verdict::Keep;  // a plain glob
        case ignore::Verdict::None: break;
    }
    return !is_dir && o.any_plain ? ignore::Verdict::Ignore : ignore::Verdict::None;
}

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return std::string(s.substr(b, e - b));
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The value of core.excludesFile in one git configuration text, or empty. Enough of the format
// for this one key: sections, "key = value", comments, quotes.
std::string excludes_file_in(std::string_view config) {
    std::string section, found;
    while (!config.empty()) {
        size_t nl = config.find('\n');
        std::string line = trim(config.substr(0, nl));
        config = nl == std::string_view::npos ? std::string_view{} : config.substr(nl + 1);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            size_t end = line.find_first_of("] \t\"");
            section = lower(line.substr(1, end == std::string::npos ? std::string::npos : end - 1));
            continue;
        }
        size_t eq = line.find('=');
        if (section != "core" || eq == std::string::npos) continue;
        if (lower(trim(std::string_view(line).substr(0, eq))) != "excludesfile") continue;
        std::string value = trim(std::string_view(line).substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        found = value;
    }
    return found;
}

}  // namespace

std::string global_excludes_path() {
    const std::string home = env("HOME");
    std::string xdg = env("XDG_CONFIG_HOME");
    if (xdg.empty() && !home.empty()) xdg = home + "/.config";
    std::string named;
    // Git reads the XDG file before ~/.gitconfig; the last setting wins.
    for (const std::string& config : {xdg.empty() ? std::string() : xdg + "/git/config",
                                      home.empty() ? std::string() : home + "/.gitconfig"}) {
        if (config.empty()) continue;
        auto text = files::read_path(config, 1 << 20);
        if (!text) continue;
        std::string value = excludes_file_in(*text);
        if (!value.empty()) named = value;
    }
    if (!named.empty()) {
        if (named.starts_with("~/") && !home.empty()) named = home + named.substr(1);
        return named;
    }
    return xdg.empty() ? std::string() : xdg + "/git/ignore";
}

namespace {

Kind kind_of_dtype(unsigned char t) {
    switch (t) {
        case DT_REG: return Kind::File;
        case DT_DIR: return Kind::Dir;
        case DT_LNK: return Kind::Symlink;
        default: return Kind::Other;
    }
}

Kind kind_of_mode(mode_t m) {
    if (S_ISREG(m)) return Kind::File;
    if (S_ISDIR(m)) return Kind::Dir;
    if (S_ISLNK(m)) return Kind::Symlink;
    return Kind::Other;
}

struct Dent {
    uint32_t name_at = 0;
    uint32_t name_len = 0;
    unsigned char dtype = DT_UNKNOWN;
};

struct Frame {
    int fd = -1;  // open while it can serve openat; closed when too many are open
    // Which directory this is, read when its descriptor is closed early, to check the one
    // opened again in its place.
    dev_t dev = 0;
    ino_t ino = 0;
    std::vector<Dent> ents;
    std::string names;
    size_t next = 0;
    size_t path_len = 0;       // this directory's path in the walker's buffer
    size_t actives_below = 0;  // ignore matchers in force before this directory added its own
    size_t owned_below = 0;
    bool in_repo = false;
};

// One ignore matcher in force, and how an entry's path is made relative to its directory: the
// buffer from `base` on for a directory of the walk, or `outer` followed by the path below the
// root for a directory above the root.
struct Active {
    const ignore::Matcher* m = nullptr;
    size_t base = 0;
    std::string outer;
};

class Walker {
public:
    Walker(const Options& options, const Sink& sink) : opt_(options), sink_(sink) {}

    ~Walker() {
        for (Frame& f : frames_)
            if (f.fd >= 0) ::close(f.fd);
    }

    void run(const std::string& root) {
        path_ = root;
        rel_start_ = root.size() + (root.empty() || root.back() == '/' ? 0 : 1);
        const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
        // A root that is a symbolic link is followed; nothing below it is.
        if (fd < 0) return fail(root, errno);
        bool repo_above = false;
        if (!opt_.no_ignore) repo_above = add_ancestors(root);
        enter(fd, root.size(), repo_above);
        while (!frames_.empty()) step();
    }

private:
    const Options& opt_;
    const Sink& sink_;
    std::string path_;  // the path of the entry at hand
    size_t rel_start_ = 0;
    std::vector<Frame> frames_;
    size_t open_dirs_ = 0;
    size_t lowest_open_ = 0;  // frames below this index have closed their directories
    std::vector<Active> actives_;
    std::vector<std::unique_ptr<ignore::Matcher>> owned_;
    std::unique_ptr<ignore::Matcher> global_;
    bool global_read_ = false;
    std::string scratch_;
    std::vector<char> listing_;  // getdents64's buffer

    void fail(std::string_view path, int errnum) { sink_.error(std::string(path) + ": " + stdmsg::io_error(errnum)); }

    // The ignore file at `file`, rooted at `dir`; none when it does not exist.
    std::unique_ptr<ignore::Matcher> read_ignore(const std::string& file, std::string root) {
        auto text = files::read_path(file, 64 << 20);
        if (!text) {
            const files::IoError& e = text.error();
            if (!(e.kind == files::IoError::Kind::Os && (e.errnum == ENOENT || e.errnum == ENOTDIR)))
                sink_.error(file + ": " + e.display());
            return nullptr;
        }
        // A line git would not read as a glob is left out, as git leaves it out.
        return std::make_unique<ignore::Matcher>(ignore::parse(std::move(root), *text));
    }

    void push_active(std::unique_ptr<ignore::Matcher> m, size_t base, std::string outer = {}) {
        if (!m || m->rules.empty()) return;
        actives_.push_back(Active{m.get(), base, std::move(outer)});
        owned_.push_back(std::move(m));
    }

    void push_global(size_t base, std::string outer = {}) {
        if (!global_read_) {
            global_read_ = true;
            const std::string where = global_excludes_path();
            if (!where.empty()) global_ = read_ignore(where, "");
        }
        if (global_ && !global_->rules.empty()) actives_.push_back(Active{global_.get(), base, std::move(outer)});
    }

    static bool exists_at(const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0;
    }

    // The ignore files of the directories above the root, farthest first so that the nearest is
    // asked first. Git's files count only from the nearest repository's top down. Whether the
    // root lies inside a repository.
    bool add_ancestors(const std::string& root) {
        std::unique_ptr<char, decltype(&free)> real(realpath(root.c_str(), nullptr), &free);
        if (!real) return false;
        const std::string abs = real.get();
        std::vector<std::string> dirs;  // nearest first
        for (size_t cut = abs.rfind('/'); abs != "/";) {
            std::string up = cut == 0 ? "/" : abs.substr(0, cut);
            dirs.push_back(up);
            if (up == "/") break;
            cut = up.rfind('/');
        }
        auto joined = [](const std::string& dir, const char* name) {
            return dir == "/" ? "/" + std::string(name) : dir + "/" + name;
        };
        size_t repo = dirs.size();  // index of the nearest repository top, if any
        for (size_t i = 0; i < dirs.size() && repo == dirs.size(); ++i)
            if (exists_at(joined(dirs[i], ".git")) || exists_at(joined(dirs[i], ".jj"))) repo = i;
        for (size_t i = dirs.size(); i-- > 0;) {
            const std::string& dir = dirs[i];
            std::string outer = abs.substr(dir == "/" ? 1 : dir.size() + 1) + "/";
            if (i == repo) {
                push_global(0, outer);
                push_active(read_ignore(joined(dir, ".git") + "/info/exclude", ""), 0, outer);
            }
            if (i <= repo && repo != dirs.size()) push_active(read_ignore(joined(dir, ".gitignore"), ""), 0, outer);
            push_active(read_ignore(joined(dir, ".ignore"), ""), 0, outer);
        }
        return repo != dirs.size();
    }

    // Reads the directory open at `fd`, whose path is the first `path_len` bytes of the buffer,
    // and makes it the top of the stack. The whole listing is read at once: its ignore files and
    // whether it is a repository's top must be known before any entry is decided.
    void enter(int fd, size_t path_len, bool parent_in_repo) {
        Frame f;
        f.fd = fd;
        f.path_len = path_len;
        f.actives_below = actives_.size();
        f.owned_below = owned_.size();
        bool has_repo = false, git_dir = false, has_gitignore = false, has_ignore = false;
        if (listing_.size() < 65536) listing_.resize(65536);
        for (;;) {
            const ssize_t n = ::getdents64(fd, listing_.data(), listing_.size());
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                fail(std::string_view(path_).substr(0, path_len), errno);
                break;
            }
            for (ssize_t at = 0; at < n;) {
                const auto* d = reinterpret_cast<const struct dirent64*>(listing_.data() + at);
                at += d->d_reclen;
                const std::string_view name = d->d_name;
                if (name == "." || name == "..") continue;
                if (name == ".git") {
                    has_repo = true;
                    git_dir = d->d_type == DT_DIR || d->d_type == DT_UNKNOWN;
                } else if (name == ".jj") {
                    has_repo = true;
                } else if (name == ".gitignore") {
                    has_gitignore = true;
                } else if (name == ".ignore") {
                    has_ignore = true;
                }
                f.ents.push_back(Dent{uint32_t(f.names.size()), uint32_t(name.size()), d->d_type});
                f.names += name;
            }
        }
        f.in_repo = parent_in_repo || has_repo;
        if (!opt_.no_ignore) {
            path_.resize(path_len);
            const std::string dir_path = path_;
            const size_t base = path_len + (path_len == 0 || path_[path_len - 1] == '/' ? 0 : 1);
            auto in_dir = [&](const char* name) {
                return dir_path.empty() || dir_path.back() == '/' ? dir_path + name : dir_path + "/" + name;
            };
            if (has_repo && !parent_in_repo) push_global(base);
            if (has_repo && git_dir) push_active(read_ignore(in_dir(".git/info/exclude"), ""), base);
            if (f.in_repo && has_gitignore) push_active(read_ignore(in_dir(".gitignore"), ""), base);
            if (has_ignore) push_active(read_ignore(in_dir(".ignore"), ""), base);
        }
        frames_.push_back(std::move(f));
        ++open_dirs_;
        // Keep the open directories bounded: close the shallowest still open. Each is opened
        // again from its child ("..") when the walk comes back to it.
        while (open_dirs_ > kMaxOpenDirs && lowest_open_ < frames_.size()) {
            Frame& low = frames_[lowest_open_++];
            if (low.fd >= 0) {
                struct stat st {};
                if (::fstat(low.fd, &st) == 0) {
                    low.dev = st.st_dev;
                    low.ino = st.st_ino;
                }
                ::close(low.fd);
                low.fd = -1;
                --open_dirs_;
            }
        }
    }

    // Opens frame `i` again through its child's "..", so no path of any length is resolved;
    // by path when that fails or leads elsewhere (the tree changed meanwhile).
    void reopen_from_child(size_t i, int child_fd) {
        Frame& f = frames_[i];
        int fd = ::openat(child_fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
        struct stat st {};
        if (fd >= 0 && f.ino != 0 && (::fstat(fd, &st) != 0 || st.st_ino != f.ino || st.st_dev != f.dev)) {
            ::close(fd);
            fd = -1;
        }
        if (fd < 0) {
            path_.resize(f.path_len);
            fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
            if (fd < 0) return;  // its children are then opened by path
        }
        f.fd = fd;
        ++open_dirs_;
        lowest_open_ = std::min(lowest_open_, i);
    }

    void leave() {
        Frame& f = frames_.back();
        const size_t up = frames_.size() - 1;
        // Reopened even when it has no entry left, so that it can reopen its own parent in turn.
        if (up > 0 && frames_[up - 1].fd < 0 && f.fd >= 0) reopen_from_child(up - 1, f.fd);
        Frame& done = frames_.back();
        if (done.fd >= 0) {
            ::close(done.fd);
            --open_dirs_;
        }
        actives_.resize(done.actives_below);
        owned_.resize(done.owned_below);
        frames_.pop_back();
        if (lowest_open_ > frames_.size()) lowest_open_ = frames_.size();
    }

    ignore::Verdict ignore_files(std::string_view path, bool is_dir) {
        for (size_t i = actives_.size(); i-- > 0;) {
            const Active& a = actives_[i];
            std::string_view relative;
            if (a.outer.empty()) {
                relative = path.substr(a.base);
            } else {
                scratch_.assign(a.outer);
                scratch_.append(path.substr(rel_start_));
                relative = scratch_;
            }
            ignore::Verdict v = ignore::decide(*a.m, relative, is_dir);
            if (v != ignore::Verdict::None) return v;
        }
        return ignore::Verdict::None;
    }

    bool keep(std::string_view name, bool is_dir) {
        ignore::Layers l;
        const std::string_view relative = std::string_view(path_).substr(rel_start_);
        if (opt_.overrides) l.overrides = decide_override(*opt_.overrides, relative, is_dir);
        if (l.overrides == ignore::Verdict::None && !opt_.no_ignore && !actives_.empty())
            l.ignore_files = ignore_files(path_, is_dir);
        if (l.overrides == ignore::Verdict::None && l.ignore_files == ignore::Verdict::None && opt_.types && !is_dir)
            l.types = file_types::decide(*opt_.types, name);
        l.hidden_skipped = !opt_.hidden && !name.empty() && name[0] == '.';
        return ignore::kept(l);
    }

    void step() {
        const size_t top = frames_.size() - 1;
        if (frames_[top].next == frames_[top].ents.size()) return leave();
        Frame& f = frames_[top];
        const Dent d = f.ents[f.next++];
        path_.resize(f.path_len);
        if (!path_.empty() && path_.back() != '/') path_.push_back('/');
        path_.append(f.names, d.name_at, d.name_len);
        const std::string_view name(path_.c_str() + (path_.size() - d.name_len), d.name_len);
        Kind kind = kind_of_dtype(d.dtype);
        if (d.dtype == DT_UNKNOWN) {
            struct stat st {};
            const int rc = f.fd >= 0 ? ::fstatat(f.fd, name.data(), &st, AT_SYMLINK_NOFOLLOW)
                                 : ::lstat(path_.c_str(), &st);
            if (rc != 0) return fail(path_, errno);
            kind = kind_of_mode(st.st_mode);
        }
        const bool is_dir = kind == Kind::Dir;
        if (!keep(name, is_dir)) return;
        if (!is_dir) return sink_.entry(Entry{path_, name, kind});
        const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
        // `name` ends the buffer, so it is NUL-terminated where it stands.
        const int fd = f.fd >= 0 ? ::openat(f.fd, name.data(), flags) : ::open(path_.c_str(), flags);
        if (fd < 0) return fail(path_, errno);
        enter(fd, path_.size(), f.in_repo);
    }
};

}  // namespace

void walk(const std::string& root, const Options& options, const Sink& sink) {
    Walker w(options, sink);
    w.run(root);
}

}  // namespace vesk::walk
