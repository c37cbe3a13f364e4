#include "base/core/threading/message_queue.h"

#include <algorithm>
#include <utility>

namespace base::threading {
namespace {

using Place = QueuedMessage::Place;

// Cleared index entries and empty run slots are swept out, and the taken part of the run
// dropped, once they reach this many and make up half of what they stand among, so that any
// of them costs a constant per message.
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
  if (!RunHasMessages()) return heap.front().message;
  QueuedMessage* run_first = run[run_front];
  if (heap.empty() || run_first->key < heap.front().key) return run_first;
  return heap.front().message;
}

void MessageQueue::Insert(QueuedMessage* message) {
  Place(message);
  const IndexEntry entry{message->key.id, message};
  AddToIndex(&entry, 1);
}

void MessageQueue::InsertAll(std::vector<QueuedMessage*>& messages) {
  if (messages.empty()) return;
  // Placed in running order, a take joins the run however mixed its delays, and only what
  // comes before the run's end goes to the heap.
  std::sort(messages.begin(), messages.end(),
            [](const QueuedMessage* a, const QueuedMessage* b) { return a->key < b->key; });
  bool in_id_order = true;
  for (size_t i = 0; i < messages.size(); ++i) {
    Place(messages[i]);
    if (i > 0 && messages[i]->key.id < messages[i - 1]->key.id) in_id_order = false;
  }
  // The index is filled in id order, each entry once, instead of moving its end for every
  // message that the running order brings out of id order.
  if (in_id_order && (index.empty() || index.back().id < messages.front()->key.id)) {
    for (QueuedMessage* message : messages) index.push_back({message->key.id, message});
    return;
  }
  taken_entries.clear();
  for (QueuedMessage* message : messages) taken_entries.push_back({message->key.id, message});
  std::sort(taken_entries.begin(), taken_entries.end(),
            [](const IndexEntry& a, const IndexEntry& b) { return a.id < b.id; });
  AddToIndex(taken_entries.data(), taken_entries.size());
}

void MessageQueue::Place(QueuedMessage* message) {
  // A few later messages at the run's end (one posted with a delay, say) make way into the
  // heap, so that the stream of messages behind them goes on in the run.
  for (int moved = 0; moved < kMaxMovedFromRun && RunHasMessages() && Before(message, run.back());
       ++moved) {
    QueuedMessage* later = run.back();
    PopRunBack();
    PushHeap(later);
  }
  if (!RunHasMessages() || Before(run.back(), message)) {
    AppendToRun(message);
  } else {
    PushHeap(message);
  }
}

QueuedMessage* MessageQueue::TakeFirst() {
  QueuedMessage* first = First();
  if (first->place == Place::kRun) {
    run[run_front++] = nullptr;
    TidyRun();
  } else {
    const HeapEntry last = heap.back();
    heap.pop_back();
    if (last.message != first) {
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
    const size_t slot = RunSlot(message);
    run[slot] = nullptr;
    message->place = Place::kNone;
    if (slot + 1 == run.size()) {
      PopRunBack();
    } else {
      ++run_empty_slots;
      TidyRun();
    }
    return;
  }
  const size_t position = message->position;
  const HeapEntry last = heap.back();
  heap.pop_back();
  if (last.message != message) {
    PutAt(last, position);
    // The entry moved into the gap may belong above or below it.
    SiftUp(position);
    SiftDown(last.message->position);
  }
  message->place = Place::kNone;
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

QueuedMessage* MessageQueue::TakeAll() {
  QueuedMessage* list = nullptr;
  for (const HeapEntry& entry : heap) {
    entry.message->place = Place::kNone;
    Link(list, entry.message);
  }
  for (size_t i = run_front; i < run.size(); ++i) {
    if (run[i] == nullptr) continue;
    run[i]->place = Place::kNone;
    Link(list, run[i]);
  }
  heap.clear();
  run.clear();
  run_front = 0;
  run_base = 0;
  run_empty_slots = 0;
  index.clear();
  cleared_entries = 0;
  index_front = 0;
  return list;
}

void MessageQueue::AppendToRun(QueuedMessage* message) {
  message->place = Place::kRun;
  message->position = run_base + run.size();
  run.push_back(message);
}

void MessageQueue::PopRunBack() {
  run.pop_back();
  while (run.size() > run_front && run.back() == nullptr) {
    run.pop_back();
    --run_empty_slots;
  }
  TidyRun();
}

void MessageQueue::TidyRun() {
  while (run_front < run.size() && run[run_front] == nullptr) {
    ++run_front;
    --run_empty_slots;
  }
  if (run_front == run.size()) {
    run.clear();
    run_front = 0;
    run_base = 0;
    run_empty_slots = 0;
    return;
  }
  if (run_front >= kSweepFloor && run_front * 2 >= run.size()) {
    run.erase(run.begin(), run.begin() + static_cast<std::ptrdiff_t>(run_front));
    run_base += run_front;
    run_front = 0;
  }
  const size_t messages = run.size() - run_front - run_empty_slots;
  if (run_empty_slots >= kSweepFloor && run_empty_slots >= messages) {
    size_t kept = 0;
    for (size_t i = run_front; i < run.size(); ++i) {
      if (run[i] == nullptr) continue;
      run[kept] = run[i];
      run[kept]->position = kept;
      ++kept;
    }
    run.resize(kept);
    run_front = 0;
    run_base = 0;
    run_empty_slots = 0;
  }
}

void MessageQueue::PushHeap(QueuedMessage* message) {
  message->place = Place::kHeap;
  heap.push_back({message->key, message});
  message->position = heap.size() - 1;
  SiftUp(heap.size() - 1);
}

void MessageQueue::SiftUp(size_t position) {
  const HeapEntry moving = heap[position];
  while (position > 0) {
    const size_t parent = (position - 1) / 2;
    if (!(moving.key < heap[parent].key)) break;
    PutAt(heap[parent], position);
    position = parent;
  }
  PutAt(moving, position);
}

void MessageQueue::SiftDown(size_t position) {
  const HeapEntry moving = heap[position];
  const size_t size = heap.size();
  for (;;) {
    size_t child = 2 * position + 1;
    if (child >= size) break;
    if (child + 1 < size && heap[child + 1].key < heap[child].key) ++child;
    if (!(heap[child].key < moving.key)) break;
    PutAt(heap[child], position);
    position = child;
  }
  PutAt(moving, position);
}

void MessageQueue::PutAt(const HeapEntry& entry, size_t position) {
  heap[position] = entry;
  entry.message->position = position;
}

void MessageQueue::AddToIndex(const IndexEntry* entries, size_t count) {
  if (index.empty() || index.back().id < entries[0].id) {
    index.insert(index.end(), entries, entries + count);
    return;
  }
  // Ids come in ascending order but for what slower posters bring late: only the entries of
  // larger ids already there move, once, as the two sorted runs merge from their ends.
  const size_t larger = static_cast<size_t>(
      std::lower_bound(index.begin(), index.end(), entries[0].id,
                       [](const IndexEntry& entry, uint64_t id) { return entry.id < id; }) -
      index.begin());
  size_t old_end = index.size();
  size_t out = old_end + count;
  index.resize(out);
  size_t from = count;
  while (from > 0) {
    if (old_end > larger && index[old_end - 1].id > entries[from - 1].id) {
      index[--out] = index[--old_end];
    } else {
      index[--out] = entries[--from];
    }
  }
  // The smallest of the entries lands where the larger ones began; all before it are cleared
  // when the first live entry lay beyond.
  if (larger < index_front) index_front = larger;
}

}  // namespace base::threading
