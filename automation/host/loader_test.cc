// The whole road from a library file to a late-bound object and back: registration (the
// library's own, and the one the tools and hosts share), creation by ProgID and CLSID, driving
// the test component through client.h only, its event, its errors, unloading, and the loader's
// and verifier's reports on broken libraries.
#include "automation/host/loader.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "automation/error.h"
#include "automation/host/client.h"
#include "automation/host/isolated_load.h"
#include "automation/host/library_registration.h"
#include "automation/registry/file_trust.h"
#include "automation/testing/raised_error.h"
#include "automation/testing/temporary_directory.h"
#include "automation/testing/test_helpers.h"

namespace automation {
namespace {

using testing::ErrorRaisedBy;
using testing::RecordingSink;
using testing::TemporaryDirectory;

// The build must define AUTOMATION_TESTING_DIR as a string. The paths below are built from this
// constant, so it has to stay above them.
const std::string kTestingDirectory = AUTOMATION_TESTING_DIR;
const std::string kTestComponent = kTestingDirectory + "/TestComponent.dll";
const std::string kFailingFactory = kTestingDirectory + "/FailingFactory.dll";
const std::string kMissingExport = kTestingDirectory + "/MissingExport.dll";
const std::string kCrashingFactory = kTestingDirectory + "/CrashingFactory.dll";

// Each test registers into a registry of its own, which the libraries' own DllRegisterServer
// finds through the environment.
struct LoaderTest : ::testing::Test {
  // Declared before registry_path, whose initialiser uses it.
  TemporaryDirectory directory;
  std::string registry_path = directory.File("registry.txt");

  // The final 1 replaces a value already set, so a registry named in the caller's environment is
  // not touched by these tests.
  void SetUp() override { setenv("AUTOMATION_REGISTRY", registry_path.c_str(), 1); }
  void TearDown() override {
    // The loader's cache lasts for the whole process. Without this, a library left open by one
    // test would show up in the next one's LoadedLibraryPaths and unload counts.
    FreeUnusedLibraries();
    unsetenv("AUTOMATION_REGISTRY");
  }

  // Calls the library's own export in this process, without the child process that
  // RegisterLibraryFile uses. A failed ASSERT leaves only this helper; the test that called it
  // goes on.
  void RegisterLibrary(const std::string& path) {
    LoadedLibrary library = LoadedLibrary::Open(path);
    ASSERT_EQ(library.RegisterServer(), S_OK);
  }
};

bool IsMapped(const std::string& path) {
  // RTLD_NOLOAD gives a handle only if the file is already loaded, so asking does not load it. A
  // handle it gives counts as one more reference, which the dlclose below returns.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

// Takes one library through its own registration and unregistration, and checks the entry and
// version details between the two.
TEST_F(LoaderTest, RegistrationWritesOneEntryPerClassWithTheLibrarysResolvedPath) {
  RegisterLibrary(kTestComponent);
  const std::vector<RegistryEntry> entries = Registry().Load();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].prog_id, "TestComponent.Widget");
  EXPECT_EQ(entries[0].class_name, "Widget");
  // The registry holds the path with links resolved, whatever form the library was opened under.
  EXPECT_EQ(entries[0].library_path, std::filesystem::canonical(kTestComponent).string());
  EXPECT_EQ(entries[0].type_library_major, 1);
  EXPECT_FALSE(entries[0].control);

