// Caller-side helpers for late binding: invoke a member by name or DISPID with Variants, and
// turn a failed HRESULT with its exception information back into the ComError the callee raised.
#ifndef AUTOMATION_HOST_CLIENT_H_
#define AUTOMATION_HOST_CLIENT_H_

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "automation/com.h"
#include "automation/variant.h"

namespace automation {

// What Invoke throws when the dispatch code refused one argument (13 type mismatch, 6 overflow,
// 448 a named argument that matches no parameter): that standard error, and the position of the
// argument in `args` (0 is the first; a put's value is the last).
class ArgumentError : public ComError {
 public:
  ArgumentError(ComError error, uint32_t position)
      : ComError(std::move(error)), position_(position) {}
  uint32_t position() const { return position_; }

 private:
  uint32_t position_;
};

// Resolves a name (without regard to case); throws ComError 438 when the object has no such
// member.
DISPID DispidOfName(IDispatch* object, std::u16string_view name);

// Invokes and returns the result. `args` in natural order; a by-reference parameter is passed
// by giving a Variant::ByRef(...) argument. Throws the callee's ComError unchanged, or the
// standard error of a dispatch failure (438 unknown member, 450 wrong argument count,
// 13 type mismatch: an ArgumentError).
Variant Invoke(IDispatch* object, DISPID id, uint16_t flags, std::span<Variant> args = {});
Variant GetProperty(IDispatch* object, std::u16string_view name);
void PutProperty(IDispatch* object, std::u16string_view name, const Variant& value);
Variant CallMethod(IDispatch* object, std::u16string_view name, std::span<Variant> args = {});

}  // namespace automation

#endif  // AUTOMATION_HOST_CLIENT_H_
