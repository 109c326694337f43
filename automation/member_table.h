// Member tables: each interface's members written once, in slot order, each bound to the C++
// accessor that runs it. The type description (the MemberDescription array a host reads) and
// the dispatch of each member (its invoker) are both derived from the one table, so a member's
// name, DISPID, kind, type, parameters, flags and help string have a single source.
//
//   using M = automation::Members<CtlThing>;
//   constexpr auto kRows = automation::MemberRows(
//       M::Property<VT_BOOL>("Enabled", 0x68030001)
//           .Help("Returns/sets ...")
//           .Get<&CtlThing::GetEnabled>()
//           .Put<&CtlThing::PutEnabled>("New_Enabled"),
//       M::Method<VT_BSTR>("Describe", 0x60030002)
//           .Param({.name = "Detail", .type = VT_I4})
//           .Calls<&CtlThing::Describe>());
//   constexpr auto kMembers = automation::Describe(kRows);  // descriptions and invokers
//
// An accessor is a member function of the class, or a path of data members ending in the field
// or in a member function (`Get<&CtlThing::record_, &Record::lngId>()`). Its C++ types must fit
// the declared Automation types; a mismatch fails to compile. The class `Typed`, when given, is
// the class's typed (dual) interface: accessors that are its slots are called the way such a
// slot is (HRESULT result, out parameter last, EXCEPINFO* for the error), and each row records
// the slot's position in the interface's table of virtual functions so that a test can prove
// the typed interface follows the table's order.
//
// Events are rows without accessors (Members<void>).
#ifndef AUTOMATION_MEMBER_TABLE_H_
#define AUTOMATION_MEMBER_TABLE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "automation/error.h"
#include "automation/type_description.h"
#include "automation/variant.h"

namespace automation {

class AutomationObject;

// Runs one member on `self`, an object of the class the table is for. `args` hold the arguments
// coerced to the declared parameter types, the put's value last; a by-reference parameter's new
// value is written into its slot. Returns the result (Empty when the member has none); throws
// ComError to fail.
using MemberInvoker = Variant (*)(AutomationObject& self, std::span<Variant> args);

// The most parameters a member of a table may have (they are held in place in each row).
inline constexpr uint32_t kMaxMemberParams = 10;

// One slot of an interface as a table holds it: its description with the parameters in place,
// and its accessor.
struct MemberSlot {
  const char* name = nullptr;
  DISPID dispid = 0;
  MemberKind kind = MemberKind::kMethod;
  VARTYPE type = VT_EMPTY;
  const char* type_name = nullptr;
  uint32_t flags = 0;
  const char* help_string = nullptr;
  std::array<ParamDescription, kMaxMemberParams> params{};
  uint32_t param_count = 0;
  MemberInvoker invoke = nullptr;  // null for an event
  // The accessor's position among the typed interface's virtual functions; null unless the
  // accessor is a slot of the typed interface.
  int32_t (*typed_slot)() = nullptr;
};

template <size_t N>
struct MemberSlots {
  std::array<MemberSlot, N> slots{};
};

// What an interface and its objects need: the descriptions in slot order (pointing at the
// parameters held in the rows) and, beside them, the invoker of each slot.
template <size_t N>
struct DescribedMembers {
  std::array<MemberDescription, N> descriptions{};
  std::array<MemberInvoker, N> invokers{};

