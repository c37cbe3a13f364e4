#include "base/core/threading/queued_message.h"

#include "base/core/threading/location.h"

namespace base::threading {

const char* QueuedMessage::Name() {
  if (message != nullptr) return message->GetName();
  name.clear();
  AppendLocationText(file, line, extra, name);
  return name.c_str();
}

void QueuedMessage::Run() {
  if (message != nullptr) {
    message->Run();
  } else {
    task();
  }
}

void QueuedMessage::ClearWork() {
  task = nullptr;
  message.reset();
}

}  // namespace base::threading
