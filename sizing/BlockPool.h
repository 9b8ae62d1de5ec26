#pragma once

#include <cstddef>
#include <memory_resource>
#include <vector>

namespace foldwise {

// Blocks of one size, kept on a list as they are freed and handed out
// again, the memory going back only with the pool; any other size comes
// from the upstream resource. Not synchronized: for a set used under a
// lock.
class TBlockPool : public std::pmr::memory_resource {
 public:
  TBlockPool() = default;
  TBlockPool(const TBlockPool&) = delete;
  TBlockPool& operator=(const TBlockPool&) = delete;
  ~TBlockPool() override;

  static constexpr size_t kBlocksPerChunk = 256;
  // The chunks of blocks it holds.
  size_t Chunks() const { return chunks_.size(); }

 private:
  void* do_allocate(size_t bytes, size_t alignment) override;
  void do_deallocate(void* p, size_t bytes, size_t alignment) override;
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
  // Whether a request is for one of its blocks.
  bool Serves(size_t bytes, size_t alignment) const;

  struct FreeBlock {
    FreeBlock* next;
  };
  size_t size_ = 0;  // the size of its blocks, set by the first request
  FreeBlock* free_ = nullptr;
  std::vector<void*> chunks_;
};

}  // namespace foldwise
