/*
 * Keeps an owner's list and its children's back pointers in step, whichever side is destroyed
 * first.
 */
#include "Component.h"

#include <algorithm>

namespace foldwise {

TComponent::TComponent(TComponent* owner) : owner_(owner) {
  if (owner_ != nullptr) owner_->components_.push_back(this);
}

TComponent::~TComponent() {
  // Tested afresh each pass, because a child's destructor may itself delete siblings and shorten
  // this list.
  while (!components_.empty()) {
    TComponent* last = components_.back();
    components_.pop_back();
    // With no owner, the child's destructor skips searching this list, which it has already left.
    last->owner_ = nullptr;
    delete last;
  }
  if (owner_ != nullptr) {
    auto& siblings = owner_->components_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
}

}  // namespace foldwise
