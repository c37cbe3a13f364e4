// Window messages: message-only windows, per-thread message queues and window timers, for the
// module's main looper and for the host that dispatches that looper's thread.
//
// A window belongs to the thread that created it. Each thread has one message queue, made on
// its first use of this layer. Messages posted to a window go to its thread's queue in posting
// order; a thread retrieves them with GetMessage or PeekMessage and hands each to
// DispatchMessage, which calls the window's procedure on that thread. A thread's queue yields,
// in this order: posted messages, then the quit message once PostQuitMessage was called, then
// timer messages of due timers. A timer message of a timer set with a procedure calls that
// procedure when dispatched. A thread waiting in GetMessage sleeps until a message is posted,
// the quit message is set or a timer is due; it never spins.
//
// Windows are message-only: no display, no input, no creation or destruction messages. When a
// thread ends, its windows and their timers are destroyed with its queue.
//
// Threads: PostMessage, SetTimer, KillTimer and DestroyWindow may be called on any thread;
// GetMessage, PeekMessage, PostQuitMessage and DispatchMessage work on the calling thread's
// queue and windows. No lock of this layer is held while a procedure runs, so a procedure may
// call every operation here. Every failing call records an error code (an errno value) for the
// calling thread, which LastWindowError returns until the thread's next failing call.
#ifndef SRC_PLATFORM_WINDOW_MESSAGES_H_
#define SRC_PLATFORM_WINDOW_MESSAGES_H_

#include <cstdint>

#include "platform/platform_export.h"

