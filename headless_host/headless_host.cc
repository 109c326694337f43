/*
 * Creates controls from component libraries, keeps them under unique names and records what they
 * report. Creation by registry entry and creation straight from a library path differ only in how
 * the class is found; both then make an instance and meet in Adopt, which wraps it, attaches it
 * and lists it. The host and its callers share ownership of each control, while the control holds
 * a plain pointer back to the host, so the destructor has to cut that link. Notices, events and
 * errors go to separate logs but draw their numbers from one counter, which gives their order
 * across the logs.
 */
#include "headless_host/headless_host.h"

#include <algorithm>
#include <utility>

#include "automation/library_exports.h"
#include "site_core/names.h"

namespace control_host {

using headless_host_error::kCannotCreate;
using headless_host_error::kMisuse;

namespace {

// Returns the error instead of throwing it, so that the throw stays visible at each call site.
ComError CannotCreate(const std::string& description) {
  return ComError(kCannotCreate, kHostErrorSource, automation::Utf16FromUtf8(description));
}

// A library that cannot be opened cannot make the class: the loader's reason, under 429.
automation::LoadedLibrary OpenLibrary(const std::string& path) {
  try {
    return automation::LoadedLibrary::Open(path);
  } catch (const ComError& error) {
    throw ComError(kCannotCreate, error.source(), error.description());
  }
}

// A given clsid decides alone and class_name is then ignored; the name counts only when clsid is
// null. The result points into the description the library supplies, not to a copy, and is null
// when there is no type library or no match.
const automation::ClassDescription* FindClass(const automation::LoadedLibrary& library,
                                              const automation::CLSID* clsid,
                                              std::string_view class_name) {
  const automation::TypeLibraryDescription* types = library.description().type_library;
  if (types == nullptr) return nullptr;
  for (uint32_t i = 0; i < types->class_count; ++i) {
    const automation::ClassDescription& candidate = types->classes[i];
    if (clsid ? candidate.clsid == *clsid
              : automation::NameEquals(automation::Utf16FromUtf8(class_name), candidate.name)) {
      return &candidate;
    }
  }
  return nullptr;
}

automation::ComPtr<automation::IUnknown> MakeInstance(const automation::LoadedLibrary& library,
                                                      const automation::ClassDescription& cls) {
  automation::ComPtr<automation::IClassFactory> factory = library.ClassFactory(cls.clsid);
  automation::ComPtr<automation::IUnknown> object;
  automation::HRESULT hr =
      factory->CreateInstance(nullptr, automation::IID_IUnknown, object.ReceiveVoid());
  // A success code with a null pointer is refused too, so callers can rely on a non-null object.
  if (automation::Failed(hr) || !object) {
    throw CannotCreate("The class factory of " + std::string(cls.name) + " in " + library.path() +
                       " refused to make an instance (" + automation::HResultText(hr) + ").");
  }
  return object;
}

}  // namespace

HeadlessHost::HeadlessHost(automation::Registry registry) : registry_(std::move(registry)) {}

HeadlessHost::~HeadlessHost() {
  // Controls may outlive the host in their callers' hands; they are terminated and released
  // now, and later calls on them report that they were removed.
  std::vector<std::shared_ptr<HostedControl>> controls = std::move(controls_);
  // The list was moved to a local first, so a call back into the host during Detach finds no
  // controls and cannot change the vector being walked.
  for (const auto& control : controls) {
    control->Detach();
    // Cleared only after Detach, because a caller's shared_ptr may keep the control alive longer
    // than this host.
    control->host_ = nullptr;
  }
}

std::shared_ptr<HostedControl> HeadlessHost::Create(std::string_view prog_id, std::u16string name,
                                                    bool user_mode, EventHandler handler) {
  std::optional<automation::RegistryEntry> entry = registry_.Find(prog_id);
  if (!entry) {
    throw CannotCreate("No class is registered as \"" + std::string(prog_id) +
                       "\" in the registry file " + registry_.path() + ".");
  }
  automation::LoadedLibrary library = OpenLibrary(entry->library_path);
  const automation::ClassDescription* cls = FindClass(library, &entry->clsid, {});
  // The registry entry and the library are separate sources and can disagree, so this is checked
  // before an instance is made.
  if (cls == nullptr) {
    throw CannotCreate("The library " + entry->library_path + " does not describe the class " +
                       entry->prog_id + " that the registry names.");
  }
  automation::ComPtr<automation::IUnknown> object = MakeInstance(library, *cls);
  return Adopt(std::move(library), std::move(object), *cls, std::move(name), user_mode,
               std::move(handler));
}

std::shared_ptr<HostedControl> HeadlessHost::CreateFromLibrary(const std::string& library_path,
                                                               std::string_view class_name,
                                                               std::u16string name, bool user_mode,
                                                               EventHandler handler) {
  automation::LoadedLibrary library = OpenLibrary(library_path);
  const automation::ClassDescription* cls = FindClass(library, nullptr, class_name);
  if (cls == nullptr) {
    throw CannotCreate("The library " + library_path + " has no class named \"" +
                       std::string(class_name) + "\".");
  }
  automation::ComPtr<automation::IUnknown> object = MakeInstance(library, *cls);
  return Adopt(std::move(library), std::move(object), *cls, std::move(name), user_mode,
               std::move(handler));
}

// Takes over the library and the object. The name is checked only here, after the instance exists,
// so a refused name drops that instance again.
std::shared_ptr<HostedControl> HeadlessHost::Adopt(std::optional<automation::LoadedLibrary> library,
                                                   automation::ComPtr<automation::IUnknown> object,
                                                   const automation::ClassDescription& description,
                                                   std::u16string name, bool user_mode,
                                                   EventHandler handler) {
  if (name.empty()) {
    throw ComError(kMisuse, kHostErrorSource, u"A control needs a name.");
  }
  if (Find(name)) {
    throw ComError(kMisuse, kHostErrorSource,
                   u"The host already has a control named " + name + u".");
  }
  auto control =
      std::make_shared<HostedControl>(HostedControl::Token{}, *this, std::move(name), user_mode);
  // Set before Attach, so the handler is already in place should the object fire events while it
  // is being attached.
  if (handler) control->SetEventHandler(std::move(handler));
  control->Attach(std::move(library), std::move(object), description);
  // Listed last: if Attach throws, the host never holds the control and its name stays free.
  controls_.push_back(control);
  return control;
}

std::shared_ptr<HostedControl> HeadlessHost::Find(std::u16string_view name) const {
  for (const auto& control : controls_) {
    if (NamesEqual(control->name(), name)) return control;
  }
  return nullptr;
}

void HeadlessHost::Remove(HostedControl& control) {
  if (control.removed()) return;
  // Detaching now would take the object away beneath a call that still has to return through it.
  if (control.site_.busy()) {
    throw ComError(kMisuse, kHostErrorSource,
                   u"The control " + control.name() +
                       u" cannot be removed while one of its own calls is running.");
  }
  control.Detach();
  // The last reference may go with this erase: `control` is not touched afterwards.
  auto found = std::find_if(controls_.begin(), controls_.end(),
                            [&](const auto& held) { return held.get() == &control; });
  // A control can be missing from the list, for instance while Adopt is still attaching it.
  if (found != controls_.end()) controls_.erase(found);
}

// The counter is not reset: if the last entry before clearing had number 7, the next one gets 8.
void HeadlessHost::ClearLogs() {
  notices_.clear();
  events_.clear();
  errors_.clear();
}

void HeadlessHost::LogNotice(const std::u16string& control, std::u16string property) {
  // Taking the number advances the shared counter, so a notice, an event and an error logged in
  // turn might get 4, 5 and 6.
  notices_.push_back(PropertyChangeNotice{next_sequence_++, control, std::move(property)});
}

void HeadlessHost::LogEvent(const std::u16string& control, std::u16string event, DISPID dispid,
                            std::vector<Variant> args) {
  events_.push_back(
      FiredEvent{next_sequence_++, control, std::move(event), dispid, std::move(args)});
}

void HeadlessHost::LogError(const std::u16string& control, std::u16string origin,
                            const ComError& error) {
  errors_.push_back(HostError{next_sequence_++, control, std::move(origin), error.number(),
                              error.source(), error.description()});
}

}  // namespace control_host
