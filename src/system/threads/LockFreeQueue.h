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
//
// Free nodes: popItem keeps the node it emptied among the queue's free nodes, and pushItem
// takes one from there before it calls the allocator. A node allocated by a pusher and freed
// by the remover otherwise lands in the pusher's malloc arena, whose lock both threads then
// fight for on every item. Only items without a destructor are kept this way (a kept node's
// stale value is never destroyed early). Every node is still a node of its own from `new`,
// so a node taken with dequeue may be deleted or moved to another queue as before. See
// FreeNodes below for the bounds and the ordering.
#include <atomic>
#include <cstddef>
#include <type_traits>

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
  // Deletes every queued and every kept free node (a pointer item's object is not deleted),
  // then the dummy node. No other thread may use the queue any more.
  virtual ~LockFreeQueue() {
    deleteQueued();
    freeNodes.deleteAll();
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

  // Any thread. Reuses a node that popItem kept, or allocates one; always true.
  virtual bool pushItem(const Type& item) {
    if constexpr (kKeepsFreeNodes) {
      if (Node* node = freeNodes.take()) {
        node->value = item;
        return enqueue(node);
      }
      freeNodes.countAllocation();
    }
    return enqueue(new Node(item));
  }
  // Removing thread. False with item unchanged when nothing can be taken.
  virtual bool popItem(Type& item) {
    Node* node = nullptr;
    if (!dequeue(node)) return false;
    item = node->value;
    if constexpr (kKeepsFreeNodes)
      freeNodes.keep(node);
    else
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

  static constexpr bool kKeepsFreeNodes = std::is_trivially_destructible_v<Type>;
  static constexpr std::size_t kCacheLine = 64;

  // The nodes popItem emptied, for pushItem to reuse, in three chains linked through `next`:
  // - `gathered`: the remover's own, filled one node at a time; handed on as a whole once it
  //   holds kBatch nodes, so that the remover writes a line the pushers read once per batch,
  //   not once per item;
  // - `handed`: the chains handed on, a stack of chains the remover pushes onto with a
  //   compare-and-swap (linked last node to first) and a pusher empties with one exchange;
  // - `spare`: the pushers' chain, used by one pusher at a time: the one that won `taking`
  //   with one exchange. A pusher that finds it held allocates instead of waiting.
  // Nodes only ever leave `handed` all at once, through the exchange, so no pusher reads the
  // link of a node another one took (no ABA). Release on the remover's swap, acquire on the
  // pusher's exchange: the pusher sees the links.
  // Bound: the chains never hold more nodes than this queue's pushItem allocated itself, its
  // peak of items in flight; a queue whose nodes all come from another queue through enqueue
  // (the executed-command queue) frees them as before instead of piling them up.
  class FreeNodes {
   public:
    static constexpr long kBatch = 32;

    // Any pushing thread. A kept node, or null when there is none at hand or another pusher
    // is taking one right now.
    Node* take() {
      if (taking.load(std::memory_order_relaxed)) return nullptr;
      if (!spare.load(std::memory_order_relaxed) && !handed.load(std::memory_order_relaxed)) return nullptr;
      if (taking.exchange(true, std::memory_order_acquire)) return nullptr;
      Node* node = spare.load(std::memory_order_relaxed);
      if (!node) node = handed.exchange(nullptr, std::memory_order_acquire);
      if (node) {
        Node* next = node->next.load(std::memory_order_relaxed);
        spare.store(next, std::memory_order_relaxed);
        // The next push writes that node, last written on the remover's CPU: fetch it now.
        if (next) __builtin_prefetch(next, 1);
        taken.store(taken.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
      }
      taking.store(false, std::memory_order_release);
      return node;
    }
    // Any pushing thread, before it allocates a node for this queue.
    void countAllocation() { allocated.fetch_add(1, std::memory_order_relaxed); }
    // The removing thread. Keeps the node, or deletes it when the chains are at their bound.
    void keep(Node* node) {
      if (kept - takenSeen >= allocatedSeen) {
        // The pushers' counts are read only here, so that their line does not bounce on
        // every item; a stale count only makes one node go back to the allocator.
        takenSeen = taken.load(std::memory_order_relaxed);
        allocatedSeen = allocated.load(std::memory_order_relaxed);
        if (kept - takenSeen >= allocatedSeen) {
          delete node;
          return;
        }
      }
      node->next.store(gathered, std::memory_order_relaxed);
      if (!gathered) gatheredLast = node;
      gathered = node;
      ++kept;
      if (++gatheredCount < kBatch) return;
      Node* t = handed.load(std::memory_order_relaxed);
      do gatheredLast->next.store(t, std::memory_order_relaxed);
      while (!handed.compare_exchange_weak(t, gathered, std::memory_order_release, std::memory_order_relaxed));
      gathered = gatheredLast = nullptr;
      gatheredCount = 0;
    }
    // No other thread uses the queue.
    void deleteAll() {
      deleteChain(spare.exchange(nullptr, std::memory_order_acquire));
      deleteChain(handed.exchange(nullptr, std::memory_order_acquire));
      deleteChain(gathered);
      gathered = gatheredLast = nullptr;
      gatheredCount = 0;
    }

   private:
    static void deleteChain(Node* node) {
      while (node) {
        Node* next = node->next.load(std::memory_order_relaxed);
        delete node;
        node = next;
      }
    }
    // The pushers' line.
    alignas(kCacheLine) std::atomic<bool> taking{false};
    // Read by any pusher, changed only by the one that holds `taking`.
    std::atomic<Node*> spare{nullptr};
    // Written by the pusher that holds `taking`, and by every pusher that allocates.
    std::atomic<long> taken{0};
    std::atomic<long> allocated{0};
    // Written by the remover, emptied by a pusher once per batch.
    alignas(kCacheLine) std::atomic<Node*> handed{nullptr};
    // The remover's line.
    alignas(kCacheLine) Node* gathered = nullptr;
    Node* gatheredLast = nullptr;
    long gatheredCount = 0;
    long kept = 0;
    long takenSeen = 0;
    long allocatedSeen = 0;
  };

  // Pushers write `tail`, the remover writes `head`: each has a cache line of its own, away
  // from the object's header (vtable pointer) that every virtual call reads. The remover's
  // `dummyNode` shares its line with `head`.
  alignas(kCacheLine) std::atomic<Node*> tail;
  alignas(kCacheLine) std::atomic<Node*> head;
  Node* dummyNode;
  FreeNodes freeNodes;
};

// Head and tail never share a cache line with each other or with the object's header.
static_assert(alignof(LockFreeQueue<void*>) >= 64 && sizeof(LockFreeQueue<void*>) >= 3 * 64,
              "tail and head of a queue each take their own cache line");
