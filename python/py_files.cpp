/*
 * Builds the Python list of files a scan would read, together with the path and error-raising
 * helpers it rests on. A call to py_files turns its arguments into plain C++ values, checks sort,
 * globs, types and textures, then runs the listing with the interpreter lock released and turns
 * the kept paths back into Python strings. Paths travel as file-system bytes in between, so
 * fs_bytes and fs_name have to stay each other's inverse. Errors met while listing or reading are
 * gathered as text and raised together only once the lock is held again.
 */
#include "py_files.h"

#include <algorithm>

#include "base/stdmsg.h"
#include "fields/shape.h"
#include "io/encoding.h"
#include "io/listing.h"
#include "io/walk.h"

namespace vesk_py {

// CPython takes the text before the `--` line as a builtin's signature, so the first line has to
// stay in step with the names in the Signature inside py_files.
const char* const k_files_doc =
    "files(paths='.', *, hidden=False, no_ignore=False, binary=False, globs=None, types=None, "
    "types_not=None, texture=None, texture_not=None, sort=None, reverse=False)\n--\n\n"
    "The files a scan of `paths` reads, as `vesk scan --files` lists them: a\n"
    "file as itself and a directory walked with `.gitignore`, `.ignore` and\n"
    "`.rgignore` rules applied and hidden entries skipped, `hidden=` and\n"
    "`no_ignore=` widening the walk; a file holding a NUL byte left out unless\n"
    "`binary=` asks for it. `globs` keep a walked file by a glob (`*.log`) or\n"
    "drop it (`!*.min.js`), `types` and `types_not` keep or drop the default file\n"
    "types, and `texture` and `texture_not` keep or drop every listed file by\n"
    "what its text reads as mostly. `sort` orders the files by `\"path\"`,\n"
    "`\"modified\"`, `\"accessed\"` or `\"created\"`, `reverse=` largest first. An\n"
    "error the walk or a read meets raises `OSError` naming every one.";

namespace {

// A path as os functions take one: a str, or bytes as they stand.
bool is_path(PyObject* o) { return PyUnicode_Check(o) || PyBytes_Check(o); }

// Call it only after is_path: whatever is not a str is read as bytes unchecked. The size is passed
// along, so an embedded NUL does not cut the path short. Only the str branch can yield nullopt,
// with the Python exception set by the encoder.
std::optional<std::string> path_bytes(PyObject* o) {
    if (PyUnicode_Check(o)) return fs_bytes(o);
    return std::string(PyBytes_AS_STRING(o), static_cast<size_t>(PyBytes_GET_SIZE(o)));
}

using vesk::files::Source;

// Both lists empty means no filter, which lets run skip reading whole files for their texture.
struct TextureFilter {
    std::vector<std::string> keep;
    std::vector<std::string> drop;
    bool empty() const { return keep.empty() && drop.empty(); }
};

bool is_texture(const std::string& name) {
    for (const char* t : vesk::shape::TEXTURE_NAMES)
        if (name == t) return true;
    return false;
}

// Whether a file of texture `name` (empty when its text has none) stays.
bool texture_kept(const TextureFilter& f, const std::string& name) {
    // Drop is tested before keep, so a name in both lists is dropped: with keep {code, prose} and
    // drop {code}, only prose stays. A file without a texture cannot be dropped here, but it fails
    // a non-empty keep list below.
    if (!name.empty())
        for (const std::string& d : f.drop)
            if (d == name) return false;
    if (f.keep.empty()) return true;
    for (const std::string& k : f.keep)
        if (!name.empty() && k == name) return true;
    return false;
}

// The texture name of the file's text; empty when it reads as none. Something that is not a
// regular file is never read, so it has none.
vesk::Result<std::string, vesk::files::IoError> texture_of(const std::string& path) {
    // Reads the whole file. A path that is not regular counts as having no texture instead of as
    // an error, so it stays under a drop list and goes under a keep list.
    auto raw = vesk::files::read_path(path);
    if (!raw) {
        if (raw.error().kind == vesk::files::IoError::Kind::NotRegular) return std::string();
        return vesk::err(raw.error());
    }
    std::optional<vesk::shape::Dominant> d = vesk::shape::dominant_kind(vesk::encoding::decode(std::move(*raw)));
    if (!d) return std::string();
    const auto code = static_cast<size_t>(d->texture);
    // The enum value indexes the name table, and a value past its end reads as no texture instead
    // of running off the array.
    return code < std::size(vesk::shape::TEXTURE_NAMES) ? std::string(vesk::shape::TEXTURE_NAMES[code]) : std::string();
}

// Errors sit beside the paths so that one unreadable file does not stop the loop; py_files
// discards the paths if there is any error.
struct Kept {
    std::vector<std::string> paths;  // file-system bytes; "-" for standard input
    std::vector<std::string> errors;
};

// The listing, then the binary test and the texture filters over it; no Python object is touched.
Kept run(const std::vector<std::string>& paths, const vesk::files::WalkOptions& options, bool binary,
         const TextureFilter& textures) {
    vesk::files::Listing listing = vesk::files::collect(paths, options);
    Kept out;
    // The listing's own errors go in first, so the final message names them before those from
    // reading files.
    out.errors = std::move(listing.errors);
    // One buffer is handed to every binary test in the loop, so it need not be created anew for
    // each file.
    std::vector<char> buffer;
    for (const Source& s : listing.sources) {
        // Standard input passes straight through: it is not read here, so neither the binary test
        // nor the texture filter applies to it.
        if (s.kind == Source::Kind::Stdin) {
            out.paths.emplace_back("-");
            continue;
        }
        if (!binary) {
            auto content = vesk::files::binary_test(s.path, buffer);
            if (!content) {
                out.errors.push_back(s.name() + ": " + content.error().display());
                continue;
            }
            // This comes before the texture step, so a file dropped as binary is not read in full.
            if (*content == vesk::files::Content::Binary) continue;
        }
        if (!textures.empty()) {
            auto texture = texture_of(s.path);
            if (!texture) {
                out.errors.push_back(s.name() + ": " + texture.error().display());
                continue;
            }
            if (!texture_kept(textures, *texture)) continue;
        }
        out.paths.push_back(s.path);
    }
    return out;
}

// `paths`: a str is one path; otherwise a sequence of str. A wrong type is a TypeError; a str
// the file system's encoding cannot hold fails as os functions fail on it.
bool paths_of(const Args& a, std::vector<std::string>& out) {
    PyObject* o = a.raw(0);
    if (!o) {
        out = {"."};
        return true;
    }
    // A str or bytes is itself a sequence, so it has to be caught before the sequence branch;
    // otherwise "ab" would be taken as the two paths "a" and "b".
    if (is_path(o)) {
        std::optional<std::string> path = path_bytes(o);
        if (!path) return false;
        out = {std::move(*path)};
        return true;
    }
    // A bytearray is a sequence too, and an empty one would otherwise pass as an empty list of
    // paths.
    if (o != Py_None && !PyByteArray_Check(o) && PySequence_Check(o)) {
        Ref items(PySequence_Fast(o, "paths"));
        if (!items) return false;
        const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
        bool all_paths = true;
        for (Py_ssize_t i = 0; i < n; ++i) all_paths = all_paths && is_path(PySequence_Fast_GET_ITEM(items.get(), i));
        if (all_paths) {
            out.clear();
            for (Py_ssize_t i = 0; i < n; ++i) {
                std::optional<std::string> path = path_bytes(PySequence_Fast_GET_ITEM(items.get(), i));
                if (!path) return false;
                out.push_back(std::move(*path));
            }
            return true;
        }
    }
    PyErr_Clear();
    return a.wrong_type(0, "Paths::One (a str) or Paths::Many (a sequence of str)");
}

// An argument that was not given counts as success and leaves `out` as it was, here an empty list.
bool opt_list(const Args& a, size_t i, std::vector<std::string>& out) { return !a.opt(i) || a.str_list(i, out); }

}  // namespace

// Returns nullopt with the Python exception set when the str cannot be encoded.
std::optional<std::string> fs_bytes(PyObject* str) {
    Ref bytes(PyUnicode_EncodeFSDefault(str));
    if (!bytes) return std::nullopt;
    return std::string(PyBytes_AS_STRING(bytes.get()), static_cast<size_t>(PyBytes_GET_SIZE(bytes.get())));
}

// Gives a new reference, or null with an exception set. Bytes that do not decode become surrogates
// on POSIX, which fs_bytes turns back into the same bytes.
PyObject* fs_name(const std::string& path) {
    return PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size()));
}