  LoadedLibrary library = LoadedLibrary::Open(kTestComponent);
  EXPECT_EQ(library.description().version->file_version[0], 1);
  EXPECT_STREQ(library.description().version->file_version_text, "1.00");
  EXPECT_TRUE(library.description().version->ole_self_register);
  ASSERT_EQ(library.UnregisterServer(), S_OK);
  // The library's own unregistration leaves a registry that can still be read and has no entries.
  EXPECT_TRUE(Registry().Load().empty());
}

TEST_F(LoaderTest, CreatedByProgIdAndDrivenByLateBinding) {
  RegisterLibrary(kTestComponent);
  const std::string library_path = std::filesystem::canonical(kTestComponent).string();
  {
    // The spelling differs in case from the registered "TestComponent.Widget"; lookup by ProgID
    // ignores it, as the property names below do.
    ComPtr<IDispatch> widget = CreateObject("testcomponent.WIDGET");
    ASSERT_TRUE(widget);

    PutProperty(widget.get(), u"name", Variant::String(u"Gear"));
    EXPECT_EQ(GetProperty(widget.get(), u"NAME").ToString(), u"Gear");
    // Text goes in and a VT_I4 comes out: the value is converted to the property's own type when
    // it is set, not when it is read.
    PutProperty(widget.get(), u"Count", Variant::String(u"41"));
    const Variant count = GetProperty(widget.get(), u"count");
    EXPECT_EQ(count.type(), VT_I4);
    EXPECT_EQ(count.ToLong(), 41);
    PutProperty(widget.get(), u"Price", Variant::String(u"12.3456"));
    // Currency is an integer count of ten-thousandths, so 12.3456 is held exactly as 123456.
    EXPECT_EQ(GetProperty(widget.get(), u"Price").ToCurrency().ten_thousandths, 123456);
    // An Automation date is a count of days from 30 December 1899, with the time of day as the
    // fraction, so .5 is noon. A plain double goes in and comes back typed as a date.
    PutProperty(widget.get(), u"Stamp", Variant::Double(29221.5));  // 1 January 1980, noon
    const Variant stamp = GetProperty(widget.get(), u"Stamp");
    EXPECT_EQ(stamp.type(), VT_DATE);
    EXPECT_EQ(stamp.ToDate(), 29221.5);

    // A by-reference argument comes back changed: a typed reference keeps the caller's type, a
    // reference to a Variant takes what the member set. The optional step defaults to 1.
    int16_t typed = 10;
    VARIANT typed_reference;
    // The VARIANT holds the address of `typed` rather than a value, so the member writes straight
    // into the caller's 16-bit variable.
    typed_reference.vt = VT_BYREF | VT_I2;
    typed_reference.piVal = &typed;
    Variant by_reference[] = {Variant::Take(&typed_reference), Variant::Long(5)};
    // 10 with a step of 5 gives 15, both as the returned Long and in `typed`.
    EXPECT_EQ(CallMethod(widget.get(), u"Increment", by_reference).ToLong(), 15);
    EXPECT_EQ(typed, 15);
    // Starts as text to show that a reference to a whole Variant may change type: "15" with the
    // default step of 1 comes back as the Long 16.
    Variant any = Variant::String(u"15");
    Variant just_value[] = {Variant::ByRef(any.raw_mutable())};
    EXPECT_EQ(CallMethod(widget.get(), u"increment", just_value).ToLong(), 16);
    EXPECT_EQ(any.type(), VT_I4);
    EXPECT_EQ(any.ToLong(), 16);

    // CreateObject has let go of its own LoadedLibrary by now; the live widget is what keeps the
    // library in the cache.
    EXPECT_FALSE(LoadedLibraryPaths().empty());
  }
  // Everything released: the library allows unloading and the loader closes it.
  EXPECT_EQ(LoadedLibraryPaths(), std::vector<std::string>{library_path});
  // Releasing an object does not tell the loader anything, so the library stays open with no
  // holders until this sweep asks it again.
  EXPECT_EQ(FreeUnusedLibraries(), 1);
  EXPECT_TRUE(LoadedLibraryPaths().empty());
  // Goes beyond the loader's own list: the dynamic linker no longer has the file either.
  EXPECT_FALSE(IsMapped(library_path));
}

TEST_F(LoaderTest, CreatedByClsidText) {
  RegisterLibrary(kTestComponent);
  // Takes the CLSID from the registry and turns it to text, so the creation below has to parse
  // that text back to the same value.
  const std::string clsid = GuidToString(Registry().Find("TestComponent.Widget")->clsid);
  // With no interface named, the default IID_IUnknown is asked for; the dispatch interface is then
  // queried from the object.
  ComPtr<IUnknown> unknown = CreateInstance(clsid);
  ASSERT_TRUE(unknown);
  ComPtr<IDispatch> widget = unknown.As<IDispatch>(IID_IDispatch);
  ASSERT_TRUE(widget);
  EXPECT_EQ(GetProperty(widget.get(), u"Count").ToLong(), 0);
}

// Guards against closing a library whose code a live object still needs: the next call through
// that object would jump into unmapped memory.
TEST_F(LoaderTest, ObjectKeepsTheLibraryLoadedUntilReleased) {
  RegisterLibrary(kTestComponent);
  ComPtr<IDispatch> widget = CreateObject("TestComponent.Widget");
  // No LoadedLibrary holds the file here, so this zero comes from the library's own refusal in
  // DllCanUnloadNow.
  EXPECT_EQ(FreeUnusedLibraries(), 0);
  EXPECT_EQ(GetProperty(widget.get(), u"Count").ToLong(), 0);  // still callable
  widget.Reset();
  // The same sweep now closes it, which shows that the widget was the only thing in the way.
  EXPECT_EQ(FreeUnusedLibraries(), 1);
}

TEST_F(LoaderTest, DispatchErrorsAndRaisedErrorsReachTheCaller) {
  RegisterLibrary(kTestComponent);
  ComPtr<IDispatch> widget = CreateObject("TestComponent.Widget");

  // Increment takes a value and an optional step, so a third argument is one too many and gives
  // 450.
  Variant too_many[] = {Variant::Long(1), Variant::Long(2), Variant::Long(3)};
  EXPECT_EQ(ErrorRaisedBy([&] { CallMethod(widget.get(), u"Increment", too_many); }).number(), 450);
  // "many" cannot be converted to the number that Count holds: a type mismatch, 13.
  EXPECT_EQ(ErrorRaisedBy([&] {
              PutProperty(widget.get(), u"Count", Variant::String(u"many"));
            }).number(),
            13);
  // An unknown name gives 438, the error for a member the object does not have.
  EXPECT_EQ(ErrorRaisedBy([&] { GetProperty(widget.get(), u"Colour"); }).number(), 438);

  // The component is told which number and text to raise. Both must come back unchanged, with its
  // ProgID as the source.
  Variant failure[] = {Variant::Long(31013), Variant::String(u"The widget is jammed.")};
  const ComError raised = ErrorRaisedBy([&] { CallMethod(widget.get(), u"Fail", failure); });
  EXPECT_EQ(raised.number(), 31013);
  EXPECT_EQ(raised.source(), u"TestComponent.Widget");
  EXPECT_EQ(raised.description(), u"The widget is jammed.");
}

// Connects a sink to the widget's event and checks both directions: the text reaches the sink, and
// the sink's answer comes back as the result of Ring.
TEST_F(LoaderTest, EventSinkAnswersThroughTheByReferenceArgument) {
  RegisterLibrary(kTestComponent);
  ComPtr<IDispatch> widget = CreateObject("TestComponent.Widget");
  auto container = widget.As<IConnectionPointContainer>(IID_IConnectionPointContainer);
  ASSERT_TRUE(container);
  const InterfaceDescription* info = nullptr;
  ASSERT_EQ(widget->GetTypeInfo(0, kLocaleEnglishUS, &info), S_OK);
  // The event interface's IID from the library's own description of the class.
  LoadedLibrary library = LoadedLibrary::Open(kTestComponent);
  // The library describes a single class, so index 0 is the widget. The IID is copied out and does
  // not depend on the description afterwards.
  const IID events = library.description().type_library->classes[0].default_source->iid;
  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(events, point.Receive()), S_OK);

