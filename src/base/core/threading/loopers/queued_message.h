// QueuedMessage: one message of a looper from its post until it has run or been dropped: its
// key, its work and its links in the looper's structures. A node comes from its looper's
// MessagePool and goes back there, cleared, so that posting and running do not go through the
// general allocator. At any time a node is in one place: the pool's free list, the looper's
// intake, its queue, or a pass that has taken it out to run. A message that a pass has taken out
// (staged) stays findable by id until the pass has run it, so that it can still be removed.
//
// Every queued message costs a node, so a node is kept small: the work is a task or a Message,
// never both; a post site's file name that is a string literal (FROM_HERE, the fixed sites) is
// kept by its address; other texts go to a block the node keeps from message to message; and
// the name the watchdog hears is made, when it listens, in a buffer of whoever runs the message.
#ifndef SRC_BASE_CORE_THREADING_LOOPERS_QUEUED_MESSAGE_H_
#define SRC_BASE_CORE_THREADING_LOOPERS_QUEUED_MESSAGE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/core/threading/loopers/looper.h"

namespace base::threading {

// The queue's key: messages run in ascending due time; at equal due times in ascending id.
struct MessageKey {
  uint64_t id;
  // Steady-clock nanoseconds.
  int64_t due;

  bool operator<(const MessageKey& other) const {
    if (due != other.due) return due < other.due;
    return id < other.id;
  }
};

// Room for a message's name while it runs, on the stack of whoever runs it, so that a message
// that runs others inside it (a nested pass) keeps its own. Names shorter than kInline
// characters need no allocation.
class MessageNameBuffer {
 public:
  MessageNameBuffer() = default;
  MessageNameBuffer(const MessageNameBuffer&) = delete;
  MessageNameBuffer& operator=(const MessageNameBuffer&) = delete;

  // Room for size characters and a NUL, valid until the next call.
  char* Reserve(size_t size);

 private:
  static constexpr size_t kInline = 128;
  char inline_text[kInline];
  std::string longer;
};

// The file name and extra text of a post site that a node cannot keep by address, copied into
// one block that the node keeps from message to message; it grows only for a longer pair.
class CopiedSiteTexts {
 public:
  CopiedSiteTexts() = default;
  ~CopiedSiteTexts();
  CopiedSiteTexts(const CopiedSiteTexts&) = delete;
  CopiedSiteTexts& operator=(const CopiedSiteTexts&) = delete;

  void Assign(std::string_view file, std::string_view extra);
  // The texts of the last Assign; empty before the first.
  std::string_view File() const;
  std::string_view Extra() const;

 private:
  struct Block;
  Block* block = nullptr;
};

struct QueuedMessage {
  // Where the node stands in its queue's running order.
  enum class Place : uint8_t {
    kNone,  // not in running order: in the pool, the intake, or staged by a pass
    kHeap,  // in the queue's heap, at position
    kRun,   // in the queue's run of messages that arrived in running order, at position
  };

  QueuedMessage() {}  // NOLINT(modernize-use-equals-default): the union's member is made later
  // Releases the work, if any, and the copied texts.
  ~QueuedMessage();
  QueuedMessage(const QueuedMessage&) = delete;
  QueuedMessage& operator=(const QueuedMessage&) = delete;

  // Fills a node that holds no work with a posted task and the texts of its post site: a
  // literal file name without extra text is kept by its address, other texts are copied.
  void SetTask(Task&& posted, const Location& location);
  // Fills a node that holds no work with a Message of the interface.
  void SetMessage(std::shared_ptr<Message>&& posted);
  // The message's name: the Message's own, or the post site's text form ("file:line", then
  // "|extra"), made in buffer. Valid while buffer and the node's work last.
  const char* Name(MessageNameBuffer& buffer) const;
  // Does the message's work.
  void Run();
  // Moves the work out into whichever of the two it is, leaving the node without work: for a
  // removal that releases it later, outside the looper's lock.
  void TakeWork(Task& task_out, std::shared_ptr<Message>& message_out);
  // Releases the work and what it holds; the copied texts keep their storage.
  void ClearWork();

  // The intake's and the pool's link.
  QueuedMessage* next = nullptr;
  MessageKey key{0, 0};
  // Its place in the heap, or its place in the run counted from the run's start.
  size_t position = 0;
  Place place = Place::kNone;
  // Set by whichever of a pass and RemoveMessage takes a staged message first.
  std::atomic<bool> claimed = false;

 private:
  enum class Work : uint8_t { kNone, kTask, kMessage };

  Work work = Work::kNone;
  // The post site's line.
  int32_t line = 0;
  // The one of the two that work names.
  union {
    Task task;
    std::shared_ptr<Message> message;
  };
  // The post site's file name when it is kept by its address; null when the texts are in
  // copied.
  const char* file = nullptr;
  CopiedSiteTexts copied;
};

// Within 88 bytes a node, with the allocator's 8-byte header, fills a 96-byte block; every
// queued message costs one.
static_assert(sizeof(QueuedMessage) <= 88, "a queued message's node has outgrown its block");

}  // namespace base::threading

#endif  // SRC_BASE_CORE_THREADING_LOOPERS_QUEUED_MESSAGE_H_
