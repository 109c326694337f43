#include "automation/dispatch_index.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "automation/ascii.h"

namespace automation {

namespace {

uint32_t TableSize(uint32_t count) {
  uint32_t size = 4;
  while (size < 2 * count) size *= 2;
  return size;
}

// Up to four folded units of `name` from `start`, packed into one word.
uint64_t PackFolded(std::u16string_view name, size_t start) {
  uint64_t packed = 0;
  for (size_t i = start; i < name.size() && i < start + 4; ++i) {
    packed = (packed << 16) | AsciiLower(name[i]);
  }
  return packed;
}

// A hash of the length and the first and last four units, folded, so that names differing only
// in case hash alike. Names that share all of these (rare among an interface's members) only
// make a probe longer; equality is always decided by comparing whole names. Cheaper than
// hashing every unit, which would be a chain of dependent multiplications as long as the name.
uint32_t HashName(std::u16string_view name) {
  const uint64_t head = PackFolded(name, 0);
  const uint64_t tail = PackFolded(name, name.size() > 4 ? name.size() - 4 : 0);
  const uint64_t mixed = (head * 0x9E3779B97F4A7C15ull) ^ (tail * 0xC2B2AE3D27D4EB4Full) ^
                         (name.size() * 0x165667B19E3779F9ull);
  return static_cast<uint32_t>(mixed >> 32);
}

}  // namespace

DispatchIndex::DispatchIndex(const InterfaceDescription& iface) : iface_(&iface) {
  const uint32_t count = iface.members ? iface.member_count : 0;
  const uint32_t size = TableSize(count);
  dispids_.resize(size);
  names_.resize(size);
  folded_names_.resize(count);
  mask_ = size - 1;

  for (uint32_t m = 0; m < count; ++m) {
    const MemberDescription& member = iface.members[m];
    for (uint32_t probe = HashDispid(member.dispid);; ++probe) {
      DispidSlot& slot = dispids_[probe & mask_];
      if (!slot.used) {
        slot.used = true;
        slot.id = member.dispid;
      }
      if (slot.id != member.dispid) continue;
      // The first member of each kind wins, as in the linear look-up.
      int32_t& entry = slot.member[static_cast<int>(member.kind)];
      if (entry < 0) entry = static_cast<int32_t>(m);
      break;
    }
    if (member.name == nullptr) continue;
    std::u16string& name = folded_names_[m];
    name = AsciiLowered(Utf16FromUtf8(member.name));
    const uint32_t hash = HashName(name);
    for (uint32_t probe = hash;; ++probe) {
      NameSlot& slot = names_[probe & mask_];
      if (slot.member < 0) {
        slot.hash = hash;
        slot.member = static_cast<int32_t>(m);
        break;
      }
      // The get and put of one property share a name: the first in slot order stays.
      if (slot.hash == hash && folded_names_[slot.member] == name) break;
    }
  }
}

int32_t DispatchIndex::FindByName(std::u16string_view name) const {
  const uint32_t hash = HashName(name);
  for (uint32_t probe = hash;; ++probe) {
    const NameSlot& slot = names_[probe & mask_];
    if (slot.member < 0) return -1;
    // The member's name is folded already: only the caller's needs folding.
    const std::u16string& folded = folded_names_[slot.member];
    if (slot.hash == hash && name.size() == folded.size() &&
        std::equal(name.begin(), name.end(), folded.begin(),
                   [](char16_t a, char16_t b) { return AsciiLower(a) == b; })) {
      return slot.member;
    }
  }
}

const DispatchIndex& DispatchIndex::Of(const InterfaceDescription& iface) {
  // Destroyed when the library unloads, which waits until none of its objects lives.
  static std::mutex mutex;
  static std::map<const InterfaceDescription*, std::unique_ptr<DispatchIndex>> indexes;
  const std::lock_guard<std::mutex> lock(mutex);
  std::unique_ptr<DispatchIndex>& index = indexes[&iface];
  if (!index) index = std::make_unique<DispatchIndex>(iface);
  return *index;
}

}  // namespace automation
