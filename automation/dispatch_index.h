// DispatchIndex: the members of one interface description found in constant time, by DISPID and
// kind, and by name without regard to case (ASCII letters). The dispatch layer resolves every
// call through it, so that a late-bound call costs the same for the first member and the last.
//
// Its answers are those of the linear look-ups of type_description.h (FindMember,
// FindMemberByName, HasDispid), which stay for readers of a description that is not indexed.
#ifndef AUTOMATION_DISPATCH_INDEX_H_
#define AUTOMATION_DISPATCH_INDEX_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "automation/type_description.h"

namespace automation {

class DispatchIndex {
 public:
  explicit DispatchIndex(const InterfaceDescription& iface);

  // The index of `iface`, built on its first use and kept while the library is loaded.
  // Descriptions are constant data of the library, so one index serves every object of a class.
  // Safe for concurrent use.
  static const DispatchIndex& Of(const InterfaceDescription& iface);

  // The slot of the member with that DISPID and kind; -1 when none. Called on any thread;
  // inline, as every late-bound call makes it.
  int32_t Find(DISPID id, MemberKind kind) const {
    const DispidSlot* slot = FindDispid(id);
    return slot == nullptr ? -1 : slot->member[static_cast<int>(kind)];
  }
  // The first slot in slot order with that name (any kind); -1 when none.
  int32_t FindByName(std::u16string_view name) const;
  bool HasDispid(DISPID id) const { return FindDispid(id) != nullptr; }

  const InterfaceDescription& description() const { return *iface_; }

 private:
  struct DispidSlot {
    DISPID id = 0;
    bool used = false;
    int32_t member[3] = {-1, -1, -1};  // per MemberKind: the first slot of that kind, or -1
  };
  struct NameSlot {
    uint32_t hash = 0;
    int32_t member = -1;  // -1: empty
  };

  // The DISPIDs of one interface mostly differ in their low bits (0x68030000, 0x68030001, ...);
  // the multiplication spreads them over the high bits, which the shift brings down.
  static uint32_t HashDispid(DISPID id) { return (static_cast<uint32_t>(id) * 0x9E3779B1u) >> 16; }
  const DispidSlot* FindDispid(DISPID id) const {
    for (uint32_t probe = HashDispid(id);; ++probe) {
      const DispidSlot& slot = dispids_[probe & mask_];
      if (!slot.used) return nullptr;
      if (slot.id == id) return &slot;
    }
  }

  const InterfaceDescription* iface_;
  // Open addressing with linear probing, each a power of two at least twice the member count
  // long, so that a probe sequence ends at an empty slot after a step or two.
  std::vector<DispidSlot> dispids_;
  std::vector<NameSlot> names_;
  std::vector<std::u16string> folded_names_;  // per slot: the name decoded and folded
  uint32_t mask_ = 0;
};

}  // namespace automation

#endif  // AUTOMATION_DISPATCH_INDEX_H_
