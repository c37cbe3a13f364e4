// The order in which the module makes its static objects when it is loaded, stated here rather
// than left to the order in which their files happen to be linked. Each object named below
// carries its priority in an init_priority attribute: the run-time makes the objects of a
// module by ascending priority, before any object that has none, and destroys them at unload
// in the reverse order of making.
//
// 1. The shared empty looper, base::threading::EmptyLooper.
// 2. The empty holder of the logger singleton. It is constant-initialised and has nothing to
//    destroy, so it is in place from the moment the module is mapped and takes no priority.
//    Right after it, the logger's wiring registers the sink through which log statements
//    reach that holder (base/log/logger/logger_wiring.cc); the sink's own holder is
//    constant-initialised empty, and the wiring has nothing to destroy either.
// 3. The crypto library's processor-capability probe, the set-up of src/library.
// 4. The process-wide null Variant, util::kNullVariant. Constant-initialised as well, so valid
//    from the start; its priority makes its destruction the first of unloading.
#ifndef SRC_UTIL_INIT_ORDER_H_
#define SRC_UTIL_INIT_ORDER_H_

namespace util {

inline constexpr int kEmptyLooperInitPriority = 1001;
inline constexpr int kLoggerWiringInitPriority = 1002;
inline constexpr int kCryptoProbeInitPriority = 1003;
inline constexpr int kNullVariantInitPriority = 1004;

}  // namespace util

#endif  // SRC_UTIL_INIT_ORDER_H_
