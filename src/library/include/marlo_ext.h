/* The interface of the marlo_ext module for host applications. The host loads
 * libmarlo_ext.so and calls these eight functions, exported under their plain names with C
 * linkage. Init and UnInit are called on the one host thread that is to carry the main
 * looper, and that thread dispatches its window messages for the main looper's work to run;
 * the other exports may be called on any thread. Texts are NUL-terminated UTF-8. */
#ifndef SRC_LIBRARY_INCLUDE_MARLO_EXT_H_
#define SRC_LIBRARY_INCLUDE_MARLO_EXT_H_

#include <stdint.h>

#ifndef __cplusplus
#include <stdbool.h>
#endif

#define MARLO_EXT_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* The request handed to the handler of RegisterHttpHandler: 133 bytes without gaps, valid only
 * during the handler's call. */
struct HttpRequest {
  char method[5];
  char body[128];
};

/* The host's request handler; its result is what RegisterHttpHandler returns. */
typedef int32_t (*HttpHandler)(struct HttpRequest* request);

/* The host's crash callback: an address from the crash agent, the context the module
 * registered, and two further values of the agent, all passed through unchanged. */
typedef void (*CrashCallback)(void* agent_data, void* context, uintptr_t first, uintptr_t second);

/* Starts the threading engine on the first call; writes "Init at " and the time, and posts the
 * main looper a task that writes "MainLooper at " and the time. */
MARLO_EXT_API void Init(void);

/* Stops the engine started on this thread, then writes "UnInit at " and the time. */
MARLO_EXT_API void UnInit(void);

/* Writes "report ", a, " ", b, " ", c as one line. A null text is written as an empty one. */
MARLO_EXT_API void LogEventWithProperty(const char* a, const char* b, const char* c);

/* Calls handler once with a request for "POST" with the body "this is a test" and returns
 * its result. A null handler is not called and gives 0. */
MARLO_EXT_API int32_t RegisterHttpHandler(HttpHandler handler);

/* Loads and configures the crash agent; registers callback for crashes. True only when the
 * agent was configured, took the process-name value and a callback was given. */
MARLO_EXT_API bool InitVorda(const char* text, CrashCallback callback);

/* Reports the calling thread's state to the crash agent as a non-continuable exception with
 * code 0xFFF00FFF; the process goes on. False without an agent or its capture function. */
MARLO_EXT_API bool ReportPanic(void);

/* Attaches the file at path under name to crash reports. False without an agent, with a null
 * argument, or when the agent refuses. */
MARLO_EXT_API bool SetReportFile(const char* name, const char* file);

/* Sets the user id of crash reports. False without an agent, with a null id, while the agent
 * has no id of its own, or when the agent refuses. */
MARLO_EXT_API bool SetUserId(const char* id);

/* The exports' types, for hosts that look them up by name. */
typedef void (*InitFunction)(void);
typedef void (*UnInitFunction)(void);
typedef void (*LogEventWithPropertyFunction)(const char*, const char*, const char*);
typedef int32_t (*RegisterHttpHandlerFunction)(HttpHandler);
typedef bool (*InitVordaFunction)(const char*, CrashCallback);
typedef bool (*ReportPanicFunction)(void);
typedef bool (*SetReportFileFunction)(const char*, const char*);
typedef bool (*SetUserIdFunction)(const char*);

#ifdef __cplusplus
}
#endif

#endif /* SRC_LIBRARY_INCLUDE_MARLO_EXT_H_ */
