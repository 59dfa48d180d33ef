// The E8 lattice profile of a text: eight byte-class counts placed on the E8 lattice (doubled
// coordinates) and reduced to the dominant point of their Weyl orbit, so that texts of a similar
// make-up share one coarse canonical point.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::e8 {

using Point = std::array<int64_t, 8>;

// The nearest point of coset `coset` (0: even coordinates, 1: odd) of the doubled D8 lattice
// whose coordinate sum is a multiple of 4.
Point snap_coset(const Point& p, int coset);

// The point reflected by the simple roots until every inner product with them is non-negative.
Point dominant(Point p);

// "E8[a,b,c,d,e,f,g,h]": the dominant lattice point of the text's byte-class profile.
std::string canonical(std::string_view bytes);

}  // namespace vesk::e8
