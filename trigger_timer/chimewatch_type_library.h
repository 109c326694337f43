// The type library prjChimewatch 5.0: the class ctlChimewatch, its dispatch interface
// _ctlChimewatch and its event interface __ctlChimewatch, as constant data.
#ifndef TRIGGER_TIMER_CHIMEWATCH_TYPE_LIBRARY_H_
#define TRIGGER_TIMER_CHIMEWATCH_TYPE_LIBRARY_H_

#include <span>

#include "automation/member_table.h"
#include "automation/type_description.h"

namespace trigger_timer {

// The events of __ctlChimewatch, as the control fires them.
enum ChimewatchEvent : automation::DISPID {
  kExtendedTimerPop = 1,
};

extern const automation::InterfaceDescription kChimewatchInterface;  // _ctlChimewatch
// The accessor of each slot of _ctlChimewatch, from the same table.
extern const std::span<const automation::MemberInvoker> kChimewatchInvokers;
extern const automation::InterfaceDescription kChimewatchEventsInterface;  // __ctlChimewatch
extern const automation::ClassDescription kChimewatchClass;                // ctlChimewatch
extern const automation::TypeLibraryDescription kChimewatchTypeLibrary;    // prjChimewatch

}  // namespace trigger_timer

#endif  // TRIGGER_TIMER_CHIMEWATCH_TYPE_LIBRARY_H_