  constexpr uint32_t size() const { return static_cast<uint32_t>(N); }
  // The interface these members make up: at version 1.0, with no help string of its own.
  constexpr InterfaceDescription Interface(const char* name, const IID& iid, uint32_t flags) const {
    return {name, iid, flags, 1, 0, descriptions.data(), size(), nullptr};
  }
};

// The descriptions and invokers of `rows`, which must have static storage (the descriptions
// point into it).
template <size_t N>
constexpr DescribedMembers<N> Describe(const MemberSlots<N>& rows) {
  DescribedMembers<N> out;
  for (size_t i = 0; i < N; ++i) {
    const MemberSlot& slot = rows.slots[i];
    out.descriptions[i] = {
        slot.name,        slot.dispid,    slot.kind,
        slot.type,        slot.type_name, slot.param_count ? slot.params.data() : nullptr,
        slot.param_count, slot.flags,     slot.help_string};
    out.invokers[i] = slot.invoke;
  }
  return out;
}

// The index among the virtual functions of its class of a pointer to a virtual member function,
// as the Itanium C++ ABI (every compiler on this platform) represents one: the byte offset into
// the table of virtual functions plus one. -1 for a function that is not virtual.
template <class MemberFunction>
int32_t VirtualSlotIndex(MemberFunction function) {
  static_assert(sizeof(MemberFunction) == 2 * sizeof(uintptr_t));
  uintptr_t words[2];
  std::memcpy(words, &function, sizeof words);
  if ((words[0] & 1) == 0) return -1;
  return static_cast<int32_t>((words[0] - 1) / sizeof(void*));
}

namespace member_table_internal {

template <class T>
struct ClassOfMember;
template <class T, class C>
struct ClassOfMember<T C::*> {
  using type = C;
};

// The types an accessor's value may have for a declared Automation type.
template <VARTYPE Type, class T>
constexpr bool Fits() {
  using U = std::remove_cvref_t<T>;
  // A Variant fits any type: the dispatch layer converts a result to the declared type.
  if (std::is_same_v<U, Variant>) return true;
  switch (Type) {
    case VT_BOOL:
      return std::is_same_v<U, bool>;
    case VT_I2:
      return std::is_same_v<U, int16_t>;
    case VT_I4:
      return std::is_same_v<U, int32_t> || std::is_enum_v<U>;
    case VT_R4:
      return std::is_same_v<U, float>;
    case VT_R8:
    case VT_DATE:
      return std::is_same_v<U, double>;
    case VT_CY:
      return std::is_same_v<U, Currency>;
    case VT_BSTR:
      return std::is_convertible_v<const U&, std::u16string_view> || std::is_same_v<U, BSTR>;
    case VT_VARIANT:
      return std::is_same_v<U, Variant>;
    default:
      return false;
  }
}

template <VARTYPE Type, class T>
Variant ToVariant(const T& value) {
  static_assert(Fits<Type, T>(), "the accessor's type does not fit the declared type");
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, Variant>) {
    return value;
  } else if constexpr (Type == VT_BOOL) {
    return Variant::Boolean(value);
  } else if constexpr (Type == VT_I2) {
    return Variant::Integer(value);
  } else if constexpr (Type == VT_I4) {
    return Variant::Long(static_cast<int32_t>(value));
  } else if constexpr (Type == VT_R4) {
    return Variant::Single(value);
  } else if constexpr (Type == VT_R8) {
    return Variant::Double(value);
  } else if constexpr (Type == VT_DATE) {
    return Variant::Date(value);
  } else if constexpr (Type == VT_CY) {
    return Variant::FromCurrency(value);
  } else if constexpr (std::is_same_v<U, BSTR>) {
    // A typed slot's BSTR result: the Variant takes it over.
    VARIANT raw;
    VariantInit(&raw);
    raw.vt = VT_BSTR;
    raw.bstrVal = value;
    return Variant::Take(&raw);
  } else {
    return Variant::String(value);
  }
}

// An argument, already coerced to its declared type, as the accessor's parameter `P` takes it.
// A text becomes a std::u16string that lives until the call returns; `Variant&` is the slot
// itself, so that a by-reference parameter's new value reaches the caller.
template <class P>
decltype(auto) FromVariant(Variant& arg) {
  using U = std::remove_cvref_t<P>;
  if constexpr (std::is_same_v<U, Variant>) {
    return static_cast<Variant&>(arg);
  } else if constexpr (std::is_same_v<U, bool>) {
    return arg.ToBoolean();
  } else if constexpr (std::is_same_v<U, int16_t>) {
    return arg.ToInteger();
  } else if constexpr (std::is_same_v<U, int32_t>) {
    return arg.ToLong();
  } else if constexpr (std::is_enum_v<U>) {
    return static_cast<U>(arg.ToLong());
  } else if constexpr (std::is_same_v<U, float>) {
    return arg.ToSingle();
  } else if constexpr (std::is_same_v<U, double>) {
    return arg.ToDate();  // VT_DATE and VT_R8 are both doubles; the coercion made it the one
  } else if constexpr (std::is_same_v<U, Currency>) {
    return arg.ToCurrency();
  } else if constexpr (std::is_same_v<U, BSTR>) {
    // Borrowed from the argument, which the dispatch layer coerced to a string.
    return static_cast<BSTR>(arg.raw().bstrVal);
  } else {
    static_assert(std::is_convertible_v<std::u16string, U>, "unsupported parameter type");
    return arg.ToString();
  }
}

template <class Function>
struct Signature;
template <class R, class C, class... Params>
struct Signature<R (C::*)(Params...)> {
  using Result = R;
  template <size_t I>
  using Param = std::tuple_element_t<I, std::tuple<Params...>>;
  static constexpr size_t kParams = sizeof...(Params);
};
template <class R, class C, class... Params>
struct Signature<R (C::*)(Params...) const> : Signature<R (C::*)(Params...)> {};
template <class R, class C, class... Params>
struct Signature<R (C::*)(Params...) noexcept> : Signature<R (C::*)(Params...)> {};

// Calls member function `Function` with the arguments converted to its parameter types.
template <auto Function, class T>
decltype(auto) CallWith(T& object, std::span<Variant> args) {
  using S = Signature<decltype(Function)>;
  return [&]<size_t... I>(std::index_sequence<I...>)->decltype(auto) {
    return (object.*Function)(FromVariant<typename S::template Param<I>>(args[I])...);
  }
  (std::make_index_sequence<S::kParams>());
}

// Follows a path of data members from `object`, calling the last step when it is a member
// function (with `value` for a put).
template <auto First, auto... Rest, class T>
decltype(auto) Read(T& object) {
  if constexpr (std::is_member_object_pointer_v<decltype(First)>) {
    if constexpr (sizeof...(Rest) == 0) {
      return (object.*First);
    } else {
      return Read<Rest...>(object.*First);
    }
  } else {
    static_assert(sizeof...(Rest) == 0, "a member function ends the path");
    return (object.*First)();
  }
}

template <auto First, auto... Rest, class T>
void Write(T& object, Variant& value) {
  if constexpr (sizeof...(Rest) > 0) {
    static_assert(std::is_member_object_pointer_v<decltype(First)>);
    Write<Rest...>(object.*First, value);
  } else if constexpr (std::is_member_object_pointer_v<decltype(First)>) {
    using Field = std::remove_cvref_t<decltype(object.*First)>;
    object.*First = FromVariant<Field>(value);
  } else {
    CallWith<First>(object, std::span<Variant>(&value, 1));
  }
}

// A typed slot failed: its error, with the exception information it filled (whose strings the
// caller owns and releases here), goes on as a ComError.
[[noreturn]] inline void ThrowSlotFailure(HRESULT hr, EXCEPINFO* failure) {
  ComError error = ComError::FromHResult(hr, failure);
  if (failure != nullptr) ClearExcepInfo(failure);
  throw error;
}

// Calls a slot of a typed interface: the arguments first, then an out parameter for the result
// when the member has one, and an EXCEPINFO* when the slot reports errors through one.
template <VARTYPE Type, auto Function, bool kHasResult, class T>
Variant CallTypedSlot(T& object, std::span<Variant> args) {
  using S = Signature<decltype(Function)>;
  constexpr size_t kCount = S::kParams;
  constexpr bool kReportsError =
      kCount > 0 && std::is_same_v<typename S::template Param<kCount - 1>, EXCEPINFO*>;
  constexpr size_t kInputs = kCount - (kReportsError ? 1 : 0) - (kHasResult ? 1 : 0);
  EXCEPINFO failure{};
  HRESULT hr;
  if constexpr (kHasResult) {
    using Out = std::remove_pointer_t<typename S::template Param<kInputs>>;
    Out result{};
    hr = [&]<size_t... I>(std::index_sequence<I...>) {
      if constexpr (kReportsError) {
        return (object.*Function)(FromVariant<typename S::template Param<I>>(args[I])..., &result,
                                  &failure);
      } else {
        return (object.*Function)(FromVariant<typename S::template Param<I>>(args[I])..., &result);
      }
    }
    (std::make_index_sequence<kInputs>());
    if (Failed(hr)) ThrowSlotFailure(hr, kReportsError ? &failure : nullptr);
    return ToVariant<Type>(result);
  } else {
    hr = [&]<size_t... I>(std::index_sequence<I...>) {
      if constexpr (kReportsError) {
        return (object.*Function)(FromVariant<typename S::template Param<I>>(args[I])..., &failure);
      } else {
        return (object.*Function)(FromVariant<typename S::template Param<I>>(args[I])...);
      }
    }
    (std::make_index_sequence<kInputs>());
    if (Failed(hr)) ThrowSlotFailure(hr, kReportsError ? &failure : nullptr);
    return Variant();
  }
}

}  // namespace member_table_internal

