#include "PendingQueue.h"

namespace foldwise {

void TPendingQueue::Queue(TReadNode& parent, size_t from) {
  parent.front = NextPending(parent, from);
  if (parent.front != nullptr) set_.insert(&parent);
}

void TPendingQueue::Unqueue(TReadNode& parent) {
  if (parent.front == nullptr) return;
  set_.erase(&parent);
  parent.front = nullptr;
}

TReadNode& TPendingQueue::TakeFront() {
  TReadNode& parent = **set_.begin();
  TReadNode& node = *parent.front;
  // Its next pending sibling takes its place where it is, first: nothing
  // queued lies between the two, since nothing below the node is known
  // yet, and everything else queued comes after the parent's subdirectories.
  parent.front = NextPending(parent, node.index + 1);
  if (parent.front == nullptr) set_.erase(set_.begin());
  return node;
}

void TPendingQueue::Unpend(TReadNode& node) {
  TReadNode& parent = *node.parent;
  const bool first = parent.front == &node;
  if (first) Unqueue(parent);
  node.state = TReadNode::State::Taken;
  if (first) Queue(parent, node.index + 1);
}

}  // namespace foldwise