  Variant text[] = {Variant::String(u"hello")};
  // The baseline: with no sink connected the answer is 0, so the 1 seen later can only come from
  // the sink.
  EXPECT_EQ(CallMethod(widget.get(), u"Ring", text).ToLong(), 0);  // nobody listens

  RecordingSink sink;
  std::u16string heard;
  sink.on_invoke = [&](DISPPARAMS* params) {
    // DISPPARAMS holds arguments last first: the text, passed first, is at index 1 and the
    // by-reference answer at index 0.
    EXPECT_EQ(params->cArgs, 2u);
    heard = BstrView(params->rgvarg[1].bstrVal);
    *params->rgvarg[0].plVal = 1;  // ringDecline
    return S_OK;
  };
  uint32_t cookie = 0;
  // From here the connection point holds a reference to a sink that lives on this stack, so it has
  // to be disconnected before the test ends.
  ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
  EXPECT_EQ(CallMethod(widget.get(), u"Ring", text).ToLong(), 1);
  EXPECT_EQ(heard, u"hello");
  ASSERT_EQ(sink.calls.size(), 1u);
  // The same reversed order: the reference to the answer comes before the string.
  EXPECT_EQ(sink.calls[0].argument_types, (std::vector<VARTYPE>{VT_BYREF | VT_I4, VT_BSTR}));
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  // Back to the sink's own single reference, so the connection point gave up what it took in
  // Advise.
  EXPECT_EQ(sink.references, 1u);
}

