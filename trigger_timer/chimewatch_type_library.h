// The type library prjChimewatch 5.0: the class ctlChimewatch, its dispatch interface
// _ctlChimewatch and its event interface __ctlChimewatch, as constant data.
#ifndef TRIGGER_TIMER_CHIMEWATCH_TYPE_LIBRARY_H_
#define TRIGGER_TIMER_CHIMEWATCH_TYPE_LIBRARY_H_

#include "automation/type_description.h"

namespace trigger_timer {

constexpr automation::DISPID kDispidTimeToTrigger = 0x68030000;
constexpr automation::DISPID kDispidEnabled = 0x68030001;
constexpr automation::DISPID kDispidExtendedTimerPop = 1;

extern const automation::InterfaceDescription kChimewatchInterface;        // _ctlChimewatch
extern const automation::InterfaceDescription kChimewatchEventsInterface;  // __ctlChimewatch
extern const automation::ClassDescription kChimewatchClass;                // ctlChimewatch
extern const automation::TypeLibraryDescription kChimewatchTypeLibrary;    // prjChimewatch

}  // namespace trigger_timer

#endif  // TRIGGER_TIMER_CHIMEWATCH_TYPE_LIBRARY_H_
