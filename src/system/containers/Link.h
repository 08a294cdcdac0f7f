#pragma once
// Typed weak link to an object of class T (derived from LinkTarget): a LinkNode plus the
// cached typed target. It reads null when the target is gone or is a placeholder.
#include <type_traits>

#include "system/containers/HashSet.h"
#include "system/containers/LinkNode.h"

class Descriptor;
class Object;

// Whether target, an object, is of the class type describes or of one derived from it (by its
// descriptor); defined by the object model.
bool isLinkTargetOfClass(const LinkTarget* target, const Descriptor* type);

template <class T>
class Link : public LinkNode {
 public:
  using SelfType = Link<T>;
  using RefType = T;

  Link() : owner(nullptr), data(nullptr) {}
  Link(const SelfType& other) : LinkNode(), owner(nullptr), data(nullptr) { set(other); }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Link(const Link<U>& other) : LinkNode(), owner(nullptr), data(nullptr) {
    set(other.edit());
  }
  Link(const T* target) : owner(nullptr), data(nullptr) { set(target); }

  SelfType& operator=(const SelfType& other) {
    set(other);
    return *this;
  }
  SelfType& operator=(const T* target) {
    set(target);
    return *this;
  }
  void set(const SelfType& other) { data = typed(assign(other)); }
  void set(const T* target) { data = typed(assign(toTarget(target))); }

  const T* get() const { return data; }
  T* edit() const { return data; }
  // The caller knows the target's class (the object model checks it through descriptors).
  template <class U>
  const U* getAs() const {
    return static_cast<const U*>(data);
  }
  T* operator->() const { return data; }
  // Tests the readable target: false while the target is a placeholder.
  explicit operator bool() const { return data != nullptr; }

  // The object that holds the link, for the links that must know it (an object's link to its
  // parent); null in every other link. Neither copied nor assigned.
  Object* owner;

 protected:
  void refresh() override { data = typed(readable()); }
  // A ring move (a placeholder resolved, an object replaced) may offer an object of any class:
  // the link takes only one of T's class (or a placeholder), or it would read it as a T.
  bool acceptsMove(const LinkTarget* target) const override {
    if constexpr (!std::is_same_v<T, Object> && requires { T::getClassDescriptor(); })
      if (!target->placeholder && !isLinkTargetOfClass(target, T::getClassDescriptor())) return false;
    return accepts(target);
  }

 private:
  static T* typed(LinkTarget* t) { return t ? static_cast<T*>(t) : nullptr; }
  static const LinkTarget* toTarget(const T* t) { return t; }
  T* data;
};

// ---- links as keys of hash containers: a link hashes as its target's name (0 without
// target) and equals a key only when both designate the same live object. A link without
// target matches nothing, so entries whose target died are never found by key.
inline Natural hashKey(const LinkNode& link) { return link.getHash(); }
inline Natural hashKey(const LinkTarget* target) { return target ? target->name.getHash() : 0; }

template <class A, class B>
  requires std::is_base_of_v<LinkNode, A> && std::is_base_of_v<LinkNode, B>
inline bool keyEquals(const A& a, const B& b) {
  return a.getHook() && a.getHook() == b.getHook();
}
template <class A, class P>
  requires std::is_base_of_v<LinkNode, A> && std::is_pointer_v<P>
inline bool keyEquals(const A& a, const P& target) {
  return a.getHook() && a.getHook() == static_cast<const LinkTarget*>(target);
}