// Three causes share the number 429: no registration, a factory that fails and a library file that
// is gone. The description is what tells them apart.
TEST_F(LoaderTest, CreationFailuresSayExactlyWhy) {
  RegisterLibrary(kTestComponent);
  RegisterLibrary(kFailingFactory);

  ComError error = ErrorRaisedBy([] { CreateObject("Nobody.Home"); });
  EXPECT_EQ(error.number(), 429);
  EXPECT_NE(Utf8FromUtf16(error.description()).find("no class is registered"), std::string::npos);

  error = ErrorRaisedBy([] { CreateObject("FailingFactory.Broken"); });
  EXPECT_EQ(error.number(), 429);
  // The HRESULT the factory returned appears in the message as it is, not folded into the general
  // 429.
  EXPECT_NE(Utf8FromUtf16(error.description()).find("class factory failed: 0x800A03E9"),
            std::string::npos)
      << Utf8FromUtf16(error.description());

  // The library file moved away after registering.
  const std::string moved = directory.File("TestComponent.dll");
  std::filesystem::copy_file(kTestComponent, moved);
  // Registers the same class again from the copy, so the ProgID now leads to the copy's path
  // rather than to the original file.
  RegisterLibrary(moved);
  std::filesystem::remove(moved);
  // Open fails with 53 for the missing file; CreateFromEntry changes the number to 429 and keeps
  // the text that names the path.
  error = ErrorRaisedBy([] { CreateObject("TestComponent.Widget"); });
  EXPECT_EQ(error.number(), 429);
  EXPECT_NE(Utf8FromUtf16(error.description()).find("\"" + moved + "\" does not exist"),
            std::string::npos)
      << Utf8FromUtf16(error.description());
}

TEST_F(LoaderTest, OpenReportsMissingFilesUnloadableFilesAndMissingExports) {
  struct Case {
    std::string path;
    int32_t number;
    std::string says;
  };
  const std::string not_a_library = directory.File("notes.dll");
  std::ofstream(not_a_library) << "plain text";
  // The first 3,000 bytes of a library: mapped as it stands, it would fault on first touch.
  const std::string truncated = directory.File("Truncated.dll");
  std::filesystem::copy_file(kTestComponent, truncated);
  // Enough is left to begin like a library, but not the whole of it. The refusal has to come from
  // the check of the file's layout, before dlopen maps it.
  std::filesystem::resize_file(truncated, 3000);
  const Case cases[] = {
      {directory.File("gone.ocx"), 53, "does not exist"},
      {not_a_library, 48, "could not be loaded: it is not an ELF file"},
      {truncated, 48, "could not be loaded: it is truncated or damaged"},
      {kMissingExport, 453, "lacks the export DllGetClassObject"},
  };
  // In this table only the library with the missing export gets as far as dlopen; the others are
  // refused before it. Each message must name the path the caller passed.
  for (const Case& c : cases) {
    const ComError error = ErrorRaisedBy([&] { LoadedLibrary::Open(c.path); });
    EXPECT_EQ(error.number(), c.number) << c.path;
    const std::string description = Utf8FromUtf16(error.description());
    EXPECT_NE(description.find(c.says), std::string::npos) << description;
    EXPECT_NE(description.find(c.path), std::string::npos) << description;
  }
  // No failed open leaves a cache entry, not even the library that was opened and then closed for
  // its missing export.
  EXPECT_TRUE(LoadedLibraryPaths().empty());
}

