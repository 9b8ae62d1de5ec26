#pragma once
// Listings this thread let go of, closed, kept with their room for its
// next reads: a read then mostly makes no call into the allocator, and no
// thread frees what another allocated. At most kSpareListings, none of a
// big directory, so that little memory stays held.

#include <cstddef>
#include <memory>
#include <vector>

#include "DirSearch.h"

namespace foldwise {

constexpr size_t kSpareListings = 128;
constexpr size_t kSpareRoom = 128;  // entries a kept listing has room for, at most

// A listing, from this thread's spares when it has one.
std::unique_ptr<TDirListing> NewListing();
// Closes and lets go of `listing` (null after), keeping it as a spare when
// there is room.
void Recycle(std::unique_ptr<TDirListing>& listing);
void Recycle(std::vector<std::unique_ptr<TDirListing>>& listings);
// How many spares this thread keeps, and the freeing of those past `keep`.
size_t SpareListings();
void TrimSpareListings(size_t keep);

}  // namespace foldwise
