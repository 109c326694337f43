// The type library Echoframe 4.0: the class ctlAddress, its dispatch interface _ctlAddress with
// six bindable string properties, and its event interface __ctlAddress, which has no members.
#ifndef ADDRESS_CONTROL_ECHOFRAME_TYPE_LIBRARY_H_
#define ADDRESS_CONTROL_ECHOFRAME_TYPE_LIBRARY_H_

#include "automation/type_description.h"

namespace address_control {

constexpr automation::DISPID kDispidZip = 0x68030000;
constexpr automation::DISPID kDispidState = 0x68030001;
constexpr automation::DISPID kDispidCity = 0x68030002;
constexpr automation::DISPID kDispidAddress = 0x68030003;
constexpr automation::DISPID kDispidLastName = 0x68030004;
constexpr automation::DISPID kDispidFirstName = 0x68030005;

extern const automation::InterfaceDescription kAddressInterface;        // _ctlAddress
extern const automation::InterfaceDescription kAddressEventsInterface;  // __ctlAddress
extern const automation::ClassDescription kAddressClass;                // ctlAddress
extern const automation::TypeLibraryDescription kEchoframeTypeLibrary;  // Echoframe

}  // namespace address_control

#endif  // ADDRESS_CONTROL_ECHOFRAME_TYPE_LIBRARY_H_
