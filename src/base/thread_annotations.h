// Clang's thread-safety annotations (-Wthread-safety): which mutex guards a field, which
// mutex a function needs held, takes or gives back. On compilers without the analysis (GCC)
// they expand to nothing. The mutex types that carry them are in "base/mutex.h".
//
// The analysis knows mutexes only: a field that only one thread touches ("the worker only",
// "the looper's thread only") has no capability to name, and says so in a comment instead.
#ifndef SRC_BASE_THREAD_ANNOTATIONS_H_
#define SRC_BASE_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define THREAD_ANNOTATION_ATTRIBUTE(x) __attribute__((x))
#else
#define THREAD_ANNOTATION_ATTRIBUTE(x)
#endif

// A class whose objects are capabilities (mutexes); name is what warnings call them.
#define CAPABILITY(name) THREAD_ANNOTATION_ATTRIBUTE(capability(name))
// A class whose objects hold a capability for their lifetime (scoped locks).
#define SCOPED_CAPABILITY THREAD_ANNOTATION_ATTRIBUTE(scoped_lockable)
// The field is read and written only with the given mutex held.
#define GUARDED_BY(x) THREAD_ANNOTATION_ATTRIBUTE(guarded_by(x))
// What the pointer field points to is used only with the given mutex held.
#define PT_GUARDED_BY(x) THREAD_ANNOTATION_ATTRIBUTE(pt_guarded_by(x))
// The function is called with the given mutexes held, and returns with them held.
#define REQUIRES(...) THREAD_ANNOTATION_ATTRIBUTE(requires_capability(__VA_ARGS__))
// The function takes the given mutexes (or, on a scoped lock, the one it holds).
#define ACQUIRE(...) THREAD_ANNOTATION_ATTRIBUTE(acquire_capability(__VA_ARGS__))
// The function gives back the given mutexes (or, on a scoped lock, the one it holds).
#define RELEASE(...) THREAD_ANNOTATION_ATTRIBUTE(release_capability(__VA_ARGS__))
// The function takes the mutex when it returns the given value.
#define TRY_ACQUIRE(...) THREAD_ANNOTATION_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
// The function must be called without the given mutexes held (it takes them itself).
#define EXCLUDES(...) THREAD_ANNOTATION_ATTRIBUTE(locks_excluded(__VA_ARGS__))
// The function checks, or states, that the calling thread holds the given mutex.
#define ASSERT_CAPABILITY(x) THREAD_ANNOTATION_ATTRIBUTE(assert_capability(x))
// The function returns a reference to the given mutex.
#define RETURN_CAPABILITY(x) THREAD_ANNOTATION_ATTRIBUTE(lock_returned(x))
// Turns the analysis off for one function; say why beside it.
#define NO_THREAD_SAFETY_ANALYSIS THREAD_ANNOTATION_ATTRIBUTE(no_thread_safety_analysis)

#endif  // SRC_BASE_THREAD_ANNOTATIONS_H_