TEST_F(LoaderTest, ALibraryThatAnyUserMayReplaceIsNotLoaded) {
  const std::string folder = directory.File("libraries");
  std::filesystem::create_directory(folder);
  const std::string library = folder + "/TestComponent.dll";
  // A private copy, so the permission changes below do not touch the shared test library.
  std::filesystem::copy_file(kTestComponent, library);
  const struct {
    std::string writable;  // what others may write, in turn
    std::string says;
  } cases[] = {
      {library,
       "the file \"" + library + "\" can be written by any user (fix: chmod o-w " + library + ")"},
      {folder,
       "the folder \"" + folder + "\" can be written by any user (fix: chmod o-w " + folder + ")"},
  };
  for (const auto& c : cases) {
    // One thing at a time is opened to everybody and closed again at the end of the round, so each
    // refusal has a single cause.
    chmod(c.writable.c_str(), 0777);
    const ComError error = ErrorRaisedBy([&] { LoadedLibrary::Open(library); });
    EXPECT_EQ(error.number(), 48);
    EXPECT_NE(Utf8FromUtf16(error.description()).find(c.says), std::string::npos)
        << Utf8FromUtf16(error.description());
    chmod(c.writable.c_str(), 0755);
  }
  // Through a link from a trusted place, the folder the file really lies in still counts.
  chmod(folder.c_str(), 0777);
  // The link lies outside the writable folder; a check that looked only at the link's own place
  // would let the library through.
  const std::string link = directory.File("Linked.dll");
  std::filesystem::create_symlink(library, link);
  EXPECT_EQ(ErrorRaisedBy([&] { LoadedLibrary::Open(link); }).number(), 48);
  chmod(folder.c_str(), 0755);
  // The same link loads once the folder is closed to others, so it was the folder and not the link
  // that was refused.
  EXPECT_NO_THROW(LoadedLibrary::Open(link));
  // A sticky folder of root's, as the system's temporary folder is, is no danger.
  struct stat info;
  ASSERT_EQ(stat("/tmp", &info), 0);
  // Both bits must be set: 01000 is the sticky bit and 0002 is write permission for others. Where
  // /tmp is set up differently, this part is passed over.
  if ((info.st_mode & 01002) == 01002 && info.st_uid == 0) {
    EXPECT_EQ(WhoElseMayWrite("/tmp/x"), "");
  }
}

// A library of another user's could be anyone's code: not loaded, even by root (as the
// registry of another user's is not read, file_trust_test.cc).
TEST_F(LoaderTest, ALibraryOfAnotherUsersIsNotLoaded) {
  // Null when the system has no such account, in which case the test is skipped below.
  const passwd* nobody = getpwnam("nobody");
  if (geteuid() != 0 || nobody == nullptr)
    GTEST_SKIP() << "only root can make a file that belongs to another user (nobody)";
  const std::string library = directory.File("Theirs.dll");
  std::filesystem::copy_file(kTestComponent, library);
  ASSERT_EQ(chown(library.c_str(), nobody->pw_uid, 0), 0);
  // The same refusal is expected from both ways in. RegisterLibraryFile tries the load in a child
  // first, where a refusal counts as coming back; the error seen here is then the one from its own
  // Open.
  for (const auto& attempt : std::vector<std::function<void()>>{
           [&] { LoadedLibrary::Open(library); }, [&] { RegisterLibraryFile(library); }}) {
    const ComError error = ErrorRaisedBy(attempt);
    EXPECT_EQ(error.number(), 48);
    EXPECT_NE(Utf8FromUtf16(error.description())
                  .find("is not loaded, since the file \"" + library + "\" belongs to user " +
                        std::to_string(nobody->pw_uid)),
              std::string::npos)
        << Utf8FromUtf16(error.description());
  }
  // The refusal comes before dlopen, so none of the library's code has run and nothing was
  // registered.
  EXPECT_FALSE(IsMapped(library));
  EXPECT_TRUE(Registry().Load().empty());
}

// A library that is a FIFO (or a device) is refused before the loader opens it, which would
// wait for a writer for ever.
TEST_F(LoaderTest, ALibraryThatIsNoRegularFileIsRefusedAtOnce) {
  RegisterLibrary(kTestComponent);
  const std::string fifo = directory.File("Fifo.dll");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  std::vector<RegistryEntry> entries = Registry().Load();
  // The library cannot register itself from a FIFO, so a real library's entries are written again
  // with the FIFO as their path.
  Registry().Register(fifo, entries);
  // Run in a child process, so that an open which did wait for a writer would not block this one.
  const testing::Raised raised =
      testing::RaisedInChildProcessBy([] { CreateObject("TestComponent.Widget"); });
  // The refusal itself is 48; creation turns it into 429 and keeps the reason in the description.
  EXPECT_EQ(raised.number, error_number::kCantCreateObject);
  EXPECT_NE(
      raised.description.find("\"" + fifo + "\" could not be loaded: it is not a regular file"),
      std::string::npos)
      << raised.description;
}

