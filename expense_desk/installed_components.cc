/*
 * Registers the component libraries found in an installed folder, then tells the user which
 * registered libraries fail to load. The first step gives up quietly when the registry cannot be
 * read and leaves that failure to the second, so the check has to run after the registration. Both
 * handle a ComError from the catalog themselves instead of passing it to the caller.
 */
#include "expense_desk/installed_components.h"

#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "container/component_catalog.h"
#include "container/form_canvas.h"
#include "container/user_dialogs.h"

namespace container {

using automation::ComError;

namespace {

// What to do about a library that does not load.
QString LibraryFix(const std::string& library_path) {
  const QString file = QString::fromStdString(library_path);
  std::error_code ignored;
  // A path that cannot be examined counts as missing too, because this form of exists returns
  // false on an error instead of throwing.
  if (!std::filesystem::exists(library_path, ignored))
    return QStringLiteral(
               "The file %1 is missing. Build or copy it back, or register the library where "
               "it lies now with File > Register library; \"regcomp unregister %1\" removes "
               "the entries of the missing file.")
        .arg(file);
  return QStringLiteral(
             "Register it again with File > Register library (or \"regcomp register %1\") once "
             "the reason under Details is mended.")
      .arg(file);
}

}  // namespace

void RegisterInstalledComponents(ComponentCatalog& catalog, std::filesystem::path folder,
                                 UserDialogs& dialogs) {
  std::error_code failed;
  if (!std::filesystem::is_directory(folder, failed)) return;  // not an installed desk
  // Makes the path absolute with its links resolved, so the paths registered below do not depend
  // on the directory the desk was started from.
  folder = std::filesystem::canonical(folder, failed);
  if (failed) return;
  std::vector<automation::RegistryEntry> registered;
  try {
    registered = catalog.registry().Load();
  } catch (const ComError&) {
    // Reported by the check that follows.
    return;
  }
  std::vector<std::filesystem::path> libraries;
  for (const auto& file : std::filesystem::directory_iterator(folder, failed)) {
    const std::string extension = file.path().extension().string();
    if (extension == ".ocx" || extension == ".dll") libraries.push_back(file.path());
  }
  // Directory iteration has no specified order; sorting keeps the order of registration and of any
  // error dialogs repeatable.
  std::sort(libraries.begin(), libraries.end());
  for (const std::filesystem::path& library : libraries) {
    // Compares the files themselves, not the spelling of their paths, so an entry that reaches the
    // library through a link or a ".." still counts as known. For an entry whose file is gone,
    // equivalent returns false through the error code, so it matches nothing and the search goes
    // on.
    const bool known = std::any_of(registered.begin(), registered.end(), [&](const auto& entry) {
      std::error_code ignored;
      return std::filesystem::equivalent(entry.library_path, library, ignored);
    });
    if (known) continue;
    // Caught inside the loop, so a library that fails gets its own dialog and the ones after it
    // are still registered.
    try {
      catalog.RegisterLibrary(library.string());
      std::fprintf(stderr, "expense-desk: registered %s\n", library.c_str());
    } catch (const ComError& error) {
      ReportError(dialogs,
                  QStringLiteral("The installed library %1 could not be registered; the desk "
                                 "cannot use its components. Install it again, or register "
                                 "it with File > Register library.")
                      .arg(QString::fromStdString(library.string())),
                  error);
    }
  }
}

void ReportLibraryProblems(ComponentCatalog& catalog, FormCanvas& canvas, UserDialogs& dialogs) {
  try {
    // One dialog for each library that does not load, whatever the number of its classes.
    std::map<std::string, std::vector<const CatalogProblem*>> by_library;
    // The map holds pointers into this vector, so it must stay in place and unchanged until the
    // loop over the libraries is done.
    const std::vector<CatalogProblem> problems = catalog.Verify();
    for (const CatalogProblem& problem : problems)
      by_library[problem.library_path].push_back(&problem);
    for (const auto& [library, classes] : by_library) {
      QStringList names;
      for (const CatalogProblem* problem : classes) {
        names << QString::fromStdString(problem->prog_id);
        canvas.MarkReported(problem->prog_id);
      }
      // Three failing classes of one library give one dialog that names all three, with the first
      // one's reason. The front element exists because a key enters the map only together with a
      // problem.
      ReportError(
          dialogs,
          QStringLiteral("The component library %1 does not load, so %2 cannot be "
                         "used. %3")
              .arg(QString::fromStdString(library), names.join(QStringLiteral(", ")),
                   LibraryFix(library)),
          ComError(automation::error_number::kCantCreateObject, automation::Utf16FromUtf8(library),
                   automation::Utf16FromUtf8(classes.front()->why)));
    }
  } catch (const ComError& error) {
    ReportError(dialogs,
                QStringLiteral("The component registry %1 cannot be read; no component can be "
                               "loaded until it is mended or removed.")
                    .arg(QString::fromStdString(catalog.registry().path())),
                error);
  }
}

}  // namespace container
