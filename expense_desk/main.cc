// The expense desk.
//
//   expense-desk [--database FILE|URI | --new-database FILE] [--form FILE] [--screenshot PNG]
//   expense-desk --help | --version
//
// --database opens a database that exists; a missing one is an error, never a file made
// silently (a mistyped name would otherwise open an empty ledger). --new-database makes an
// empty expense database there on purpose, then opens it. Without either, the desk opens the
// database it last had open (remembered in $XDG_CONFIG_HOME/expense-desk/settings) while it
// is still there, else its own database in its data folder, made with sample rows on the
// first run. The window's place, size and docks and the last form are remembered too.
//
// --screenshot shows the desk, writes a picture of its window to PNG and quits (with
// QT_QPA_PLATFORM=offscreen it needs no display).
#include <QApplication>
#include <QBuffer>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "automation/error.h"
#include "automation/registry/registry.h"
#include "automation/registry/safe_file.h"
#include "database_engine/engine.h"
#include "database_engine/expense_file.h"
#include "database_engine/server_name.h"
#include "expense_desk/desk_settings.h"
#include "expense_desk/expense_desk.h"
#include "tools/command_line/command_line.h"

namespace {

constexpr char kUsage[] =
    "usage: expense-desk [--database FILE|URI | --new-database FILE] [--form FILE]\n"
    "                    [--screenshot PNG]\n"
    "  --database FILE|URI  open this expense database (it must exist); a URI\n"
    "                       (postgresql://...) opens the table Expenses of a PostgreSQL\n"
    "                       database. Without it the desk opens the one it last had open,\n"
    "                       else its own (made with sample rows on the first start)\n"
    "  --new-database FILE  make an empty expense database there, then open it\n"
    "  --form FILE          the form to show and save (default: the last one, else the\n"
    "                       desk's own)\n"
    "  --screenshot PNG     show the window, write a picture of it to PNG and quit\n"
    "  -h, --help           print this text\n"
    "  --version            print the version\n"
    "Qt's own options (-platform NAME, -style NAME, ...) are taken as well. What the desk\n"
    "remembers between runs is in $XDG_CONFIG_HOME/expense-desk/settings (~/.config).\n";

constexpr tool_command_line::ToolInfo kTool{"expense-desk", kUsage};
constexpr tool_command_line::OptionSpec kOptions[] = {tool_command_line::kHelpOption,
                                                      tool_command_line::kVersionOption,
                                                      {"database", 0, "FILE"},
                                                      {"new-database", 0, "FILE"},
                                                      {"form", 0, "FILE"},
                                                      {"screenshot", 0, "PNG"}};

// A command line that is wrong: one line that says what and where the options are, exit 2.
int ReportWrongCommandLine(std::string_view problem) {
  std::fprintf(stderr, "expense-desk: %.*s (expense-desk --help lists the options)\n",
               static_cast<int>(problem.size()), problem.data());
  return tool_command_line::kBadUsage;
}

// --help and --version are answered before Qt starts, so that they work without a display.
// Qt's own options are not known yet at this point, so only these two are looked for (a value
// of one of the desk's options is skipped: --form --help names a form).
std::optional<int> AnswerHelpOrVersion(std::span<const std::string> args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& argument = args[i];
    if (argument == "--") break;
    std::string_view name = argument;
    if (!name.starts_with("--")) {
      if (name == "-h")
        name = "--help";
      else
        continue;
    }
    name.remove_prefix(2);
    if (name == tool_command_line::kHelpOption.name ||
        name == tool_command_line::kVersionOption.name) {
      tool_command_line::ParsedArguments asked;
      asked.options[std::string(name)] = "";
      return tool_command_line::HandleHelpAndVersion(kTool, asked, std::cout);
    }
    for (const tool_command_line::OptionSpec& option : kOptions)
      if (!option.value_name.empty() && name == option.name) ++i;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (const std::optional<int> answered =
          AnswerHelpOrVersion(std::vector<std::string>(argv + 1, argv + argc)))
    return *answered;
  // Before any thread starts: the libraries and the desk then name one registry file whatever
  // folder they run in.
  automation::MakeRegistryPathAbsolute();
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("expense-desk"));

  // Qt has taken its own options off the line by now; what is left is the desk's.
  tool_command_line::ParsedArguments arguments;
  try {
    arguments = tool_command_line::ParseArguments(std::vector<std::string>(argv + 1, argv + argc),
                                                  kOptions);
  } catch (const tool_command_line::UsageError& error) {
    return ReportWrongCommandLine(error.what());
  }
  if (!arguments.operands.empty())
    return ReportWrongCommandLine("unexpected argument " +
                                  tool_command_line::Quote(arguments.operands[0]));
  container::DeskOptions options;
  options.settings_path = container::DeskSettingsPath();
  options.database_path = arguments.Value("database").value_or("");
  options.form_path = arguments.Value("form").value_or("");
  const std::string screenshot = arguments.Value("screenshot").value_or("");
  const std::string new_database = arguments.Value("new-database").value_or("");
  if (!new_database.empty()) {
    if (!options.database_path.empty()) {
      return ReportWrongCommandLine("give --database or --new-database, not both");
    }
    try {
      database_engine::CreateExpenseDatabase(new_database);
    } catch (const automation::ComError& error) {
      std::fprintf(stderr, "expense-desk: error %d: %s\n", error.number(),
                   automation::Utf8FromUtf16(error.description()).c_str());
      return 1;
    }
    options.database_path = new_database;
  } else if (!options.database_path.empty() &&
             !database_engine::IsServerName(options.database_path) &&
             !std::filesystem::exists(options.database_path)) {
    // A connection string given where a file belongs is a file name here, and may carry a
    // password.
    const std::string shown = database_engine::MaskedServerName(options.database_path);
    std::fprintf(stderr,
                 "expense-desk: the database \"%s\" does not exist. To start an empty expense "
                 "database there, run: expense-desk --new-database \"%s\"\n",
                 shown.c_str(), shown.c_str());
    return 1;
  }

  container::ExpenseDesk desk(options);
  // Where and as large as it was left; the first time, room for the form, the record and the
  // summary, but never more than the screen has (a laptop at 144 DPI has fewer logical pixels
  // than that).
  if (!desk.restored_geometry()) {
    QSize size(1040, 760);
    if (const QScreen* screen = desk.screen())
      size = size.boundedTo(screen->availableGeometry().size());
    desk.resize(size.expandedTo(desk.minimumSizeHint()));
  }
  desk.show();
  if (!screenshot.empty()) {
    QTimer::singleShot(300, &desk, [&desk, &screenshot] {
      QByteArray png;
      QBuffer buffer(&png);
      buffer.open(QIODevice::WriteOnly);
      bool saved = desk.grab().save(&buffer, "PNG");
      if (saved) {
        try {
          automation::FileWriteOptions file;
          file.what = "the screenshot";
          automation::WriteFileSafely(screenshot, std::string_view(png.constData(), png.size()),
                                      file);
        } catch (const automation::ComError& error) {
          std::fprintf(stderr, "expense-desk: error %d: %s\n", error.number(),
                       automation::Utf8FromUtf16(error.description()).c_str());
          saved = false;
        }
      } else {
        std::fprintf(stderr, "expense-desk: the window could not be drawn as a picture\n");
      }
      QApplication::exit(saved ? 0 : 1);
    });
  }
  return QApplication::exec();
}