TEST_F(LoaderTest, VerifyEntryGivesTheReasonForEachKindOfBrokenEntry) {
  RegisterLibrary(kTestComponent);
  RegisterLibrary(kFailingFactory);
  // A working entry, checked first. The broken ones below are copies with one field changed, so
  // each verdict has one cause.
  const RegistryEntry good = *Registry().Find("TestComponent.Widget");
  EXPECT_EQ(VerifyEntry(good), "");

  RegistryEntry missing_file = good;
  missing_file.library_path = directory.File("nowhere.dll");
  RegistryEntry missing_export = good;
  missing_export.library_path = std::filesystem::canonical(kMissingExport).string();
  RegistryEntry wrong_class = good;
  // Flipping the lowest bit gives a CLSID the library does not describe. Only this copy changes:
  // VerifyEntry judges the entry it is given and does not look it up again.
  wrong_class.clsid.data1 ^= 1;
  RegistryEntry wrong_prog_id = good;
  wrong_prog_id.prog_id = "TestComponent.Gadget";
  const struct {
    RegistryEntry entry;
    std::string says;
  } cases[] = {
      {missing_file, "does not exist"},
      {missing_export, "lacks the export DllGetClassObject"},
      {wrong_class, "has no class"},
      {wrong_prog_id, "makes it \"TestComponent.Widget\""},
      {*Registry().Find("FailingFactory.Broken"), "class factory of"},
  };
  // The cases fail at different steps: opening the file, finding an export, finding the class,
  // comparing the ProgID and finally creating an object.
  for (const auto& c : cases) {
    const std::string verdict = VerifyEntry(c.entry);
    EXPECT_NE(verdict.find(c.says), std::string::npos) << verdict;
  }
}

// ---- Registering a library file as tools and hosts do.

TEST_F(LoaderTest, RegisterGivesWhatTheRegistryNowHolds) {
  // Goes through the child process first and then loads the library here, unlike the fixture's
  // RegisterLibrary.
  const RegisteredLibrary registered = RegisterLibraryFile(kTestComponent);
  EXPECT_EQ(registered.library_path, std::filesystem::canonical(kTestComponent).string());
  ASSERT_EQ(registered.entries.size(), 1u);
  EXPECT_EQ(registered.entries[0].prog_id, "TestComponent.Widget");

  const UnregisteredLibrary unregistered = UnregisterLibraryFile(kTestComponent);
  // Counted before the library's own code removes the entry, hence 1 although the registry is
  // empty afterwards.
  EXPECT_EQ(unregistered.entries_removed, 1u);
  // Empty because the library still loads: its own DllUnregisterServer did the work, not the
  // direct removal.
  EXPECT_EQ(unregistered.not_loadable, "");
  EXPECT_TRUE(Registry().Load().empty());
}

TEST_F(LoaderTest, AFailureSaysWhatTheRegistrySays) {
  // Spoils the registry before the library writes to it. The library can only return a failure
  // code, so the text checked below comes from reading the registry again afterwards.
  std::ofstream(registry_path) << "this is no registry\n";
  const ComError error = ErrorRaisedBy([] { RegisterLibraryFile(kTestComponent); });
  const std::string said = Utf8FromUtf16(error.description());
  // The number still comes from the library's HRESULT; only the reason is replaced by the
  // registry's error.
  EXPECT_EQ(error.number(), ErrorNumberFromHResult(SELFREG_E_CLASS));
  EXPECT_NE(said.find("Registering \"" + kTestComponent + "\" failed: The registry file \"" +
                      registry_path + "\" is damaged at line 1"),
            std::string::npos)
      << said;
  // The loader's own errors come through as they are.
  EXPECT_EQ(ErrorRaisedBy([&] { RegisterLibraryFile(directory.File("Missing.dll")); }).number(),
            error_number::kFileNotFound);
}

