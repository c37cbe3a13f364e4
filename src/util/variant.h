// Variant: a tagged value holding one of eleven kinds (null, boolean, text, integer, double,
// pointer, array, map, shared and weak handles to an object of any type, and number, a double
// that the integer accessors also accept). The kind is the low 4 bits of a header word whose
// other bits are a fixed marker. Typed accessors verify the kind: on a mismatch they report a
// fault at level 1, with the Variant's description, and return a neutral value.
//
// A Variant has no lock: one thread at a time uses it. The reference counts of the shared and
// weak handles are atomic, so handles copied out may be released on any thread. The neutral
// objects that the reference accessors hand out are process-wide and made once, safely from
// any thread.
#ifndef SRC_UTIL_VARIANT_H_
#define SRC_UTIL_VARIANT_H_

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <ostream>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace util {

class Variant {
 public:
  // Type codes, the low 4 bits of the header word; 11 to 15 name no kind.
  enum Type : uint32_t {
    kNull = 0,
    kBoolean = 1,
    kString = 2,
    kInteger = 3,
    kDouble = 4,
    kPtr = 5,
    kArray = 6,
    kMap = 7,
    kAnyShared = 8,
    kAnyWeak = 9,
    kNumber = 10,
  };
  static constexpr uint32_t kTypeMask = 0xF;
  // Bits 4-31 of every header word.
  static constexpr uint32_t kMarker = 0x4995FB70;

  // Containers allocate from the memory resource chosen when they are made; map keys are
  // ordinary heap strings.
  using Array = std::pmr::vector<Variant>;
  using Map = std::pmr::unordered_map<std::string, Variant>;
  // Keys whose entries a dump masks fully (and may leave out); see ToString.
  using KeySet = std::set<std::string>;

  // A null Variant. Constant-initialised, so a static one is valid before any code runs (a
  // constant initialiser must give the payload a value too).
  constexpr Variant() : header(kMarker | kNull), integer(0) {}
  // An integer Variant.
  explicit Variant(int64_t value) : header(kMarker | kInteger), integer(value) {}

  static Variant Boolean(bool value);
  static Variant String(std::string text);
  static Variant Double(double value);
  // A double that the integer accessors also accept.
  static Variant Number(double value);
  // The address is not owned.
  static Variant Pointer(void* address);
  static Variant MakeArray(Array elements);
  static Variant MakeMap(Map entries);
  static Variant AnyShared(std::shared_ptr<void> object);
  static Variant AnyWeak(std::weak_ptr<void> object);

  // Moving takes the payload and leaves the source null; a Variant is not copied.
  Variant(Variant&& other) noexcept;
  Variant& operator=(Variant&& other) noexcept;
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;

  ~Variant() { Reset(); }

  // The type code: the header word masked with kTypeMask.
  uint32_t type() const { return header & kTypeMask; }
  // The whole header word, marker included.
  uint32_t header_word() const { return header; }

  // Releases what the Variant holds (text storage, every element or entry, one strong or
  // weak reference) and makes it null.
  void Reset();

  // Typed accessors. Each returns the value when the type code is one it accepts; otherwise
  // it reports the fault at level 1 and returns its neutral value. References are for
  // reading; their neutral objects are shared by every caller in the process.
  const std::shared_ptr<void>& AsAnyShared() const;
  const std::weak_ptr<void>& AsAnyWeak() const;
  const Array& AsArray() const;
  bool AsBoolean() const;
  // The text's NUL-terminated characters; "" on a mismatch.
  const char* AsCStr() const;
  // Accepts double and number.
  double AsDouble() const;
  // Accepts integer and number; a number is truncated toward zero, NaN gives 0 and values
  // beyond the range give its nearest end.
  int64_t AsInteger() const;
  const Map& AsMap() const;
  void* AsPtr() const;
  // Accepts integer (its bits read as unsigned) and number, truncated toward zero; NaN and
  // negative numbers give 0, numbers of 2^64 and above give the largest value.
  uint64_t AsUint64() const;

  // The description used in fault reports: "Variant[", this object's address in lowercase
  // hexadecimal, ", ", the type code in hexadecimal, "]:", then the dump of the value.
  std::string Describe() const;

  // Writes the dump of one value at the given depth (see "util/variant_dump.h"). Keys in
  // hidden are written fully masked, and left out when skip is on; partial_mask and
  // full_mask mask the texts of this value.
  static void ToString(uint32_t depth, std::ostream& out, const Variant& value,
                       const KeySet& hidden, bool partial_mask, bool full_mask, bool skip);

 private:
  void MoveFrom(Variant& other) noexcept;

  uint32_t header;
  union {
    bool boolean;
    std::string text;
    int64_t integer;
    double real;
    void* pointer;
    Array array;
    Map map;
    std::shared_ptr<void> shared;
    std::weak_ptr<void> weak;
  };
};

// The process-wide null Variant, valid from load to unload.
extern const Variant kNullVariant;

}  // namespace util

#endif  // SRC_UTIL_VARIANT_H_
