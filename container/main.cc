// The expense desk.
//
//   expense-desk [--database FILE] [--form FILE] [--screenshot PNG]
//
// --screenshot shows the desk, writes a picture of its window to PNG and quits (with
// QT_QPA_PLATFORM=offscreen it needs no display).
#include <QApplication>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <string>

#include "container/expense_desk.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("expense-desk"));

  container::DeskOptions options;
  std::string screenshot;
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
    } else if (argument == "--form") {
      options.form_path = value();
    } else if (argument == "--screenshot") {
      screenshot = value();
    } else {
      std::fprintf(stderr,
                   "usage: expense-desk [--database FILE] [--form FILE] [--screenshot PNG]\n");
      return 2;
    }
  }

  container::ExpenseDesk desk(options);
  desk.resize(820, 470);
  desk.show();
  if (!screenshot.empty()) {
    QTimer::singleShot(300, &desk, [&desk, &screenshot] {
      const bool saved = desk.grab().save(QString::fromStdString(screenshot), "PNG");
      if (!saved) std::fprintf(stderr, "expense-desk: cannot write %s\n", screenshot.c_str());
      QApplication::exit(saved ? 0 : 1);
    });
  }
  return QApplication::exec();
}
