/*
 * Hands out blocks of one size, fixed by the first request, from a free list that is refilled a
 * chunk at a time; requests of another size or a larger alignment go to new and delete.
 */
#include "BlockPool.h"

#include <algorithm>
#include <new>

namespace foldwise {

namespace {

// A block's size for a request of `bytes`.
size_t BlockSize(size_t bytes) {
  constexpr size_t kAlign = alignof(std::max_align_t);
  // At least a pointer, so that a free block can hold its link. With an alignment of 16, 1 byte
  // gives 16 and 24 give 32.
  return (std::max(bytes, sizeof(void*)) + kAlign - 1) / kAlign * kAlign;
}

}  // namespace

TBlockPool::~TBlockPool() {
  for (void* chunk : chunks_) ::operator delete(chunk, std::align_val_t{alignof(std::max_align_t)});
}

bool TBlockPool::Serves(size_t bytes, size_t alignment) const {
  return alignment <= alignof(std::max_align_t) && BlockSize(bytes) == size_;
}

void* TBlockPool::do_allocate(size_t bytes, size_t alignment) {
  if (size_ == 0) size_ = BlockSize(bytes);
  if (!Serves(bytes, alignment)) return std::pmr::new_delete_resource()->allocate(bytes, alignment);
  if (free_ == nullptr) {
    // Room is made first, so that push_back cannot throw and lose the new chunk.
    chunks_.reserve(chunks_.size() + 1);
    char* chunk = static_cast<char*>(::operator new(size_ * kBlocksPerChunk, std::align_val_t{alignof(std::max_align_t)}));
    chunks_.push_back(chunk);
    // Linked from the last block to the first, so that blocks are handed out in address order.
    for (size_t i = kBlocksPerChunk; i-- > 0;) {
      auto* block = reinterpret_cast<FreeBlock*>(chunk + i * size_);
      block->next = free_;
      free_ = block;
    }
  }
  FreeBlock* block = free_;
  free_ = block->next;
  return block;
}

void TBlockPool::do_deallocate(void* p, size_t bytes, size_t alignment) {
  if (!Serves(bytes, alignment)) {
    std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
    return;
  }
  auto* block = static_cast<FreeBlock*>(p);
  block->next = free_;
  free_ = block;
}

}  // namespace foldwise
