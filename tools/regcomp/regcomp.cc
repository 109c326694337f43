/*
 * Turns one command line into one registry operation and an exit status. Run parses the options,
 * puts --registry into the environment, where the default-constructed Registry objects then find
 * it, and checks the operand count before it calls a command function. The command functions print
 * results to `out` and let a ComError travel up to Run, which turns it into a message on `err` and
 * kFailure. Verify and Describe first try a library in a child process, so that its crash does not
 * end the tool.
 */
#include "tools/regcomp/regcomp.h"

#include <limits.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "automation/error.h"
#include "automation/host/isolated_load.h"
#include "automation/host/library_registration.h"
#include "automation/host/loader.h"
#include "automation/registry/registry.h"
#include "automation/type_description.h"
#include "tools/command_line/command_line.h"

namespace regcomp_tool {

namespace {

using automation::ComError;
using automation::LoadedLibrary;
using automation::Registry;
using automation::RegistryEntry;
using tool_command_line::CountOf;
using tool_command_line::Quote;

constexpr char kUsage[] =
    "usage: regcomp [--registry PATH] COMMAND [ARGUMENT]\n"
    "commands:\n"
    "  register LIBRARY     register the classes of a component library\n"
    "  unregister LIBRARY   remove the registry entries of a library (also when the file is gone\n"
    "                       or no longer loads)\n"
    "  list                 list every registered class\n"
    "  verify [LIBRARY]     check that the entries of a library, or of the whole registry, load\n"
    "  describe LIBRARY     print the type description of a library\n"
    "  help                 print this text\n"
    "options (anywhere on the line, as --name VALUE or --name=VALUE):\n"
    "  --registry PATH      the registry file to use\n"
    "  -h, --help           print this text\n"
    "  --version            print the version\n"
    "The registry is $AUTOMATION_REGISTRY, else $XDG_DATA_HOME/automation/registry.txt\n"
    "(XDG_DATA_HOME defaults to ~/.local/share); --registry overrides both.\n";

constexpr tool_command_line::ToolInfo kTool{"regcomp", kUsage};
// The 0 means that --registry has no one-letter form. "PATH" names its value in messages, as in
// "--registry needs a value (PATH)".
constexpr tool_command_line::OptionSpec kOptions[] = {
    tool_command_line::kHelpOption, tool_command_line::kVersionOption, {"registry", 0, "PATH"}};

// Descriptions are UTF-16, while the tool's streams take bytes, so the text is converted before it
// is printed.
std::string Text(const ComError& error) {
  return automation::Utf8FromUtf16(error.description());
}

// Printing starts after RegisterLibraryFile has returned, so a registration that throws leaves no
// "registered" line behind.
int Register(const std::string& library_file, std::ostream& out) {
  const automation::RegisteredLibrary registered = automation::RegisterLibraryFile(library_file);
  for (const RegistryEntry& entry : registered.entries) {
    out << "registered " << entry.prog_id << " " << automation::GuidToString(entry.clsid) << " ("
        << entry.library_path << ")\n";
  }
  return kSuccess;
}

// A library that does not load is no failure here: the reason goes to `err` as a note, and the
// result line and kSuccess are the same as for one that loads.
int Unregister(const std::string& library_file, std::ostream& out, std::ostream& err) {
  const automation::UnregisteredLibrary done = automation::UnregisterLibraryFile(library_file);
  if (!done.not_loadable.empty())
    err << "regcomp: " << done.not_loadable << "; its entries were removed directly\n";
  out << "unregistered " << done.library_path << " ("
      << CountOf(done.entries_removed, "class", "classes") << ")\n";
  return kSuccess;
}

int List(std::ostream& out) {
  const Registry registry;
  const std::vector<RegistryEntry> entries = registry.Load();
  // An empty registry is a valid answer and gives kSuccess. The path is printed so that the user
  // sees which file was consulted.
  if (entries.empty()) {
    out << "no classes registered in " << registry.path() << "\n";
    return kSuccess;
  }
  // The heading is the first row of the same table, so FormatColumns sizes the columns for it and
  // the entries together.
  std::vector<std::vector<std::string>> rows = {{"ProgID", "CLSID", "Kind", "Library"}};
  for (const RegistryEntry& entry : entries) {
    rows.push_back({entry.prog_id, automation::GuidToString(entry.clsid),
                    entry.control ? "control" : "class", entry.library_path});
  }
  out << tool_command_line::FormatColumns(rows);
  return kSuccess;
}

// With no operand the whole registry is checked, and an empty one passes with a count of zero. A
// named library without entries is a failure instead, since there was nothing of it to check.
int Verify(const std::vector<std::string>& libraries, std::ostream& out, std::ostream& err) {
  const Registry registry;
  std::vector<RegistryEntry> entries;
  if (libraries.empty()) {
    entries = registry.Load();
  } else {
    // The lookup uses the path that RegisteredLibraryPath derives from the operand, not the
    // operand as typed, because entries are found by their registered path.
    entries = registry.EntriesOf(automation::RegisteredLibraryPath(libraries[0]));
    if (entries.empty()) {
      err << "regcomp: \"" << libraries[0] << "\" has no entries in " << registry.path() << "\n";
      return kFailure;
    }
  }
  int failures = 0;
  for (const RegistryEntry& entry : entries) {
    // An empty verdict means that the entry loads. A bad entry only adds to `failures`, so the
    // entries after it still get their lines and the summary counts them all.
    const std::string verdict = automation::VerifyInChildProcess(entry);
    if (verdict.empty()) {
      out << "ok    " << entry.prog_id << "  " << entry.library_path << "\n";
    } else {
      ++failures;
      out << "FAIL  " << entry.prog_id << "  " << entry.library_path << ": " << verdict << "\n";
    }
  }
  out << CountOf(entries.size(), "entry", "entries") << ", "
      << CountOf(failures, "failure", "failures") << "\n";
  return failures == 0 ? kSuccess : kFailure;
}

int Describe(const std::string& library_file, std::ostream& out) {
  // Its start-up code runs when it is loaded: first where a crash takes only a child with it.
  automation::CheckLoadInChildProcess(library_file);
  // `description` is a reference obtained from `library`, which therefore stays in scope until the
  // last line is printed.
  LoadedLibrary library = LoadedLibrary::Open(library_file);
  const automation::LibraryDescription& description = library.description();
  out << "file " << (description.file_name ? description.file_name : "?") << " (" << library.path()
      << ")\n";
  out << automation::FormatTypeLibrary(*description.type_library);
  out << "\nresources\n";
  for (uint32_t i = 0; i < description.bitmap_count; ++i) {
    const automation::BitmapResource& bitmap = description.bitmaps[i];
    // The colour count is two to the power of the depth: 4 bits per pixel give 1u << 4 = 16
    // colours.
    out << "  bitmap " << bitmap.id << ": " << bitmap.width << " x " << bitmap.height << ", "
        << (1u << bitmap.bits_per_pixel) << " colours, " << bitmap.size << " bytes\n";
  }
  // The version block is optional: a null pointer leaves the line out. Inside it either text may
  // be null too, and then prints as an empty pair of quotes.
  if (const automation::VersionBlock* version = description.version) {
    auto four = [](const uint16_t* parts) {
      return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
             std::to_string(parts[2]) + "." + std::to_string(parts[3]);
    };
    out << "  version: file " << four(version->file_version) << " \""
        << (version->file_version_text ? version->file_version_text : "") << "\", product "
        << four(version->product_version) << " \""
        << (version->product_version_text ? version->product_version_text : "") << "\"";
    if (version->ole_self_register) out << ", OLESelfRegister";
    out << "\n";
  }
  return kSuccess;
}

}  // namespace

// The order of the steps matters: bad options are reported first, help and version need no valid
// command, and the registry path is settled before a command function runs.
int Run(const std::vector<std::string>& all_args, std::ostream& out, std::ostream& err) {
  tool_command_line::ParsedArguments arguments;
  try {
    arguments = tool_command_line::ParseArguments(all_args, kOptions);
  } catch (const tool_command_line::UsageError& error) {
    return tool_command_line::ReportBadUsage(kTool, error.what(), err);
  }
  // Done before the command is looked at, so "list --help" prints the usage and lists nothing.
  if (std::optional<int> done = tool_command_line::HandleHelpAndVersion(kTool, arguments, out))
    return *done;
  // The final 1 lets the option replace a value inherited from the environment. The variable stays
  // set after Run returns, which matters to a caller that runs several commands in one process.
  if (std::optional<std::string> registry = arguments.Value("registry"))
    setenv("AUTOMATION_REGISTRY", registry->c_str(), 1);
  // Comes after the setenv so that a path given with --registry is covered as well.
  automation::MakeRegistryPathAbsolute();
  const std::vector<std::string>& args = arguments.operands;
  if (args.empty()) return tool_command_line::ReportBadUsage(kTool, "no command given", err);
  const std::string command = args[0];
  const std::vector<std::string> operands(args.begin() + 1, args.end());
  // Both bounds are inclusive: {"verify", 0, 1} accepts no operand or one.
  struct Command {
    const char* name;
    size_t min_operands, max_operands;
  };
  constexpr Command kCommands[] = {{"register", 1, 1},
                                   {"unregister", 1, 1},
                                   {"list", 0, 0},
                                   {"verify", 0, 1},
                                   {"describe", 1, 1}};
  const Command* found = nullptr;
  for (const Command& c : kCommands)
    if (command == c.name) found = &c;
  if (found == nullptr)
    return tool_command_line::ReportBadUsage(kTool, "unknown command " + Quote(command), err);
  // This check is what makes operands[0] valid in the calls below. "register" alone has 0
  // operands, under its minimum of 1, and gets "takes one library file"; "list extra" has 1, over
  // its maximum of 0, and gets "takes no argument".
  if (operands.size() < found->min_operands || operands.size() > found->max_operands) {
    return tool_command_line::ReportBadUsage(
        kTool,
        command + (found->max_operands == 0 ? " takes no argument" : " takes one library file"),
        err);
  }

  // The names here must match kCommands. Describe needs no test of its own, as the lookup has
  // already turned away unknown names; a new command without a line here would end up in it.
  try {
    if (command == "register") return Register(operands[0], out);
    if (command == "unregister") return Unregister(operands[0], out, err);
    if (command == "list") return List(out);
    if (command == "verify") return Verify(operands, out, err);
    return Describe(operands[0], out);
  } catch (const ComError& error) {
    // The number is printed beside the text, for example "(error 53)" for a library file that does
    // not exist.
    err << "regcomp: " << Text(error) << " (error " << error.number() << ")\n";
    return kFailure;
  }
}

}  // namespace regcomp_tool