// There is no default here: a missing argument raises just as one of the wrong type does. Nullopt
// always comes with an exception set.
std::optional<std::string> path_arg(const Args& a, size_t i) {
    PyObject* o = a.raw(i);
    if (o && is_path(o)) return path_bytes(o);
    a.wrong_type(i, "str or bytes");
    return std::nullopt;
}

PyObject* raise_about(PyObject* type, const std::string& path, std::string_view rest) {
    return raise_about(type, {}, path, rest);
}

// Always returns null, so a caller can return its result directly. If building the message fails,
// the exception from that failure is left in place of `type`.
PyObject* raise_about(PyObject* type, std::string_view before, const std::string& path, std::string_view rest) {
    // A name that is not UTF-8 is spelled with surrogates, as the caller's own str holds it; the
    // message then names the file the caller can open again.
    Ref head(str_from(before));
    Ref name(fs_name(path));
    Ref tail(str_from(rest));
    if (!head || !name || !tail) return nullptr;
    Ref named(PyUnicode_Concat(head.get(), name.get()));
    if (!named) return nullptr;
    Ref message(PyUnicode_Concat(named.get(), tail.get()));
    if (message) PyErr_SetObject(type, message.get());
    return nullptr;
}

PyObject* py_files(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // The order matters: the numbers passed to the getters below are positions in this list, so 4
    // is globs and 10 is reverse. A name put in the middle shifts every later number.
    static const Signature sig{"files",
                               {{"paths"},
                                {"hidden", false, true},
                                {"no_ignore", false, true},
                                {"binary", false, true},
                                {"globs", false, true},
                                {"types", false, true},
                                {"types_not", false, true},
                                {"texture", false, true},
                                {"texture_not", false, true},
                                {"sort", false, true},
                                {"reverse", false, true}}};
    Args a(sig);
    if (!a.parse(args, nargs, kwnames)) return nullptr;
    std::vector<std::string> paths;
    vesk::files::WalkOptions options;
    bool binary = false, reverse = false;
    TextureFilter textures;
    std::optional<std::string_view> sort;
    // The chain stops at the first argument that fails, leaving that argument's exception as the
    // one raised.
    if (!paths_of(a, paths) || !a.boolean(1, false, options.hidden) || !a.boolean(2, false, options.no_ignore) ||
        !a.boolean(3, false, binary) || !opt_list(a, 4, options.globs) || !opt_list(a, 5, options.types) ||
        !opt_list(a, 6, options.types_not) || !opt_list(a, 7, textures.keep) || !opt_list(a, 8, textures.drop) ||
        !a.opt_str(9, sort) || !a.boolean(10, false, reverse))
        return nullptr;

    if (sort) {
        static constexpr std::pair<std::string_view, vesk::files::SortKey> kKeys[] = {
            {"path", vesk::files::SortKey::Path},
            {"modified", vesk::files::SortKey::Modified},
            {"accessed", vesk::files::SortKey::Accessed},
            {"created", vesk::files::SortKey::Created},
        };
        const auto* key =
            std::find_if(std::begin(kKeys), std::end(kKeys), [&](const auto& k) { return k.first == *sort; });
        if (key == std::end(kKeys))
            return raise_error(PyExc_ValueError, "sort=" + vesk::stdmsg::debug_quote(*sort) +
                                                     ": sort by \"path\", \"modified\", \"accessed\" or \"created\"");
        options.sort = vesk::files::Sort{reverse, key->second};
    } else if (reverse) {
        // The direction is carried only inside options.sort, so without a sort key the flag would
        // be silently lost.
        return raise_error(PyExc_ValueError, "reverse= reverses the order sort= names; give sort=");
    }

    // Every glob, type and texture is checked before any path is looked at.
    if (!options.globs.empty()) {
        // A scratch set that only tests whether each glob parses; it is thrown away, and the walk
        // gets the raw strings in options.globs.
        vesk::walk::Overrides check;
        check.lines.root = ".";
        for (const std::string& g : options.globs)
            if (auto r = vesk::walk::add_override(check, g); !r)
                return raise_error(PyExc_ValueError,
                                   "glob " + vesk::stdmsg::debug_quote(g) + ": " + r.error().display());
    }
    if (auto types = vesk::files::file_types(options.types, options.types_not); !types)
        return raise_error(PyExc_ValueError, types.error());
    // Without this check a misspelt keep name would match no file and give an empty list instead
    // of an error.
    for (const std::vector<std::string>* names : {&textures.keep, &textures.drop})
        for (const std::string& name : *names)
            if (!is_texture(name))
                return raise_error(PyExc_ValueError, vesk::stdmsg::debug_quote(name) +
                                                         " is no texture; the textures are table, blob, prose, "
                                                         "numeric, code, mixed");

    // `run` works on copies held in C++ values, so it needs no interpreter lock. The captures by
    // reference hold because the result is waited for here.
    Kept kept = without_gil([&] { return run(paths, options, binary, textures); });

    // One error fails the whole call, even when other files were listed; the texts are joined as
    // "a: x; b: y".
    if (!kept.errors.empty()) {
        std::string message;
        for (const std::string& e : kept.errors) {
            if (!message.empty()) message += "; ";
            message += e;
        }
        return raise_error(PyExc_OSError, message);
    }
    Ref list(PyList_New(static_cast<Py_ssize_t>(kept.paths.size())));
    if (!list) return nullptr;
    for (size_t i = 0; i < kept.paths.size(); ++i) {
        PyObject* name = fs_name(kept.paths[i]);
        if (!name) return nullptr;
        // SET_ITEM takes over the reference to `name`, so it is not released here. An early return
        // above leaves null slots, which list deallocation accepts.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), name);
    }
    return list.release();
}

}  // namespace vesk_py
