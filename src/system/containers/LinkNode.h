#pragma once
// Intrusive rings of weak links. Every object a link may point at (a LinkTarget: the
// object model's Object derives from it) keeps a ring of the links that point at it,
// anchored in its `links` member, so that it can reset or re-target them all when it dies,
// is replaced, or resolves a placeholder. Links never look a name up and never dangle.
// Rings are not locked: the thread that changes the objects concerned changes their rings.
#include "system/text/Name.h"

class LinkTarget;

class LinkNode {
 public:
  LinkNode() : hook(nullptr), next(this), back(this) {}
  explicit LinkNode(const LinkTarget* target) : LinkNode() { attach(target); }
  LinkNode(const LinkNode& other) : LinkNode() { attach(other.hook); }
  virtual ~LinkNode() {
    if (hook) unhook();
  }

  LinkNode& operator=(const LinkNode& other) {
    assign(other);
    return *this;
  }
  LinkNode& operator=(const LinkTarget* target) {
    assign(target);
    return *this;
  }
  // Re-targets (nothing moves when the target is the same); returns what a typed link
  // caches: the target, or null for none or a placeholder.
  LinkTarget* assign(const LinkNode& other) { return assign(other.hook); }
  LinkTarget* assign(const LinkTarget* target);

  // Hooks an unhooked node without unhooking first.
  LinkNode* attach(const LinkTarget* target);
  LinkNode* detach() {
    if (hook) unhook();
    return this;
  }
  LinkNode* remove() { return detach(); }
  // Unhooks the node and refreshes it (a typed link then reads null), as a reset of its
  // target's ring does to each of its links.
  void letGo() { moveTo(this, nullptr); }
  // Unhooked, touching no ring.
  LinkNode* setup() {
    hook = nullptr;
    next = back = this;
    return this;
  }
  // Puts this node just before n on n's ring and takes over n's hook.
  LinkNode* append(const LinkNode& n);
  void initialize(const LinkTarget* target) { hook = const_cast<LinkTarget*>(target); }

  // This node's hook r takes over every link of the placeholder's ring.
  void resolve(const LinkTarget* placeholder) const;
  // Every link of this anchor's ring moves to target (reset when target is null).
  void replace(const LinkTarget* target) const;

  LinkTarget* getHook() const { return hook; }
  const Name& getName() const;
  Natural getHash() const;
  bool isPlaceHolder() const;
  const LinkNode* getNext() const { return next; }
  const LinkNode* getBack() const { return back; }

  bool operator==(const LinkNode& o) const { return hook == o.hook; }
  bool operator!=(const LinkNode& o) const { return hook != o.hook; }
  bool operator==(const Name& name) const;
  bool operator!=(const Name& name) const;
  bool operator<(const Name& name) const;
  // Unhooked first; then unnamed targets by address; then named targets by name.
  bool operator<(const LinkNode& o) const;
  // Whether the node links its holder to its parent: the target's ring then holds a link of
  // each of its children.
  virtual bool linksToParent() const { return false; }

 protected:
  // Called after the node was moved to another target by the target side, so a typed link
  // refreshes its cached pointer.
  virtual void refresh() {}
  // Whether the node may designate target. A refused assignment leaves the node as it was;
  // a refused move by the target side leaves it without target.
  virtual bool accepts(const LinkTarget*) const { return true; }
  // Whether a move by the target side may bring the node to target (as accepts), where the
  // target is the ring's new owner, of whatever class.
  virtual bool acceptsMove(const LinkTarget* target) const { return accepts(target); }
  // The hook, or null for none or a placeholder.
  LinkTarget* readable() const;

 private:
  friend class Links;
  friend class LinkTarget;
  void hookTo(LinkTarget* target);
  void unhook() {
    back->next = next;
    next->back = back;
    hook = nullptr;
    next = back = this;
  }
  // Moves node n to target and refreshes it when asked.
  static void moveTo(LinkNode* n, LinkTarget* target, bool refresh = true);
  void moveRing(const LinkTarget* target, bool refresh) const;
  // Unhooks and refreshes every node of this anchor's ring, in ring order.
  void resetRing() const;

  LinkTarget* hook;
  LinkNode* next;
  LinkNode* back;
};

// The anchor of one object's ring. Copying never copies a ring.
class Links : public LinkNode {
 public:
  Links() = default;
  Links(const Links&) : LinkNode() {}
  Links& operator=(const Links&) { return *this; }
  void set(const LinkTarget* owner) { initialize(owner); }
  LinkTarget* getOwner() const { return getHook(); }
  void replacePlaceHolder(const LinkTarget* placeholder) const { resolve(placeholder); }
  void replaceObject(const LinkTarget* target) const { replace(target); }
  // The links to this anchor's owner and those to other's owner change places, each ring
  // keeping its order.
  void swap(Links& other);
  // Unhooks every link of the ring and nulls their cached targets.
  void reset() const { replace(nullptr); }
  bool hasLinks() const { return getNext() != this; }
  Integer countLinks() const;
};

// What a link may point at: its ring anchor, its name and the placeholder flag.
class LinkTarget {
 public:
  LinkTarget() { links.set(this); }
  LinkTarget(const LinkTarget& other) : name(other.name), placeholder(other.placeholder) { links.set(this); }
  // The ring stays; name and flag are copied.
  LinkTarget& operator=(const LinkTarget& other) {
    name = other.name;
    placeholder = other.placeholder;
    return *this;
  }
  ~LinkTarget() {
    links.reset();
    links.hook = nullptr;  // the anchor is on its own ring only
  }

  Links links;
  Name name;
  bool placeholder = false;
};

inline LinkTarget* LinkNode::readable() const { return hook && !hook->placeholder ? hook : nullptr; }
inline bool LinkNode::isPlaceHolder() const { return hook && hook->placeholder; }
inline const Name& LinkNode::getName() const { return hook ? hook->name : Name::getEmptyName(); }
inline Natural LinkNode::getHash() const { return hook ? hook->name.getHash() : 0; }

inline void LinkNode::hookTo(LinkTarget* target) {
  LinkNode* anchor = &target->links;
  hook = target;
  next = anchor;
  back = anchor->back;
  back->next = this;
  anchor->back = this;
}

inline LinkTarget* LinkNode::assign(const LinkTarget* target) {
  LinkTarget* t = const_cast<LinkTarget*>(target);
  if (t != hook) {
    if (t && !accepts(t)) return readable();
    if (hook) unhook();
    if (t) hookTo(t);
  }
  return readable();
}

inline LinkNode* LinkNode::attach(const LinkTarget* target) {
  if (target)
    hookTo(const_cast<LinkTarget*>(target));
  else
    setup();
  return this;
}
