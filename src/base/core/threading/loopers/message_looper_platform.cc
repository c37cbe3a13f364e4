/*
 * Wraps a host's strategy in a looper and passes the loop operations through to it.
 * MakeStrategyLooper asks the factory hook for a strategy and gives it to a new looper together
 * with a releaser, which SetStrategy or the destructor later calls. A null result tells the caller
 * that there is no platform looper to use.
 */
#include "base/core/threading/loopers/message_looper_platform.h"

#include <utility>

#include "base/core/threading/loopers/looper.h"
#include "base/log/statement/log_statement.h"

namespace base::threading {

std::atomic<PlatformLooperStrategyFactoryFunction> PlatformLooperStrategyFactory = nullptr;
std::atomic<PlatformLooperStrategyReleaserFunction> PlatformLooperStrategyReleaser = nullptr;

MessageLooperPlatform::MessageLooperPlatform(const char* name) : MessageLooperImpl(name, false) {}

MessageLooperPlatform::~MessageLooperPlatform() {
  // The strategy was made for this looper alone; nobody else would release it.
  if (strategy != nullptr && releaser) releaser(strategy);
}

void MessageLooperPlatform::SetStrategy(PlatformLooperStrategy* new_strategy,
                                        Releaser new_releaser) {
  // Release comes before the assignments: once both members are overwritten, the old strategy and
  // the releaser that belongs to it could no longer be reached.
  if (strategy != nullptr && releaser) releaser(strategy);
  strategy = new_strategy;
  releaser = std::move(new_releaser);
}

void* MessageLooperPlatform::GetPlatformHandle() {
  return strategy != nullptr ? strategy->GetPlatformHandle() : nullptr;
}

void MessageLooperPlatform::RunPlatformLoop() {
  if (strategy != nullptr) strategy->RunPlatformLoop();
}

void MessageLooperPlatform::StopPlatformLoop() {
  if (strategy != nullptr) strategy->StopPlatformLoop();
}

int32_t MessageLooperPlatform::ClosePlatformLoop() {
  return strategy != nullptr ? strategy->ClosePlatformLoop() : 0;
}

void MessageLooperPlatform::WakeUp(int64_t due) {
  if (strategy != nullptr) strategy->WakeUp(due);
}

std::shared_ptr<Looper> MakeStrategyLooper(const char* name) {
  const PlatformLooperStrategyFactoryFunction factory = PlatformLooperStrategyFactory.load();
  const PlatformLooperStrategyReleaserFunction release = PlatformLooperStrategyReleaser.load();
  if (factory == nullptr || release == nullptr) return nullptr;
  PlatformLooperStrategy* made = factory();
  if (made == nullptr) {
    BASE_LOG(log::kFault) << "platform looper strategy factory gave no strategy";
    return nullptr;
  }
  auto looper = std::make_shared<MessageLooperPlatform>(name);
  // The hook is captured by value, so the strategy goes to the releaser read above even if the
  // host changes the hooks while the looper lives.
  looper->SetStrategy(made, [release](PlatformLooperStrategy* given) { release(given); });
  return looper;
}

}  // namespace base::threading
