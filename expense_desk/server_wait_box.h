// The desk's answer to the engine's waits for a database server (database_engine/server_wait.h).
// The expense panel's commands run on the window's thread, so a server that does not answer would
// freeze the window up to the engine's deadline (30 s by default). Instead, after a second of
// waiting a box over the window says so, with "Stop waiting": the window is drawn meanwhile, and
// a click on it ends the wait as its deadline would (the change is not stored; what was typed
// stays on screen). Waits on other threads (the row counter, the summary) are not asked about.
#ifndef EXPENSE_DESK_SERVER_WAIT_BOX_H_
#define EXPENSE_DESK_SERVER_WAIT_BOX_H_

class QWidget;

namespace container {

// Shows the box over `window` from now on (null: no box, the engine waits to its deadline).
// Called on the window's thread.
void AnswerServerWaitsOver(QWidget* window);

}  // namespace container

#endif  // EXPENSE_DESK_SERVER_WAIT_BOX_H_
