/*
 * Fills a node with a task or a Message, names it, runs it and releases it. The work tag says
 * which union member is alive, so SetTask and SetMessage construct that member and TakeWork
 * destroys it. Name builds its text from either the literal address or the copied texts, in a
 * buffer the caller supplies.
 */
#include "base/core/threading/loopers/queued_message.h"

#include <memory>
#include <new>
#include <utility>

#include "base/core/threading/primitives/location.h"

namespace base::threading {

char* MessageNameBuffer::Reserve(size_t size) {
  // The strict comparison leaves a byte for the NUL: 127 characters fit inline, 128 go to the
  // string, which has its own terminator.
  if (size < kInline) return inline_text;
  longer.resize(size);
  return longer.data();
}

// A header and then the texts, file first, in one allocation.
struct CopiedSiteTexts::Block {
  size_t capacity;
  size_t file_size;
  size_t extra_size;

  char* Text() { return reinterpret_cast<char*>(this + 1); }
};

CopiedSiteTexts::~CopiedSiteTexts() { ::operator delete(block); }

void CopiedSiteTexts::Assign(std::string_view file, std::string_view extra) {
  const size_t size = file.size() + extra.size();
  if (block == nullptr || block->capacity < size) {
    ::operator delete(block);
    // Cleared before allocating, so that if the allocation throws, the destructor does not free
    // the old block again.
    block = nullptr;
    block = new (::operator new(sizeof(Block) + size)) Block{size, 0, 0};
  }
  block->file_size = file.copy(block->Text(), file.size());
  // The extra text follows the file with no separator: after a file of 4 characters it starts at
  // offset 4.
  block->extra_size = extra.copy(block->Text() + file.size(), extra.size());
}

std::string_view CopiedSiteTexts::File() const {
  if (block == nullptr) return {};
  return std::string_view(block->Text(), block->file_size);
}

std::string_view CopiedSiteTexts::Extra() const {
  if (block == nullptr) return {};
  return std::string_view(block->Text() + block->file_size, block->extra_size);
}

QueuedMessage::~QueuedMessage() { ClearWork(); }

void QueuedMessage::SetTask(Task&& posted, const Location& location) {
  std::construct_at(&task, std::move(posted));
  work = Work::kTask;
  line = location.line;
  // Any extra text sends the file to the copy too, so a non-null file means there is no extra, and
  // Name ignores what copied still holds.
  file = location.extra.empty() ? location.file.LiteralText() : nullptr;
  if (file == nullptr) copied.Assign(location.file, location.extra);
}

void QueuedMessage::SetMessage(std::shared_ptr<Message>&& posted) {
  std::construct_at(&message, std::move(posted));
  work = Work::kMessage;
}

const char* QueuedMessage::Name(MessageNameBuffer& buffer) const {
  if (work == Work::kMessage) return message->GetName();
  const std::string_view file_text = file != nullptr ? std::string_view(file) : copied.File();
  const std::string_view extra_text = file != nullptr ? std::string_view() : copied.Extra();
  const size_t size = LocationTextSize(file_text, line, extra_text);
  char* text = buffer.Reserve(size);
  WriteLocationText(file_text, line, extra_text, text);
  text[size] = '\0';
  return text;
}

void QueuedMessage::Run() {
  if (work == Work::kMessage) {
    message->Run();
  } else {
    task();
  }
}

void QueuedMessage::TakeWork(Task& task_out, std::shared_ptr<Message>& message_out) {
  if (work == Work::kTask) {
    task_out = std::move(task);
    // A moved-from member is still alive, and the union will not destroy it.
    std::destroy_at(&task);
  } else if (work == Work::kMessage) {
    message_out = std::move(message);
    std::destroy_at(&message);
  }
  work = Work::kNone;
}

void QueuedMessage::ClearWork() {
  // Moved out first: what the work holds may use the looper as it goes, and finds the node
  // without work by then.
  Task released_task;
  std::shared_ptr<Message> released_message;
  TakeWork(released_task, released_message);
}

}  // namespace base::threading