// The row builders of class `Object`'s tables; `Typed` is its typed interface, if any.
template <class Object, class Typed = void>
struct Members {
  // One row: a property (its get and put slots, in the order added) or a method or event (one
  // slot). The name, DISPID, type, flags and help string are the row's, shared by its slots.
  template <VARTYPE Type, size_t K>
  struct Row {
    static constexpr size_t kSlotCount = K;
    MemberSlot header;
    std::array<MemberSlot, K> slots{};

    constexpr Row Help(const char* text) const {
      Row row = *this;
      row.header.help_string = text;
      return row;
    }
    constexpr Row Flags(uint32_t flags) const {
      Row row = *this;
      row.header.flags = flags;
      return row;
    }
    // The enumeration the type names (its values are Longs).
    constexpr Row TypeName(const char* name) const {
      Row row = *this;
      row.header.type_name = name;
      return row;
    }
    // A parameter of the method (the row's last slot). `in` unless given otherwise.
    constexpr Row Param(ParamDescription param) const {
      static_assert(K > 0);
      Row row = *this;
      MemberSlot& slot = row.slots[K - 1];
      if (param.flags == 0) param.flags = PARAMFLAG_FIN;
      slot.params[slot.param_count++] = param;
      return row;
    }

    // The property get, reading `Path` (a member function, or data members to a field).
    template <auto... Path>
    constexpr Row<Type, K + 1> Get() const {
      return Append(MemberKind::kPropertyGet, &InvokeGet<Type, Path...>, TypedSlotOf<Path...>());
    }
    // The property put, writing the value through `Path`. The value parameter is named
    // `value_name`; its type is the property's unless given.
    template <auto... Path>
    constexpr Row<Type, K + 1> Put(const char* value_name, VARTYPE value_type = Type) const {
      Row<Type, K + 1> row =
          Append(MemberKind::kPropertyPut, &InvokePut<Type, Path...>, TypedSlotOf<Path...>());
      MemberSlot& slot = row.slots[K];
      slot.params[0] = {value_name, value_type, false, PARAMFLAG_FIN, nullptr};
      slot.param_count = 1;
      return row;
    }
    // The method's accessor: a member function taking the parameters in order.
    template <auto Function>
    constexpr Row Calls() const {
      static_assert(K > 0);
      Row row = *this;
      row.slots[K - 1].invoke = &InvokeMethod<Type, Function>;
      row.slots[K - 1].typed_slot = TypedSlotOf<Function>();
      return row;
    }