// A library's start-up code runs as it is loaded; registration runs it in a child process
// first, so that what it does there is reported and this process goes on.
TEST_F(LoaderTest, StartUpCodeThatEndsTheProcessIsReportedAndNothingIsRegistered) {
  const struct {
    const char* does;
    std::string says;
  } cases[] = {
      {"crash", "the library's start-up code crashed the process: signal 6 (Aborted)"},
      {"exit", "the library's start-up code ended the process with exit status 0"},
  };
  for (const auto& c : cases) {
    // A copy of its own: a library this process already holds is not started again.
    const std::string library = directory.File(std::string("StartUp-") + c.does + ".dll");
    std::filesystem::copy_file(kCrashingFactory, library);
    // The child inherits this variable through the fork, and the library's start-up code acts on
    // it.
    setenv("CRASHING_FACTORY_AT_START", c.does, 1);
    // Reaching the next line at all shows that the start-up code ran only in the child; in this
    // process it would have ended the test.
    const ComError error = ErrorRaisedBy([&] { RegisterLibraryFile(library); });
    unsetenv("CRASHING_FACTORY_AT_START");
    EXPECT_EQ(error.number(), 48);
    EXPECT_EQ(Utf8FromUtf16(error.description()),
              "\"" + library + "\" could not be loaded: " + c.says);
    // The failure comes before DllRegisterServer is called, so the registry stays empty.
    EXPECT_TRUE(Registry().Load().empty());
    EXPECT_FALSE(IsMapped(library)) << c.does;
    // Unregistering cannot run such code either: what the registry holds for it goes directly.
    setenv("CRASHING_FACTORY_AT_START", c.does, 1);
    // Does not throw although the load fails: the reason is handed back in not_loadable and the
    // entries are removed directly.
    const UnregisteredLibrary done = UnregisterLibraryFile(library);
    unsetenv("CRASHING_FACTORY_AT_START");
    EXPECT_NE(done.not_loadable.find(c.says), std::string::npos) << done.not_loadable;
  }
}

TEST_F(LoaderTest, StartUpCodeThatHangsIsStoppedAtTheTimeLimit) {
  const std::string library = directory.File("StartUp-hang.dll");
  std::filesystem::copy_file(kCrashingFactory, library);
  setenv("CRASHING_FACTORY_AT_START", "hang", 1);
  // A short limit keeps the test quick. It is not a whole number of seconds, so the message has to
  // print 2500 ms as 2.5 s.
  const std::string problem = LoadInChildProcess(library, std::chrono::milliseconds(2500));
  // With the variable gone the same file starts up normally, which the second load below relies
  // on.
  unsetenv("CRASHING_FACTORY_AT_START");
  EXPECT_EQ(problem, "did not finish within 2.5 s while loading the library");
  // A library that starts up well loads in the child and is loaded here by the caller only.
  EXPECT_EQ(LoadInChildProcess(library), "");
  // The successful load took place in the child and ended with it, so this process still has
  // nothing mapped.
  EXPECT_FALSE(IsMapped(library));
}

TEST_F(LoaderTest, ALibraryThatIsGoneOrNoLongerLoadsHasItsEntriesRemoved) {
  // The first round deletes the file and the second cuts it short. Both must lose their entry, but
  // only the second has a load error to report.
  for (const bool remove : {true, false}) {
    const std::string copy = directory.File("TestComponent.dll");
    std::filesystem::copy_file(kTestComponent, copy);
    RegisterLibraryFile(copy);
    ASSERT_EQ(Registry().Load().size(), 1u);
    // Makes sure that the copy is not still open. A cached library would be used again without a
    // new check of its file, and cutting a mapped file short can fault whoever touches the lost
    // pages.
    FreeUnusedLibraries();
    if (remove) {
      std::filesystem::remove(copy);
    } else {
      std::filesystem::resize_file(copy, 3000);
    }
    const UnregisteredLibrary done = UnregisterLibraryFile(copy);
    EXPECT_EQ(done.entries_removed, 1u);
    // For a deleted file no load is tried, so not_loadable stays empty; for the shortened one it
    // carries the loader's reason.
    EXPECT_EQ(done.not_loadable.find("truncated or damaged") != std::string::npos, !remove)
        << done.not_loadable;
    EXPECT_TRUE(Registry().Load().empty());
    // Does nothing when the file is already gone. Otherwise it clears the name, since copy_file
    // refuses to write over an existing file.
    std::filesystem::remove(copy);
  }
}

}  // namespace
}  // namespace automation
