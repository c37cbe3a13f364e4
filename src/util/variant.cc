/*
 * Builds, moves, clears and reads a Variant, a tagged union whose header holds a marker and the
 * kind of the payload. The factories start from a null Variant, put the payload in the union and
 * set the header last; moving and Reset switch on the kind to handle the right member. The
 * accessors return a payload of a fitting kind, and otherwise log a fault and return a neutral
 * value.
 */
#include "util/variant.h"

#include <cmath>
#include <limits>
#include <new>
#include <utility>

#include "base/log/statement/log_statement.h"
#include "util/init_order.h"

namespace util {

// constinit rejects a build in which this value is not formed at compile time, so initializers of
// other statics cannot find it unformed.
constinit const Variant kNullVariant __attribute__((init_priority(kNullVariantInitPriority)));

namespace {

// The neutral results of the reference accessors; each is made on first need and destroyed
// at unload in the reverse order of making.
const std::shared_ptr<void>& EmptyShared() {
  // A static rather than a temporary, since callers receive a reference that must outlast the
  // call.
  static const std::shared_ptr<void> empty;
  return empty;
}

const std::weak_ptr<void>& EmptyWeak() {
  static const std::weak_ptr<void> empty;
  return empty;
}

const Variant::Array& EmptyArray() {
  static const Variant::Array empty;
  return empty;
}

const Variant::Map& EmptyMap() {
  static const Variant::Map empty;
  return empty;
}

}  // namespace

Variant Variant::Boolean(bool value) {
  Variant v;
  v.boolean = value;
  v.header = kMarker | kBoolean;
  return v;
}

Variant Variant::String(std::string text) {
  Variant v;
  // The union storage holds no string yet, so one is constructed in place; assigning to text would
  // use an object that does not exist. Until the header is set, Reset leaves the storage alone.
  new (&v.text) std::string(std::move(text));
  v.header = kMarker | kString;
  return v;
}

Variant Variant::Double(double value) {
  Variant v;
  v.real = value;
  v.header = kMarker | kDouble;
  return v;
}

// The payload is stored as in Double, but AsInteger and AsUint64 convert a kNumber while they
// refuse a kDouble.
Variant Variant::Number(double value) {
  Variant v;
  v.real = value;
  v.header = kMarker | kNumber;
  return v;
}

// The address alone is stored: Reset does not free what it points to.
Variant Variant::Pointer(void* address) {
  Variant v;
  v.pointer = address;
  v.header = kMarker | kPtr;
  return v;
}

Variant Variant::MakeArray(Array elements) {
  Variant v;
  new (&v.array) Array(std::move(elements));
  v.header = kMarker | kArray;
  return v;
}

Variant Variant::MakeMap(Map entries) {
  Variant v;
  new (&v.map) Map(std::move(entries));
  v.header = kMarker | kMap;
  return v;
}

Variant Variant::AnyShared(std::shared_ptr<void> object) {
  Variant v;
  new (&v.shared) std::shared_ptr<void>(std::move(object));
  v.header = kMarker | kAnyShared;
  return v;
}

Variant Variant::AnyWeak(std::weak_ptr<void> object) {
  Variant v;
  new (&v.weak) std::weak_ptr<void>(std::move(object));
  v.header = kMarker | kAnyWeak;
  return v;
}

Variant::Variant(Variant&& other) noexcept : header(kMarker | kNull) { MoveFrom(other); }

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this != &other) {
    // MoveFrom constructs over the union without destroying anything, so the old payload must go
    // first. The self test above keeps this from destroying the very value to be moved.
    Reset();
    MoveFrom(other);
  }
  return *this;
}

// Expects this Variant to be null; leaves other null.
void Variant::MoveFrom(Variant& other) noexcept {
  switch (other.type()) {
    case kBoolean:
      boolean = other.boolean;
      break;
    case kString:
      new (&text) std::string(std::move(other.text));
      break;
    case kInteger:
      integer = other.integer;
      break;
    case kDouble:
    case kNumber:
      real = other.real;
      break;
    case kPtr:
      pointer = other.pointer;
      break;
    case kArray:
      // Keeps the source's memory resource, so no element is copied.
      new (&array) Array(std::move(other.array));
      break;
    case kMap:
      new (&map) Map(std::move(other.map));
      break;
    case kAnyShared:
      new (&shared) std::shared_ptr<void>(std::move(other.shared));
      break;
    case kAnyWeak:
      new (&weak) std::weak_ptr<void>(std::move(other.weak));
      break;
    default:
      break;
  }
  header = other.header;
  // A moved-from string or container is still an object that needs its destructor; Reset runs it
  // and makes other null.
  other.Reset();
}