    constexpr Row<Type, K + 1> Append(MemberKind kind, MemberInvoker invoke,
                                      int32_t (*typed_slot)()) const {
      Row<Type, K + 1> row{header, {}};
      for (size_t i = 0; i < K; ++i) row.slots[i] = slots[i];
      row.slots[K].kind = kind;
      row.slots[K].invoke = invoke;
      row.slots[K].typed_slot = typed_slot;
      return row;
    }
  };

  template <VARTYPE Type>
  static constexpr Row<Type, 0> Property(const char* name, DISPID dispid) {
    Row<Type, 0> row;
    row.header.name = name;
    row.header.dispid = dispid;
    row.header.type = Type;
    return row;
  }
  // A method (VT_EMPTY: no result), or an event when no accessor is bound.
  template <VARTYPE Type = VT_EMPTY>
  static constexpr Row<Type, 1> Method(const char* name, DISPID dispid) {
    return Property<Type>(name, dispid).Append(MemberKind::kMethod, nullptr, nullptr);
  }

 private:
  template <auto First, auto...>
  static constexpr bool IsTypedSlot() {
    if constexpr (std::is_void_v<Typed> || !std::is_member_function_pointer_v<decltype(First)>) {
      return false;
    } else {
      return std::is_same_v<typename member_table_internal::ClassOfMember<decltype(First)>::type,
                            Typed>;
    }
  }

