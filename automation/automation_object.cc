#include "automation/automation_object.h"

#include <algorithm>
#include <cassert>
#include <new>
#include <string>
#include <vector>

#include "automation/connection_point.h"
#include "automation/dispatch_index.h"
#include "automation/error.h"

namespace automation {

// ---- Object and lock counts of this library.

namespace module {
namespace {
std::atomic<int64_t> live_objects{0};
std::atomic<int64_t> server_locks{0};
}  // namespace

void ObjectCreated() {
  ++live_objects;
}
void ObjectDestroyed() {
  --live_objects;
}
void Lock() {
  ++server_locks;
}
void Unlock() {
  --server_locks;
}
bool CanUnload() {
  return live_objects.load() <= 0 && server_locks.load() <= 0;
}
}  // namespace module

// ---- Argument coercion.

Variant CoerceArgument(const Variant& value, VARTYPE type) {
  Variant plain = value.IsByRef() ? value.Dereferenced() : value;
  type = static_cast<VARTYPE>(type & ~VT_BYREF);
  if (type == VT_VARIANT || type == VT_EMPTY || plain.type() == type) return plain;
  return plain.ChangeType(type);
}

namespace {

// A Variant view of a caller's VARIANT. A by-reference VARIANT owns nothing, so wrapping a bit
// copy of it is free and leaves the caller's storage alone; any other value is copied.
Variant WrapCallerValue(const VARIANT& raw) {
  if (raw.vt & VT_BYREF) {
    VARIANT reference = raw;
    return Variant::Take(&reference);
  }
  return Variant::Copy(raw);
}

bool IsMissingMarker(const VARIANT& raw) {
  return raw.vt == VT_ERROR && raw.scode == DISP_E_PARAMNOTFOUND;
}

// The declared type of parameter `index`; a put described without its value parameter takes
// the member's type for the value.
VARTYPE DeclaredType(const MemberDescription& member, uint32_t index) {
  if (index < member.param_count) return member.params[index].type;
  return member.type;
}

uint32_t ParameterCount(const MemberDescription& member) {
  if (member.kind == MemberKind::kPropertyPut && member.param_count == 0) return 1;
  return member.param_count;
}

bool IsOptional(const MemberDescription& member, uint32_t index) {
  return index < member.param_count && (member.params[index].flags & PARAMFLAG_FOPT);
}

bool IsByReferenceParam(const MemberDescription& member, uint32_t index) {
  return index < member.param_count && member.params[index].by_reference;
}

// Room for the arguments of a call: a few in place, so that the common call (a property get or
// put, a method of one or two arguments) allocates nothing; more on the heap. Exactly `count`
// elements are made, so a call without arguments makes none.
template <class T>
class ArgumentSlots {
 public:
  explicit ArgumentSlots(uint32_t count) : count_(count) {
    if (count > kInPlace) {
      heap_.resize(count);
      data_ = heap_.data();
    } else {
      data_ = reinterpret_cast<T*>(in_place_);
      for (uint32_t i = 0; i < count; ++i) new (&data_[i]) T();
    }
  }
  ~ArgumentSlots() {
    if (count_ <= kInPlace) {
      for (uint32_t i = 0; i < count_; ++i) data_[i].~T();
    }
  }
  ArgumentSlots(const ArgumentSlots&) = delete;
  ArgumentSlots& operator=(const ArgumentSlots&) = delete;

  T& operator[](uint32_t index) { return data_[index]; }
  std::span<T> span() { return {data_, count_}; }