namespace platform {

// A window, named by a number that is never handed out twice in a process, so a handle of a
// destroyed window stays invalid instead of naming a newer one.
enum class WindowHandle : uintptr_t {};
inline constexpr WindowHandle kNullWindow{0};
// The parent that makes a window message-only.
inline constexpr WindowHandle kMessageParent{~uintptr_t{0} - 2};

// The module (executable or shared library) under which window classes are registered.
using InstanceHandle = const void*;

// Message numbers.
inline constexpr uint32_t kQuitMessage = 0x0012;
inline constexpr uint32_t kTimerMessage = 0x0113;
// The first number free for the application's own messages.
inline constexpr uint32_t kUserMessage = 0x0400;

// Timeouts of SetTimer are kept within these bounds, in milliseconds.
inline constexpr uint32_t kMinimumTimerInterval = 10;
inline constexpr uint32_t kMaximumTimerInterval = 0x7FFFFFFF;

using WindowProcedure = intptr_t (*)(WindowHandle window, uint32_t message, uintptr_t wparam,
                                     intptr_t lparam);
// Called for a due timer: message is kTimerMessage, time the tick count of its generation.
using TimerProcedure = void (*)(WindowHandle window, uint32_t message, uintptr_t timer_id,
                                uint32_t time);

// The record of a window class. size must be sizeof(WindowClass); procedure and a non-empty
// class_name are required. Style, extra byte counts, icons, cursor, background and menu are
// there for the record's layout only: a message-only window has none of them, so they are
// ignored.
struct WindowClass {
  uint32_t size;
  uint32_t style;
  WindowProcedure procedure;
  int32_t class_extra;
  int32_t window_extra;
  InstanceHandle instance;
  void* icon;
  void* cursor;
  void* background;
  const char* menu_name;
  const char* class_name;
  void* small_icon;
};

// A retrieved message. For the quit message window is kNullWindow and wparam the exit code;
// for a timer message wparam is the timer id. time is the tick count at which the message was
// posted or generated.
struct WindowMessage {
  WindowHandle window;
  uint32_t message;
  uintptr_t wparam;
  intptr_t lparam;
  uint32_t time;
};

// The error code of the calling thread's latest failing call of this layer; 0 before any.
PLATFORM_API uint32_t LastWindowError();

// Milliseconds of the steady clock, wrapping at 2^32: the time of messages and timer calls.
PLATFORM_API uint32_t TickCount();

// The instance of the process's executable.
PLATFORM_API InstanceHandle ProcessInstance();

// The instance of the module, the executable or a loaded library, whose image holds address:
// ProcessInstance() for the executable's own code. Null for an address in no loaded module.
PLATFORM_API InstanceHandle ModuleInstance(const void* address);

// Registers a class by its name and instance; the registration lasts as long as the process,
// so a library that registers a class keeps itself loaded as long (PinModuleContaining).
// Returns false on a malformed record (EINVAL), or when the name is registered for the
// instance already: with the same procedure (EEXIST), or with another one (EBUSY). Either way
// the existing registration is kept, and windows of the name still get its procedure.
PLATFORM_API bool RegisterWindowClass(const WindowClass* window_class);

// Creates a message-only window of a registered class on the calling thread, which owns it.
// parent must be kMessageParent; extended style, style, position, size, menu and creation data
// have no meaning here and are not taken. Returns kNullWindow on failure: no class of that
// name for the instance (ENOENT), another parent (EINVAL), a thread that is ending (ESRCH).
PLATFORM_API WindowHandle CreateWindow(const char* class_name, WindowHandle parent,
                                       InstanceHandle instance);

// Destroys a window with its timers and its messages not yet retrieved. Callable on any
// thread; a procedure of the window already running finishes. Returns false for a handle that
// names no window (EBADF).
PLATFORM_API bool DestroyWindow(WindowHandle window);

// The procedure for messages a window procedure does not handle itself. Returns 0.
PLATFORM_API intptr_t DefaultWindowProcedure(WindowHandle window, uint32_t message,
                                             uintptr_t wparam, intptr_t lparam);

// Sets the window's timer timer_id to come due after timeout milliseconds, kept within
// kMinimumTimerInterval and kMaximumTimerInterval, and again each timeout after it has been
// delivered, until KillTimer. A timer of the same window and id is replaced. procedure may be
// null: the timer message then goes to the window procedure. Callable on any thread; a thread
// waiting for messages wakes for the new due time. Returns false for a window that does not
// exist (EBADF).
PLATFORM_API bool SetTimer(WindowHandle window, uintptr_t timer_id, uint32_t timeout,
                           TimerProcedure procedure);

// Stops the window's timer timer_id. Callable on any thread. Returns false when the window has
// no such timer (EINVAL) or does not exist (EBADF).
PLATFORM_API bool KillTimer(WindowHandle window, uintptr_t timer_id);

// Queues a message to the window's thread and wakes that thread. Callable on any thread.
// Returns false for a window that does not exist (EBADF), or when failure was asked for with
// SetPostMessageFailureForTesting.
PLATFORM_API bool PostMessage(WindowHandle window, uint32_t message, uintptr_t wparam,
                              intptr_t lparam);

// For tests: while error is not 0, every PostMessage fails and records error; 0 ends that.
// Process-wide; callable on any thread.
PLATFORM_API void SetPostMessageFailureForTesting(uint32_t error);

// Sets the quit message on the calling thread's queue, with exit_code; it is retrieved once
// the messages posted before are.
PLATFORM_API void PostQuitMessage(int32_t exit_code);

// Retrieves and removes the next message of the calling thread's queue, waiting until there is
// one. Returns false when it is the quit message (also stored in *message) or on failure (a
// null message, EINVAL; a thread that is ending, ESRCH).
PLATFORM_API bool GetMessage(WindowMessage* message);

// Retrieves the next message of the calling thread's queue without waiting; with remove false
// the message stays queued (a timer stays due). Returns false when there is none or on
// failure (as GetMessage).
PLATFORM_API bool PeekMessage(WindowMessage* message, bool remove);

// Hands a retrieved message to its window's procedure, or for a timer message with a timer
// procedure to that procedure, on the calling thread, and returns the procedure's result (0
// for a timer procedure). A timer message whose timer was killed since is dropped: no call,
// result 0. Returns 0 without a call also for a null message or one without a window (EINVAL), a
// window that no longer exists (EBADF) or one that another thread owns (EPERM).
PLATFORM_API intptr_t DispatchMessage(const WindowMessage* message);

}  // namespace platform

#endif  // SRC_PLATFORM_WINDOW_MESSAGES_H_
