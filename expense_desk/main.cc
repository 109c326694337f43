// The expense desk.
//
//   expense-desk [--database FILE|URI | --new-database FILE] [--form FILE] [--screenshot PNG]
//
// --database opens a database that exists; a missing one is an error, never a file made
// silently (a mistyped name would otherwise open an empty ledger). --new-database makes an
// empty expense database there on purpose, then opens it. Without either, the desk opens its
// own database in its data folder, made with sample rows on the first run.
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
#include <string>

#include "automation/error.h"
#include "automation/registry/registry.h"
#include "automation/registry/safe_file.h"
#include "database_engine/engine.h"
#include "database_engine/expense_file.h"
#include "database_engine/server_name.h"
#include "expense_desk/expense_desk.h"

namespace {

constexpr char kUsage[] =
    "usage: expense-desk [--database FILE|URI | --new-database FILE] [--form FILE] "
    "[--screenshot PNG]\n"
    "  a URI (postgresql://...) opens the table Expenses of a PostgreSQL database\n";

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts: the libraries and the desk then name one registry file whatever
  // folder they run in.
  automation::MakeRegistryPathAbsolute();
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("expense-desk"));

  container::DeskOptions options;
  std::string screenshot, new_database;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "expense-desk: %s needs a value\n", argument.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (argument == "--database") {
      options.database_path = value();
    } else if (argument == "--new-database") {
      new_database = value();
    } else if (argument == "--form") {
      options.form_path = value();
    } else if (argument == "--screenshot") {
      screenshot = value();
    } else {
      std::fprintf(stderr, "%s", kUsage);
      return 2;
    }
  }
  if (!new_database.empty()) {
    if (!options.database_path.empty()) {
      std::fprintf(stderr, "expense-desk: give --database or --new-database, not both\n%s", kUsage);
      return 2;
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
  // Room for the form, the record and the summary, but never more than the screen has (a
  // laptop at 144 DPI has fewer logical pixels than that).
  QSize size(1040, 760);
  if (const QScreen* screen = desk.screen())
    size = size.boundedTo(screen->availableGeometry().size());
  desk.resize(size.expandedTo(desk.minimumSizeHint()));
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
