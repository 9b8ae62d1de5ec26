/*
 * Keeps a stack of closed listings per thread, which needs no lock: Recycle pushes onto it and
 * NewListing takes the latest back before it allocates a new one.
 */
#include "ListingSpares.h"

namespace foldwise {

namespace {

thread_local std::vector<std::unique_ptr<TDirListing>> t_spare_listings;

}  // namespace

std::unique_ptr<TDirListing> NewListing() {
  if (t_spare_listings.empty()) return std::make_unique<TDirListing>();
  std::unique_ptr<TDirListing> listing = std::move(t_spare_listings.back());
  t_spare_listings.pop_back();
  return listing;
}

void Recycle(std::unique_ptr<TDirListing>& listing) {
  if (listing == nullptr) return;
  listing->Close();
  if (t_spare_listings.size() < kSpareListings && listing->Room() <= kSpareRoom) {
    t_spare_listings.push_back(std::move(listing));
  }
  // Already null when the listing was kept; otherwise this frees it.
  listing.reset();
}

void Recycle(std::vector<std::unique_ptr<TDirListing>>& listings) {
  for (auto& listing : listings) Recycle(listing);
  listings.clear();
}

size_t SpareListings() { return t_spare_listings.size(); }

void TrimSpareListings(size_t keep) {
  // The test keeps resize from growing the stack with null pointers, which NewListing would hand
  // out.
  if (t_spare_listings.size() > keep) t_spare_listings.resize(keep);
}

}  // namespace foldwise
