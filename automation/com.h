// The interfaces of the object model: reference-counted IUnknown, late-bound IDispatch, class
// factories and outgoing-event connection points. They are abstract classes of pure virtual
// functions with C-layout arguments only: no standard-library type and no exception crosses.
#ifndef AUTOMATION_COM_H_
#define AUTOMATION_COM_H_

#include <cstdint>

#include "automation/error.h"
#include "automation/guid.h"
#include "automation/hresult.h"
#include "automation/variant.h"

namespace automation {

struct InterfaceDescription;  // type_description.h

struct IUnknown {
  virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

// Invoke flags.
constexpr uint16_t DISPATCH_METHOD = 0x1;
constexpr uint16_t DISPATCH_PROPERTYGET = 0x2;
constexpr uint16_t DISPATCH_PROPERTYPUT = 0x4;
constexpr uint16_t DISPATCH_PROPERTYPUTREF = 0x8;

constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_VALUE = 0;
constexpr DISPID DISPID_PROPERTYPUT = -3;

constexpr LCID kLocaleEnglishUS = 1033;

// Arguments of Invoke. Unlike the classic convention, rgvarg holds the arguments in their
// natural order: rgvarg[0] is the first parameter. A property put passes the new value as the
// last argument, with the one named argument DISPID_PROPERTYPUT (or none). A by-reference
// argument is a VT_BYREF variant pointing at the caller's storage.
struct DISPPARAMS {
  VARIANT* rgvarg;
  DISPID* rgdispidNamedArgs;
  uint32_t cArgs;
  uint32_t cNamedArgs;
};

struct IDispatch : IUnknown {
  virtual HRESULT GetTypeInfoCount(uint32_t* count) = 0;
  // The description of the interface this object dispatches (type_description.h). It is static
  // data of the object's library and stays valid while the library is loaded.
  virtual HRESULT GetTypeInfo(uint32_t index, LCID lcid, const InterfaceDescription** info) = 0;
  // Names compared without regard to case. Unknown names give DISP_E_UNKNOWNNAME with
  // DISPID_UNKNOWN in their slot.
  virtual HRESULT GetIDsOfNames(const char16_t* const* names, uint32_t count, LCID lcid,
                                DISPID* ids) = 0;
  // Failures: DISP_E_MEMBERNOTFOUND (no such member or kind), DISP_E_BADPARAMCOUNT,
  // DISP_E_TYPEMISMATCH (with *arg_error the index of the argument), DISP_E_EXCEPTION with
  // `exception` filled (an error raised by the member).
  virtual HRESULT Invoke(DISPID id, LCID lcid, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* exception, uint32_t* arg_error) = 0;

 protected:
  ~IDispatch() = default;
};

struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) = 0;
  virtual HRESULT LockServer(int32_t lock) = 0;

 protected:
  ~IClassFactory() = default;
};

// Outgoing events: a host advises a sink (an IDispatch whose Invoke receives the event's DISPID
// as a method call) on the connection point of the object's source interface.
struct IConnectionPoint : IUnknown {
  virtual HRESULT GetConnectionInterface(IID* iid) = 0;
  virtual HRESULT Advise(IUnknown* sink, uint32_t* cookie) = 0;
  virtual HRESULT Unadvise(uint32_t cookie) = 0;

 protected:
  ~IConnectionPoint() = default;
};

struct IConnectionPointContainer : IUnknown {
  virtual HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** out) = 0;

 protected:
  ~IConnectionPointContainer() = default;
};

// clang-format off
constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID IID_IConnectionPoint = {0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
constexpr IID IID_IConnectionPointContainer = {0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
// clang-format on

}  // namespace automation

#endif  // AUTOMATION_COM_H_
