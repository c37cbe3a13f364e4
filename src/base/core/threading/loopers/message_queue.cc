#include "base/core/threading/loopers/message_queue.h"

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
// Places a take's messages may move on average as they are sorted by id one by one.
constexpr size_t kMovesPerMessage = 4;
// Children of a node of the heap: half the levels of a binary heap for a sift to pass, and the
// keys of a node's children are read side by side.
constexpr size_t kHeapArity = 4;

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
  if (!RunHasMessages()) return heap.front();
  QueuedMessage* run_first = run[run_front];
  if (heap.empty() || Before(run_first, heap.front())) return run_first;
  return heap.front();
}

void MessageQueue::Insert(QueuedMessage* message) {
  Place(message);
  AddToIndex(&message, 1);
}

int64_t MessageQueue::InsertAll(std::vector<QueuedMessage*>& messages) {
  // Placed in running order, a take joins the run however mixed its delays, and only what
  // comes before the run's end goes to the heap. The intake gives the newest first, so a
  // burst of one delay comes exactly reversed, which a sort would not see.
  const auto earlier = [](const QueuedMessage* a, const QueuedMessage* b) {
    return a->key < b->key;
  };
  if (std::is_sorted(messages.rbegin(), messages.rend(), earlier)) {
    std::reverse(messages.begin(), messages.end());
  } else {
    std::sort(messages.begin(), messages.end(), earlier);
  }
  bool in_id_order = true;
  uint64_t last_id = 0;
  for (QueuedMessage* message : messages) {
    Place(message);
    in_id_order = in_id_order && last_id < message->key.id;
    last_id = message->key.id;
  }
  const int64_t earliest = messages.front()->key.due;
  // The index is filled in id order, each entry once, instead of moving its end for every
  // message that the running order brings out of id order.
  if (!in_id_order) SortById(messages);
  AddToIndex(messages.data(), messages.size());
  return earliest;
}

void MessageQueue::SortById(std::vector<QueuedMessage*>& messages) {
  // Posts from a few threads at once come nearly in id order, each a few places from its own:
  // an insertion sort moves each message those few places. One that has moved more than a few
  // per message gives way to a full sort, so that a mixed take still costs n log n.
  const size_t most_moves = kMovesPerMessage * messages.size();
  size_t moves = 0;
  for (size_t i = 1; i < messages.size(); ++i) {
    QueuedMessage* message = messages[i];
    size_t at = i;
    while (at > 0 && messages[at - 1]->key.id > message->key.id) {
      messages[at] = messages[at - 1];
      --at;
      ++moves;
    }
    messages[at] = message;
    if (moves > most_moves) {
      std::sort(
          messages.begin(), messages.end(),
          [](const QueuedMessage* a, const QueuedMessage* b) { return a->key.id < b->key.id; });
      return;
    }
  }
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
  QueuedMessage* last = heap.back();
  heap.pop_back();
  if (last != message) {
    PutAt(last, position);
    // The message moved into the gap may belong above or below it.
    SiftUp(position);
    SiftDown(last->position);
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
  for (QueuedMessage* message : heap) {
    message->place = Place::kNone;
    Link(list, message);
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
  heap.push_back(message);
  message->position = heap.size() - 1;
  SiftUp(heap.size() - 1);
}

void MessageQueue::SiftUp(size_t position) {
  QueuedMessage* moving = heap[position];
  while (position > 0) {
    const size_t parent = (position - 1) / kHeapArity;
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
    const size_t first_child = kHeapArity * position + 1;
    if (first_child >= size) break;
    const size_t end = std::min(first_child + kHeapArity, size);
    size_t least = first_child;
    for (size_t child = first_child + 1; child < end; ++child) {
      if (Before(heap[child], heap[least])) least = child;
    }
    if (!Before(heap[least], moving)) break;
    PutAt(heap[least], position);
    position = least;
  }
  PutAt(moving, position);
}

void MessageQueue::PutAt(QueuedMessage* message, size_t position) {
  heap[position] = message;
  message->position = position;
}

void MessageQueue::AddToIndex(QueuedMessage* const* messages, size_t count) {
  if (index.empty() || index.back().id < messages[0]->key.id) {
    for (size_t i = 0; i < count; ++i) index.push_back({messages[i]->key.id, messages[i]});
    return;
  }
  // Ids come in ascending order but for what slower posters bring late: only the entries of
  // larger ids already there move, once, as the two sorted runs merge from their ends.
  const size_t larger = static_cast<size_t>(
      std::lower_bound(index.begin(), index.end(), messages[0]->key.id,
                       [](const IndexEntry& entry, uint64_t id) { return entry.id < id; }) -
      index.begin());
  size_t old_end = index.size();
  size_t out = old_end + count;
  index.resize(out);
  size_t from = count;
  while (from > 0) {
    QueuedMessage* message = messages[from - 1];
    if (old_end > larger && index[old_end - 1].id > message->key.id) {
      index[--out] = index[--old_end];
    } else {
      index[--out] = {message->key.id, message};
      --from;
    }
  }
  // The smallest of the messages lands where the larger ones began; all before it are
  // cleared when the first live entry lay beyond.
  if (larger < index_front) index_front = larger;
}

}  // namespace base::threading
