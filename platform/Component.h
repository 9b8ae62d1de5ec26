#pragma once
// TComponent: a named object owned by another, which destroys it.

#include <cstdint>
#include <string>
#include <vector>

namespace foldwise {

class TComponent {
 public:
  // Registers with `owner` (may be null), which then destroys this one.
  explicit TComponent(TComponent* owner);
  // Destroys every component this one owns, newest first.
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }
  intptr_t Tag() const { return tag_; }
  void SetTag(intptr_t tag) { tag_ = tag; }
  int ComponentCount() const { return static_cast<int>(components_.size()); }

 private:
  TComponent* owner_;
  std::string name_;
  intptr_t tag_ = 0;
  std::vector<TComponent*> components_;
};

}  // namespace foldwise
