#include "system/containers/LinkNode.h"

#include <functional>

LinkNode* LinkNode::append(const LinkNode& n) {
  LinkNode* at = const_cast<LinkNode*>(&n);
  hook = at->hook;
  next = at;
  back = at->back;
  back->next = this;
  at->back = this;
  return this;
}

void LinkNode::moveTo(LinkNode* n, LinkTarget* target, bool refresh) {
  // A move without refresh goes to a stand-in target that is no object of the links' class
  // and that hands them on at once; only the real target is asked.
  if (target && refresh && !n->acceptsMove(target)) target = nullptr;
  if (n->hook != target) {
    if (n->hook) n->unhook();
    if (target) n->hookTo(target);
  }
  if (refresh) n->refresh();
}

void LinkNode::resolve(const LinkTarget* placeholder) const {
  if (!placeholder || !placeholder->placeholder) return;
  LinkTarget* real = hook;
  const LinkNode* anchor = &placeholder->links;
  for (LinkNode* n = anchor->next; n != anchor;) {
    LinkNode* following = n->next;  // taken before the node moves
    moveTo(n, real);
    n = following;
  }
}

void LinkNode::replace(const LinkTarget* target) const {
  if (target)
    moveRing(target, true);
  else
    resetRing();
}

// Every node leaves, so each is cut off at the ring's head: the anchor takes its successor
// and the node is left on its own, then refreshed. Links refreshed so far are off the ring
// and the ones still to come stay on it in their order, as a node-by-node unhook leaves them.
void LinkNode::resetRing() const {
  LinkNode* anchor = const_cast<LinkNode*>(this);
  for (LinkNode* n = anchor->next; n != anchor;) {
    LinkNode* following = n->next;
    anchor->next = following;
    following->back = anchor;
    n->hook = nullptr;
    n->next = n->back = n;
    n->refresh();
    n = following;
  }
}

void LinkNode::moveRing(const LinkTarget* target, bool refresh) const {
  LinkTarget* t = const_cast<LinkTarget*>(target);
  for (LinkNode* n = next; n != this;) {
    LinkNode* following = n->next;
    moveTo(n, t, refresh);
    n = following;
  }
}

bool LinkNode::operator==(const Name& name) const { return hook && hook->name == name; }
bool LinkNode::operator!=(const Name& name) const { return !hook || hook->name != name; }
bool LinkNode::operator<(const Name& name) const { return hook && hook->name < name; }

bool LinkNode::operator<(const LinkNode& o) const {
  if (!hook) return o.hook != nullptr;
  if (!o.hook) return false;
  bool thisNamed = !hook->name.isEmpty();
  bool otherNamed = !o.hook->name.isEmpty();
  if (!thisNamed) return otherNamed || std::less<const LinkTarget*>()(hook, o.hook);
  return otherNamed && hook->name < o.hook->name;
}

void Links::swap(Links& other) {
  LinkTarget* mine = getOwner();
  LinkTarget* theirs = other.getOwner();
  // Never named or registered; empty again when it dies. It is no object of the typed
  // links' class, so the links are refreshed only where they end up.
  LinkTarget temporary;
  moveRing(&temporary, false);
  other.replace(mine);
  temporary.links.replace(theirs);
}

Integer Links::countLinks() const {
  Integer n = 0;
  for (const LinkNode* p = getNext(); p != this; p = p->getNext()) ++n;
  return n;
}
