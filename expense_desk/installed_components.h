// The component libraries an installed desk brings, and the libraries that do not load: what
// the desk does about them as it starts.
#ifndef EXPENSE_DESK_INSTALLED_COMPONENTS_H_
#define EXPENSE_DESK_INSTALLED_COMPONENTS_H_

#include <filesystem>

namespace container {

class ComponentCatalog;
class FormCanvas;
class UserDialogs;

// An installed desk's first start: registers the libraries of `folder` (lib/expense-components
// beside the program's bin folder) that the registry does not name yet, one line on standard
// error each. A folder that does not exist is no installed desk: nothing is done.
void RegisterInstalledComponents(ComponentCatalog& catalog, std::filesystem::path folder,
                                 UserDialogs& dialogs);

// One dialog for each registered library that does not load, naming its classes and what to do;
// the canvas then does not report them again when a form places them.
void ReportLibraryProblems(ComponentCatalog& catalog, FormCanvas& canvas, UserDialogs& dialogs);

}  // namespace container

#endif  // EXPENSE_DESK_INSTALLED_COMPONENTS_H_
