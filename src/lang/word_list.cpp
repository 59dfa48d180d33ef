/*
 * Builds the lookup index in one pass over the branches, giving up with null at the first one that
 * does not fit.
 */
#include "lang/word_list.h"

#include "lang/ast.h"

namespace vesk::ast {

std::shared_ptr<const WordList> word_list_of(std::span<const Pattern> branches) {
    // Branch positions are stored as uint32_t, hence the upper bound.
    if (branches.size() < WORD_LIST_MIN || branches.size() > UINT32_MAX) return nullptr;
    auto list = std::make_shared<WordList>();
    list->branch_count = branches.size();
    for (size_t j = 0; j < branches.size(); ++j) {
        const auto* node = branches[j].as<Pattern::Atom>();
        const auto* lit = node ? node->atom.as<Atom::Literal>() : nullptr;
        if (!lit) return nullptr;
        if (j == 0) {
            list->group = lit->group;
        } else if (!(lit->group == list->group)) {
            return nullptr;
        }
        std::string key = list->group.tag == orbit::OrbitGroup::Tag::Identity ? lit->text
                                                                                : orbit::canonical(lit->text, lit->group);
        // Must precede the try_emplace, which may move the key away.
        list->max_key = std::max(list->max_key, key.size());
        // Literals with equal keys share one entry: GET, POST, GET, PUT under Identity give the
        // lists {0, 2}, {1}, {3}.
        const auto [it, fresh] = list->keys.try_emplace(std::move(key), static_cast<uint32_t>(list->branches.size()));
        if (fresh) list->branches.emplace_back();
        list->branches[it->second].push_back(static_cast<uint32_t>(j));
    }
    return list;
}

}  // namespace vesk::ast
