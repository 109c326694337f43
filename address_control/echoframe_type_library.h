// The type library Echoframe 4.0: the class ctlAddress, its dispatch interface _ctlAddress with
// six bindable string properties, and its event interface __ctlAddress, which has no members.
#ifndef ADDRESS_CONTROL_ECHOFRAME_TYPE_LIBRARY_H_
#define ADDRESS_CONTROL_ECHOFRAME_TYPE_LIBRARY_H_

#include <span>

#include "automation/member_table.h"
#include "automation/type_description.h"

namespace address_control {

extern const automation::InterfaceDescription kAddressInterface;  // _ctlAddress
// The accessor of each slot of _ctlAddress, from the same table.
extern const std::span<const automation::MemberInvoker> kAddressInvokers;
extern const automation::InterfaceDescription kAddressEventsInterface;  // __ctlAddress
extern const automation::ClassDescription kAddressClass;                // ctlAddress
extern const automation::TypeLibraryDescription kEchoframeTypeLibrary;  // Echoframe

}  // namespace address_control

#endif  // ADDRESS_CONTROL_ECHOFRAME_TYPE_LIBRARY_H_