 private:
  static constexpr uint32_t kInPlace = 4;
  uint32_t count_;
  T* data_;
  alignas(T) unsigned char in_place_[kInPlace * sizeof(T)];
  std::vector<T> heap_;
};

// Gives a member's result to the caller as the member's declared type; a put gives none.
void StoreResult(const MemberDescription& member, Variant& value, VARIANT* result) {
  if (result == nullptr || member.kind == MemberKind::kPropertyPut) return;
  const VARTYPE declared = member.type;
  if (declared != VT_EMPTY && declared != VT_VARIANT && !value.IsEmpty() &&
      value.type() != declared) {
    value = value.ChangeType(declared);
  }
  // Moved out without a call: the caller owns the value, `value` is left Empty.
  *result = value.raw();
  value.raw_mutable()->vt = VT_EMPTY;
}

}  // namespace

// ---- AutomationObject.

AutomationObject::AutomationObject(const ClassDescription& description,
                                   std::span<const MemberInvoker> invokers)
    : description_(description) {
  if (description_.default_interface != nullptr) {
    dispatch_ = &DispatchIndex::Of(*description_.default_interface);
    // The invokers and the description come from one member table; a count that differs is a
    // fault of the class, and its members then answer 438 rather than run the wrong accessor.
    assert(invokers.empty() || invokers.size() == description_.default_interface->member_count);
    if (invokers.size() == description_.default_interface->member_count) {
      invokers_ = invokers.data();
    }
  }
  if (description_.default_source != nullptr) {
    events_index_ = &DispatchIndex::Of(*description_.default_source);
    events_ = std::make_unique<ConnectionPoint>(static_cast<IDispatch*>(this),
                                                description_.default_source->iid);
  }
  module::ObjectCreated();
}

AutomationObject::~AutomationObject() {
  events_.reset();  // releases the sinks while the object is still whole
  module::ObjectDestroyed();
}

HRESULT AutomationObject::QueryInterface(const IID& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  const InterfaceDescription* dispatch = description_.default_interface;
  if (iid == IID_IUnknown || iid == IID_IDispatch || (dispatch && iid == dispatch->iid)) {
    *out = static_cast<IDispatch*>(this);
  } else if (iid == IID_IConnectionPointContainer && events_) {
    *out = static_cast<IConnectionPointContainer*>(this);
  } else {
    *out = QueryExtraInterface(iid);
  }
  if (*out == nullptr) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

uint32_t AutomationObject::AddRef() {
  return ++references_;
}

uint32_t AutomationObject::Release() {
  const uint32_t remaining = --references_;
  if (remaining == 0) delete this;
  return remaining;
}

void* AutomationObject::QueryExtraInterface(const IID&) {
  return nullptr;
}

HRESULT AutomationObject::GetTypeInfoCount(uint32_t* count) {
  if (count == nullptr) return E_POINTER;
  *count = description_.default_interface ? 1 : 0;
  return S_OK;
}

HRESULT AutomationObject::GetTypeInfo(uint32_t index, LCID, const InterfaceDescription** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  if (index != 0 || description_.default_interface == nullptr) return DISP_E_BADINDEX;
  *info = description_.default_interface;
  return S_OK;
}

HRESULT AutomationObject::GetIDsOfNames(const char16_t* const* names, uint32_t count, LCID,
                                        DISPID* ids) {
  if (names == nullptr || ids == nullptr) return E_POINTER;
  if (count == 0) return E_INVALIDARG;
  for (uint32_t i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  if (dispatch_ == nullptr || names[0] == nullptr) return DISP_E_UNKNOWNNAME;
  const int32_t found = dispatch_->FindByName(names[0]);
  if (found < 0) return DISP_E_UNKNOWNNAME;
  const InterfaceDescription& iface = dispatch_->description();
  const DISPID id = iface.members[found].dispid;
  ids[0] = id;
  if (count == 1) return S_OK;

  // Further names are parameter names; their ids are the parameter positions. The get, put and
  // method of one DISPID may name their parameters differently, so each is searched, in slot
  // order.
  int32_t sharing[] = {dispatch_->Find(id, MemberKind::kMethod),
                       dispatch_->Find(id, MemberKind::kPropertyGet),
                       dispatch_->Find(id, MemberKind::kPropertyPut)};
  std::sort(std::begin(sharing), std::end(sharing));
  HRESULT hr = S_OK;
  for (uint32_t n = 1; n < count; ++n) {
    if (names[n] == nullptr) {
      hr = DISP_E_UNKNOWNNAME;
      continue;
    }
    const std::u16string_view wanted(names[n]);
    for (const int32_t slot : sharing) {
      if (slot < 0 || ids[n] != DISPID_UNKNOWN) continue;
      const MemberDescription& candidate = iface.members[slot];
      for (uint32_t p = 0; p < candidate.param_count; ++p) {
        if (NameEquals(wanted, candidate.params[p].name)) {
          ids[n] = static_cast<DISPID>(p);
          break;
        }
      }
    }
    if (ids[n] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

// A property get may also name a method that needs no arguments (a late-binding client cannot
// tell the two apart), and clients that do not know either send DISPATCH_METHOD |
// DISPATCH_PROPERTYGET.
int32_t AutomationObject::ResolveMember(DISPID id, uint16_t flags) const {
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF))
    return dispatch_->Find(id, MemberKind::kPropertyPut);
  if (flags & DISPATCH_PROPERTYGET) {
    const int32_t get = dispatch_->Find(id, MemberKind::kPropertyGet);
    return get >= 0 ? get : dispatch_->Find(id, MemberKind::kMethod);
  }
  if (flags & DISPATCH_METHOD) return dispatch_->Find(id, MemberKind::kMethod);
  return -1;
}

inline Variant AutomationObject::RunMember(int32_t slot, std::span<Variant> args) {
  const MemberInvoker invoke = invokers_ ? invokers_[slot] : nullptr;
  if (invoke == nullptr) throw ComError(error_number::kNoSuchMember);
  return invoke(*this, args);
}

HRESULT AutomationObject::Invoke(DISPID id, LCID, uint16_t flags, DISPPARAMS* params,
                                 VARIANT* result, EXCEPINFO* exception, uint32_t* arg_error) {
  if (dispatch_ == nullptr) return DISP_E_MEMBERNOTFOUND;
  const int32_t slot = ResolveMember(id, flags);
  if (slot < 0) return DISP_E_MEMBERNOTFOUND;
  const MemberDescription* member = &dispatch_->description().members[slot];

  DISPPARAMS no_arguments{nullptr, nullptr, 0, 0};
  if (params == nullptr) params = &no_arguments;
  if (params->cArgs > 0 && params->rgvarg == nullptr) return E_POINTER;
  if (params->cNamedArgs > params->cArgs) return E_INVALIDARG;
  if (params->cNamedArgs > 0 && params->rgdispidNamedArgs == nullptr) return E_POINTER;

  if (params->cArgs == 0 && ParameterCount(*member) == 0) {
    // The common call, a property get or a method without parameters: nothing to bind,
    // coerce or hand back.
    return GuardBoundary(exception, [&] {
      Variant value = RunMember(slot, {});
      StoreResult(*member, value, result);
    });
  }

  // Bind each argument to its parameter position: positional ones first, in order, then the
  // named ones (DISPID_PROPERTYPUT names a put's value, the last parameter).
  const uint32_t param_count = ParameterCount(*member);
  const uint32_t positional = params->cArgs - params->cNamedArgs;
  constexpr uint32_t kUnbound = UINT32_MAX;
  if (positional > param_count) return DISP_E_BADPARAMCOUNT;
  ArgumentSlots<uint32_t> source(param_count);  // index into rgvarg per parameter
  for (uint32_t p = 0; p < param_count; ++p) source[p] = kUnbound;
  for (uint32_t i = 0; i < positional; ++i) source[i] = i;
  bool named_parameters = false;
  for (uint32_t j = 0; j < params->cNamedArgs; ++j) {
    const uint32_t arg = positional + j;
    const DISPID name = params->rgdispidNamedArgs[j];
    uint32_t position;
    if (name == DISPID_PROPERTYPUT) {
      if (member->kind != MemberKind::kPropertyPut) return DISP_E_PARAMNOTFOUND;
      position = param_count - 1;
    } else {
      named_parameters = true;
      if (name < 0 || static_cast<uint32_t>(name) >= param_count) {
        if (arg_error) *arg_error = arg;
        return DISP_E_PARAMNOTFOUND;
      }
      position = static_cast<uint32_t>(name);
    }
    if (source[position] != kUnbound) {
      // A put's value slot already taken by a positional argument means one argument too many
      // ("Value(1) = 2" on a property without an index), not a misnamed one.
      if (name == DISPID_PROPERTYPUT) return DISP_E_BADPARAMCOUNT;
      if (arg_error) *arg_error = arg;
      return DISP_E_PARAMNOTFOUND;
    }
    source[position] = arg;
  }
  for (uint32_t p = 0; p < param_count; ++p) {
    if (source[p] != kUnbound && !IsMissingMarker(params->rgvarg[source[p]])) continue;
    if (IsOptional(*member, p)) continue;
    return named_parameters ? DISP_E_PARAMNOTOPTIONAL : DISP_E_BADPARAMCOUNT;
  }

  // Coerce to the declared types. The conversion errors a caller can fix by passing another
  // value come back as the dispatch codes that name the argument; any other failure (Null where
  // a number is wanted, say) keeps its own number through the exception information.
  HRESULT dispatch_failure = S_OK;
  const HRESULT hr = GuardBoundary(exception, [&] {
    ArgumentSlots<Variant> args(param_count);
    for (uint32_t p = 0; p < param_count; ++p) {
      if (source[p] == kUnbound || IsMissingMarker(params->rgvarg[source[p]])) {
        args[p] = Variant::Error(DISP_E_PARAMNOTFOUND);
        continue;
      }
      try {
        args[p] =
            CoerceArgument(WrapCallerValue(params->rgvarg[source[p]]), DeclaredType(*member, p));
      } catch (const ComError& error) {
        if (error.number() != error_number::kTypeMismatch &&
            error.number() != error_number::kOverflow)
          throw;
        dispatch_failure =
            error.number() == error_number::kOverflow ? DISP_E_OVERFLOW : DISP_E_TYPEMISMATCH;
        if (arg_error) *arg_error = source[p];
        return;
      }
    }

    Variant value = RunMember(slot, args.span());

    // Hand by-reference parameters back through the caller's references.
    for (uint32_t p = 0; p < param_count; ++p) {
      if (source[p] == kUnbound || !IsByReferenceParam(*member, p)) continue;
      const VARIANT& raw = params->rgvarg[source[p]];
      if ((raw.vt & VT_BYREF) == 0) continue;
      WrapCallerValue(raw).AssignThroughReference(args[p]);
    }
    StoreResult(*member, value, result);
  });
  return Failed(dispatch_failure) ? dispatch_failure : hr;
}

HRESULT AutomationObject::FindConnectionPoint(const IID& iid, IConnectionPoint** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (!events_ || !(iid == description_.default_source->iid)) return CONNECT_E_NOCONNECTION;
  *out = events_.get();
  events_->AddRef();
  return S_OK;
}

bool AutomationObject::HasEventSinks() const {
  return events_ && !events_->empty();
}

void AutomationObject::FireEvent(DISPID dispid, std::span<Variant> args) {
  if (!HasEventSinks()) return;
  const InterfaceDescription& source = events_index_->description();
  const int32_t slot = events_index_->Find(dispid, MemberKind::kMethod);
  if (slot < 0) {
    throw ComError(error_number::kInvalidProcedureCall, u"",
                   u"The event interface " + Utf16FromUtf8(source.name ? source.name : "") +
                       u" has no event with DISPID " + Utf16FromUtf8(std::to_string(dispid)));
  }
  const MemberDescription* event = &source.members[slot];
  const uint32_t count = event->param_count;
  if (args.size() > count) throw ComError(error_number::kWrongArgumentCount);

  // The values as the event declares them; by-reference ones are updated after each sink, so
  // that a later sink sees what an earlier one answered.
  std::vector<Variant> current(count);
  for (uint32_t i = 0; i < count; ++i) {
    current[i] = CoerceArgument(i < args.size() ? args[i] : Variant(), event->params[i].type);
  }

  for (const ComPtr<IDispatch>& sink : events_->Sinks()) {
    std::vector<VARIANT> storage(count);  // what by-reference arguments point at
    std::vector<VARIANT> passed(count);
    for (uint32_t i = 0; i < count; ++i) {
      const ParamDescription& param = event->params[i];
      if (param.by_reference) {
        storage[i] = Variant(current[i]).Detach();
        if (param.type == VT_VARIANT) {
          passed[i].vt = VT_BYREF | VT_VARIANT;
          passed[i].pvarVal = &storage[i];
        } else {
          passed[i].vt = static_cast<VARTYPE>(VT_BYREF | storage[i].vt);
          passed[i].byref = &storage[i].lVal;  // the union's address, whatever the member
        }
      } else {
        passed[i] = Variant(current[i]).Detach();
      }
    }
    DISPPARAMS dispparams{passed.data(), nullptr, count, 0};
    VARIANT ignored_result;
    VariantInit(&ignored_result);
    EXCEPINFO failure{};
    uint32_t failed_argument = 0;
    const HRESULT hr = sink->Invoke(dispid, kLocaleEnglishUS, DISPATCH_METHOD, &dispparams,
                                    &ignored_result, &failure, &failed_argument);
    VariantClear(&ignored_result);
    if (Failed(hr)) ClearExcepInfo(&failure);  // a failing sink is passed over
    for (uint32_t i = 0; i < count; ++i) {
      if (event->params[i].by_reference) {
        current[i] = Variant::Take(&storage[i]);
      } else {
        VariantClear(&passed[i]);
      }
    }
  }

  for (uint32_t i = 0; i < args.size(); ++i) {
    if (!event->params[i].by_reference) continue;
    if (args[i].IsByRef()) {
      args[i].AssignThroughReference(current[i]);
    } else {
      args[i] = current[i];
    }
  }
}

}  // namespace automation