  template <auto... Path>
  static constexpr int32_t (*TypedSlotOf())() {
    if constexpr (IsTypedSlot<Path...>()) {
      return [] { return VirtualSlotIndex(Path...); };
    } else {
      return nullptr;
    }
  }

  using Target = std::conditional_t<std::is_void_v<Object>, AutomationObject, Object>;
  static Target& Self(AutomationObject& self) { return static_cast<Target&>(self); }

  template <VARTYPE Type, auto... Path>
  static Variant InvokeGet(AutomationObject& self, std::span<Variant> args) {
    if constexpr (IsTypedSlot<Path...>()) {
      return member_table_internal::CallTypedSlot<Type, Path..., true>(Self(self), args);
    } else {
      return member_table_internal::ToVariant<Type>(
          member_table_internal::Read<Path...>(Self(self)));
    }
  }
  template <VARTYPE Type, auto... Path>
  static Variant InvokePut(AutomationObject& self, std::span<Variant> args) {
    if constexpr (IsTypedSlot<Path...>()) {
      return member_table_internal::CallTypedSlot<Type, Path..., false>(Self(self), args);
    } else {
      member_table_internal::Write<Path...>(Self(self), args.back());
      return Variant();
    }
  }
  template <VARTYPE Type, auto Function>
  static Variant InvokeMethod(AutomationObject& self, std::span<Variant> args) {
    if constexpr (IsTypedSlot<Function>()) {
      return member_table_internal::CallTypedSlot<Type, Function, Type != VT_EMPTY>(Self(self),
                                                                                    args);
    } else if constexpr (Type == VT_EMPTY) {
      member_table_internal::CallWith<Function>(Self(self), args);
      return Variant();
    } else {
      return member_table_internal::ToVariant<Type>(
          member_table_internal::CallWith<Function>(Self(self), args));
    }
  }
};

// The slots of `rows` in the order written, each with its row's name, DISPID, type, flags and
// help string.
template <class... Rows>
constexpr auto MemberRows(const Rows&... rows) {
  MemberSlots<(Rows::kSlotCount + ... + 0)> table;
  size_t next = 0;
  auto add = [&](const auto& row) {
    for (const MemberSlot& part : row.slots) {
      MemberSlot& slot = table.slots[next++];
      slot = part;
      slot.name = row.header.name;
      slot.dispid = row.header.dispid;
      slot.type = row.header.type;
      slot.type_name = row.header.type_name;
      slot.flags = row.header.flags;
      slot.help_string = row.header.help_string;
    }
  };
  (add(rows), ...);
  return table;
}

}  // namespace automation

#endif  // AUTOMATION_MEMBER_TABLE_H_
