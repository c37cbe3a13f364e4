#include "base/core/threading/message_queue.h"

#include <algorithm>
#include <utility>

namespace base::threading {
namespace {

using Place = QueuedMessage::Place;

// Cleared index entries are swept out, and the taken part of the run dropped, once they reach
// this many and make up half of their vector, so that either costs a constant per message.
constexpr size_t kSweepFloor = 64;
// Messages at most that an insert moves from the run's end into the heap.
constexpr int kMaxMovedFromRun = 4;

bool Before(const QueuedMessage* a, const QueuedMessage* b) { return a->key < b->key; }

// The live entry of id in an index sorted by id, or its end.
template <typename Index>
auto Locate(Index& index, uint64_t id) -> decltype(index.begin()) {
  auto at = std::lower_bound(index.begin(), index.end(), id,
                             [](const auto& entry, uint64_t value) { return entry.id < value; });
  if (at == index.end() || at->id != id || at->message == nullptr) return index.end();
  return at;
}

void Link(QueuedMessage*& list, QueuedMessage* node) {
  node->next = list;
  list = node;
}

}  // namespace

QueuedMessage* MessageQueue::First() const {
  if (run_front == run.size()) return heap.front();
  QueuedMessage* run_first = run[run_front];
  if (heap.empty() || Before(run_first, heap.front())) return run_first;
  return heap.front();
}

void MessageQueue::Insert(QueuedMessage* message) {
  // A few later messages at the run's end (one posted with a delay, say) make way into the
  // heap, so that the stream of messages behind them goes on in the run.
  for (int moved = 0; run_front < run.size() && Before(message, run.back()); ++moved) {
    if (moved == kMaxMovedFromRun) break;
    QueuedMessage* later = run.back();
    run.pop_back();
    if (later->place == Place::kRunGone) {
      later->place = Place::kNone;
      AddGone(later);
    } else {
      PushHeap(later);
    }
  }
  if (run_front == run.size() || Before(run.back(), message)) {
    run.push_back(message);
    message->place = Place::kRun;
  } else {
    PushHeap(message);
  }

  const uint64_t id = message->key.id;
  // Ids are handed out in ascending order and most arrive in it; one that a slower poster
  // brings late goes in behind the few posted meanwhile.
  if (index.empty() || index.back().id < id) {
    index.push_back({id, message});
    return;
  }
  auto at = std::lower_bound(index.begin(), index.end(), id,
                             [](const IndexEntry& entry, uint64_t value) { return entry.id < value; });
  const size_t position = static_cast<size_t>(at - index.begin());
  index.insert(at, {id, message});
  if (position < index_front) index_front = position;
}

QueuedMessage* MessageQueue::TakeFirst() {
  QueuedMessage* first = First();
  if (first->place == Place::kRun) {
    ++run_front;
    TrimRun();
  } else {
    QueuedMessage* last = heap.back();
    heap.pop_back();
    if (last != first) {
      PutAt(last, 0);
      SiftDown(0);
    }
  }
  first->place = Place::kNone;
  return first;
}

QueuedMessage* MessageQueue::Find(uint64_t id) const {
  auto entry = Locate(index, id);
  return entry != index.end() ? entry->message : nullptr;
}

void MessageQueue::Remove(QueuedMessage* message) {
  Unindex(message);
  if (message->place == Place::kRun) {
    message->place = Place::kRunGone;
    TrimRun();
    return;
  }
  const size_t position = message->heap_position;
  QueuedMessage* last = heap.back();
  heap.pop_back();
  if (last != message) {
    PutAt(last, position);
    // The node moved into the gap may belong above or below it.
    SiftUp(position);
    SiftDown(last->heap_position);
  }
  message->place = Place::kNone;
  AddGone(message);
}

void MessageQueue::Unindex(QueuedMessage* message) {
  const uint64_t id = message->key.id;
  // Messages mostly leave in the order of their ids: the first entry is checked first.
  auto entry = index.begin() + static_cast<std::ptrdiff_t>(index_front);
  if (entry == index.end() || entry->id != id) {
    entry = Locate(index, id);
    if (entry == index.end()) return;
  }
  entry->message = nullptr;
  ++cleared_entries;
  while (index_front < index.size() && index[index_front].message == nullptr) ++index_front;
  if (cleared_entries >= kSweepFloor && cleared_entries * 2 >= index.size()) {
    index.erase(std::remove_if(index.begin(), index.end(),
                               [](const IndexEntry& e) { return e.message == nullptr; }),
                index.end());
    cleared_entries = 0;
    index_front = 0;
  }
}

QueuedMessage* MessageQueue::TakeGone() { return std::exchange(gone, nullptr); }

QueuedMessage* MessageQueue::TakeAll() {
  QueuedMessage* list = TakeGone();
  for (QueuedMessage* message : heap) {
    message->place = Place::kNone;
    Link(list, message);
  }
  for (size_t i = run_front; i < run.size(); ++i) {
    run[i]->place = Place::kNone;
    Link(list, run[i]);
  }
  heap.clear();
  run.clear();
  run_front = 0;
  index.clear();
  cleared_entries = 0;
  index_front = 0;
  return list;
}

void MessageQueue::TrimRun() {
  while (run_front < run.size() && run[run_front]->place == Place::kRunGone) {
    QueuedMessage* message = run[run_front++];
    message->place = Place::kNone;
    AddGone(message);
  }
  if (run_front == run.size()) {
    run.clear();
    run_front = 0;
  } else if (run_front >= kSweepFloor && run_front * 2 >= run.size()) {
    run.erase(run.begin(), run.begin() + static_cast<std::ptrdiff_t>(run_front));
    run_front = 0;
  }
}

void MessageQueue::AddGone(QueuedMessage* message) { Link(gone, message); }

void MessageQueue::PushHeap(QueuedMessage* message) {
  heap.push_back(message);
  message->place = Place::kHeap;
  message->heap_position = heap.size() - 1;
  SiftUp(heap.size() - 1);
}

void MessageQueue::SiftUp(size_t position) {
  QueuedMessage* moving = heap[position];
  while (position > 0) {
    const size_t parent = (position - 1) / 2;
    if (!Before(moving, heap[parent])) break;
    PutAt(heap[parent], position);
    position = parent;
  }
  PutAt(moving, position);
}

void MessageQueue::SiftDown(size_t position) {
  QueuedMessage* moving = heap[position];
  const size_t size = heap.size();
  for (;;) {
    size_t child = 2 * position + 1;
    if (child >= size) break;
    if (child + 1 < size && Before(heap[child + 1], heap[child])) ++child;
    if (!Before(heap[child], moving)) break;
    PutAt(heap[child], position);
    position = child;
  }
  PutAt(moving, position);
}

void MessageQueue::PutAt(QueuedMessage* message, size_t position) {
  heap[position] = message;
  message->heap_position = position;
}

}  // namespace base::threading
