// What an expense component must not include: the tools' operations on a whole file.
#include "database_engine/expense_file.h"

int LayeringCheckCrossingTools() {
  return 0;
}
