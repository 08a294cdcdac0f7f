#pragma once
// Unbounded FIFO between threads that must not wait for each other: any number of threads
// append, one thread at a time removes, nobody takes a lock.
//
// Nodes are linked both ways: `next` points to the node appended just before (towards
// `head`), `prev` to the node appended just after (towards `tail`). A pusher publishes its
// node with one compare-and-swap on `tail` and only then writes the old tail's `prev`. The
// remover takes a node only once that node's `prev` is written, so the pusher's late write
// never lands in a node that was already handed out, freed or recycled. A permanent dummy
// node stands for the empty queue, so `head` and `tail` are never null.
//
// Memory order: a pusher fills `value` and clears `prev` before the release swap on `tail`,
// and writes the old tail's `prev` with release; the remover reads `prev` with acquire, so
// it sees the value of every node it takes.
#include <atomic>
#include <cstddef>

template <class Type>
class LockFreeQueue {
 public:
  using SelfType = LockFreeQueue<Type>;
  using ItemType = Type;
  using ParameterType = Type;

  struct Node;
  // The fields of a node without its padding, to size that padding.
  struct NodeFields {
    Type value;
    std::atomic<Node*> next;
    std::atomic<Node*> prev;
    bool dummy;
  };
  // Every node takes exactly 128 bytes (two cache lines), whatever the item size.
  struct Node {
    Node() : value(), next(nullptr), prev(nullptr), dummy(false) {}
    explicit Node(const Type& v) : value(v), next(nullptr), prev(nullptr), dummy(false) {}
    Type value;
    std::atomic<Node*> next;
    std::atomic<Node*> prev;
    bool dummy;
    char padding[128 - offsetof(NodeFields, dummy) - 1];
  };
  static_assert(sizeof(Node) == 128, "a queue node occupies exactly 128 bytes");
  static_assert(std::atomic<Node*>::is_always_lock_free, "node links must be lock-free");

  LockFreeQueue() { setup(); }
  LockFreeQueue(const LockFreeQueue&) = delete;
  LockFreeQueue& operator=(const LockFreeQueue&) = delete;
  // Deletes every queued node (a pointer item's object is not deleted), then the dummy node.
  // No other thread may use the queue any more.
  virtual ~LockFreeQueue() {
    deleteQueued();
    delete dummyNode;
  }

  // Never full: the queue has no capacity limit.
  virtual bool isFull() const { return false; }
  // Any thread; exact when no push or removal is in progress. Only the dummy node is marked
  // dummy, so comparing with it is the same as testing the flag, without touching a node
  // another thread may be freeing.
  bool isEmpty() const {
    return head.load(std::memory_order_acquire) == dummyNode && tail.load(std::memory_order_acquire) == dummyNode;
  }

  // Any thread. Allocates one node; always true.
  virtual bool pushItem(const Type& item) { return enqueue(new Node(item)); }
  // Removing thread. False with item unchanged when nothing can be taken.
  virtual bool popItem(Type& item) {
    Node* node = nullptr;
    if (!dequeue(node)) return false;
    item = node->value;
    delete node;
    return true;
  }

  // Any thread. Appends a node whose value the caller has set; no allocation. The node may
  // come from another queue's dequeue: its old links are reset here.
  bool enqueue(Node* node) {
    node->prev.store(nullptr, std::memory_order_relaxed);
    Node* t = tail.load(std::memory_order_acquire);
    for (;;) {
      node->next.store(t, std::memory_order_relaxed);
      if (tail.compare_exchange_weak(t, node, std::memory_order_acq_rel, std::memory_order_acquire)) break;
    }
    t->prev.store(node, std::memory_order_release);
    return true;
  }

  // Removing thread. Unlinks the oldest real node and hands it over without freeing it.
  // False with node unchanged when the queue is empty, or when the oldest append has swapped
  // `tail` but not yet written its link: the remover never waits for a pusher (a real-time
  // remover must not spin on a pre-empted thread); the next call takes that node.
  bool dequeue(Node*& node) {
    for (;;) {
      Node* h = head.load(std::memory_order_relaxed);
      Node* first = h->prev.load(std::memory_order_acquire);
      if (h == dummyNode) {
        if (first == nullptr) return false;  // empty, or the first append is still linking
        // Step over the dummy node.
        head.store(first, std::memory_order_relaxed);
        continue;
      }
      if (first == nullptr) {
        if (tail.load(std::memory_order_acquire) != h) return false;  // the next append is still linking
        // h is the last node: put the dummy back behind it so that h can be taken.
        dummyNode->next.store(h, std::memory_order_relaxed);
        dummyNode->prev.store(nullptr, std::memory_order_relaxed);
        Node* expected = h;
        if (tail.compare_exchange_strong(expected, dummyNode, std::memory_order_acq_rel, std::memory_order_acquire))
          h->prev.store(dummyNode, std::memory_order_release);
        continue;
      }
      // h's successor has written its link: no write to h is pending any more.
      head.store(first, std::memory_order_relaxed);
      node = h;
      return true;
    }
  }

  // Removing thread. Deletes every queued node (pointer items' objects are kept).
  void clear() { deleteQueued(); }

 protected:
  void setup() {
    dummyNode = new Node();
    dummyNode->dummy = true;
    head.store(dummyNode, std::memory_order_relaxed);
    tail.store(dummyNode, std::memory_order_relaxed);
  }
  void deleteQueued() {
    Node* node = nullptr;
    while (dequeue(node)) delete node;
  }

  // Pushers write `tail`, the remover writes `head`: each has a cache line of its own, away
  // from the object's header (vtable pointer) that every virtual call reads. The remover's
  // `dummyNode` shares its line with `head`.
  static constexpr std::size_t kCacheLine = 64;
  alignas(kCacheLine) std::atomic<Node*> tail;
  alignas(kCacheLine) std::atomic<Node*> head;
  Node* dummyNode;
};

// Head and tail never share a cache line with each other or with the object's header.
static_assert(alignof(LockFreeQueue<void*>) >= 64 && sizeof(LockFreeQueue<void*>) >= 3 * 64,
              "tail and head of a queue each take their own cache line");