void Variant::Reset() {
  switch (type()) {
    case kString:
      text.~basic_string();
      break;
    case kArray:
      for (Variant& element : array) element.Reset();
      array.~Array();
      break;
    case kMap:
      map.~Map();
      break;
    case kAnyShared:
      shared.~shared_ptr();
      break;
    case kAnyWeak:
      weak.~weak_ptr();
      break;
    default:
      break;
  }
  // Without this a second Reset would destroy the payload again.
  header = kMarker | kNull;
}

const std::shared_ptr<void>& Variant::AsAnyShared() const {
  if (type() == kAnyShared) return shared;
  BASE_LOG(base::log::kFault) << "This not any shared! content = " << Describe();
  return EmptyShared();
}

const std::weak_ptr<void>& Variant::AsAnyWeak() const {
  if (type() == kAnyWeak) return weak;
  BASE_LOG(base::log::kFault) << "This not any weak! content = " << Describe();
  return EmptyWeak();
}

const Variant::Array& Variant::AsArray() const {
  if (type() == kArray) return array;
  BASE_LOG(base::log::kFault) << "This not array! content = " << Describe();
  return EmptyArray();
}

bool Variant::AsBoolean() const {
  if (type() == kBoolean) return boolean;
  BASE_LOG(base::log::kFault) << "This not a boolean! content = " << Describe();
  return false;
}

// The pointer leads into text and must not be used once this Variant is reset, moved from or
// assigned to.
const char* Variant::AsCStr() const {
  if (type() == kString) return text.c_str();
  BASE_LOG(base::log::kFault) << "This not a string! content = " << Describe();
  return "";
}

double Variant::AsDouble() const {
  if (type() == kDouble || type() == kNumber) return real;
  BASE_LOG(base::log::kFault) << "This not a double! content = " << Describe();
  return 0.0;
}

int64_t Variant::AsInteger() const {
  if (type() == kInteger) return integer;
  if (type() == kNumber) {
    // A plain conversion of NaN or of an out-of-range value is undefined; saturate instead.
    if (std::isnan(real)) return 0;
    // 2^63 is exact as a double while the largest int64_t is not, so the upper test is >=. -2^63
    // itself fits, so the lower test is strict. Within the range the fraction is dropped: -2.7
    // gives -2.
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (real >= kTwoTo63) return std::numeric_limits<int64_t>::max();
    if (real < -kTwoTo63) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(real);
  }
  BASE_LOG(base::log::kFault) << "This not a interger! content = " << Describe();
  return 0;
}

const Variant::Map& Variant::AsMap() const {
  if (type() == kMap) return map;
  BASE_LOG(base::log::kFault) << "This not a map! content = " << Describe();
  return EmptyMap();
}

void* Variant::AsPtr() const {
  if (type() == kPtr) return pointer;
  BASE_LOG(base::log::kFault) << "type_ is nullptr! content = " << Describe();
  return nullptr;
}

uint64_t Variant::AsUint64() const {
  // A negative integer wraps instead of saturating: -1 gives 18446744073709551615, whereas a
  // Number of -1.0 gives 0 below.
  if (type() == kInteger) return static_cast<uint64_t>(integer);
  if (type() == kNumber) {
    // As in AsInteger: saturate where a plain conversion would be undefined.
    if (std::isnan(real) || real <= -1.0) return 0;
    // Fractions between -1 and 0 pass the test above and truncate to 0, as -0.5 does.
    constexpr double kTwoTo64 = 18446744073709551616.0;
    if (real >= kTwoTo64) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(real);
  }
  BASE_LOG(base::log::kFault) << "This not a interger! content = " << Describe();
  return 0;
}

}  // namespace util
