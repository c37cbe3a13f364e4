// An environment variable set or unset for the life of an object, for tests of code that reads
// the environment. Test code only; use it while no other thread reads or changes the
// environment.
#ifndef SRC_PLATFORM_TESTING_SCOPED_ENVIRONMENT_H_
#define SRC_PLATFORM_TESTING_SCOPED_ENVIRONMENT_H_

#include <cstdlib>
#include <optional>
#include <string>

namespace platform {

class ScopedEnvironment {
 public:
  // Sets name to value, or unsets it when value is empty (std::nullopt).
  ScopedEnvironment(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    Apply(value);
  }
  // Gives the variable back the value it had before, or unsets it when it had none.
  ~ScopedEnvironment() { Apply(old_); }

  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  void Apply(const std::optional<std::string>& value) const {
    if (value) {
      setenv(name_, value->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace platform

#endif  // SRC_PLATFORM_TESTING_SCOPED_ENVIRONMENT_H_
