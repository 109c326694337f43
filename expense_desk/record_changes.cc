// The record's changes settled: the save-changes question before the record goes, and the write
// conflict an Update meets when another program changed or deleted the row. FormController's
// members of that one job (form_controller.h).
#include <QString>
#include <array>
#include <vector>

#include "container/event_queue.h"
#include "container/form_canvas.h"
#include "database_engine/engine_errors.h"
#include "expense_desk/desk_dialogs.h"
#include "expense_desk/form_controller.h"

namespace container {

bool FormController::SettleRecordChanges() {
  RecordEditor& record = *parts_.record;
  if (!record.modified() || expense_ == nullptr) return true;
  const QString id = record.is_blank() ? QString() : record.Text(RecordField::kExpenseId);
  switch (parts_.dialogs->Ask(SaveRecordQuestion(id))) {
    case kSaveChoice:
      return SaveRecord();
    case kDiscardChoice:
      ShowRecord();
      return true;
    default:
      return false;
  }
}

bool FormController::SaveRecord() {
  // Inside another event the click would wait in the queue, and whether it stored anything
  // would not be known here.
  if (parts_.canvas->events().busy()) return false;
  if (!ClickPanelButton(parts_.record->is_blank() ? u"cmdNew" : u"cmdUpdate")) return false;
  // Another program's change met on the way is settled now, not once the event loop is back.
  if (pending_conflict_ != 0) SettleConflict();
  // A stored record is shown again, as stored; a refusal (already said) leaves it as typed.
  return !parts_.record->modified();
}

std::array<QString, kRecordFieldCount> FormController::FieldTexts() const {
  std::array<QString, kRecordFieldCount> texts;
  for (size_t i = 0; i < kRecordFieldCount; ++i)
    texts[i] = parts_.record->Text(static_cast<RecordField>(i));
  return texts;
}

void FormController::PutTyped(const std::array<QString, kRecordFieldCount>& typed) {
  for (size_t i = 0; i < kRecordFieldCount; ++i) {
    const RecordField field = static_cast<RecordField>(i);
    if (FieldInfo(field).editable) parts_.record->SetText(field, typed[i]);
  }
}

bool FormController::ReadRowAgain(const QString& id) {
  // Every move reads the row it lands on. Prev then Next comes back to the row from anywhere
  // (Prev on the first row stays there, and reads it).
  if (!MovePanel(u"cmdPrev")) return false;
  if (parts_.record->Text(RecordField::kExpenseId) == id) return true;
  return MovePanel(u"cmdNext") && parts_.record->Text(RecordField::kExpenseId) == id;
}

void FormController::SettleConflict() {
  int32_t number = pending_conflict_;
  pending_conflict_ = 0;
  if (number == 0 || expense_ == nullptr) return;
  const std::array<QString, kRecordFieldCount> typed = FieldTexts();
  const QString id = typed[static_cast<size_t>(RecordField::kExpenseId)];
  std::vector<FieldComparison> compared;
  if (number == database_engine::engine_error::kRowChanged) {
    if (ReadRowAgain(id)) {
      const std::array<QString, kRecordFieldCount> theirs = FieldTexts();
      for (size_t i = 0; i < kRecordFieldCount; ++i) {
        const RecordField field = static_cast<RecordField>(i);
        if (FieldInfo(field).editable)
          compared.push_back({QString::fromUtf8(FieldInfo(field).label), theirs[i], typed[i]});
      }
      // On screen stays what was typed, whatever is chosen below.
      PutTyped(typed);
    } else {
      // Gone meanwhile: the moves showed another row; what was typed goes back over it.
      PutTyped(typed);
      number = database_engine::engine_error::kRowDeleted;
    }
  }
  if (number == database_engine::engine_error::kRowChanged) {
    switch (parts_.dialogs->Ask(ChangedRowQuestion(id, compared))) {
      case kKeepMine:
        // The row was read again, so this Update is measured against their version; should
        // it change once more meanwhile, the person is asked again.
        ClickPanelButton(u"cmdUpdate");
        if (pending_conflict_ != 0) SettleConflict();
        break;
      case kTakeTheirs:
        ShowRecord();
        break;
      default:
        break;  // kept on screen, not saved
    }
    return;
  }
  std::vector<std::array<QString, 2>> fields;
  for (size_t i = 0; i < kRecordFieldCount; ++i) {
    const RecordField field = static_cast<RecordField>(i);
    if (FieldInfo(field).editable)
      fields.push_back({QString::fromUtf8(FieldInfo(field).label), typed[i]});
  }
  switch (parts_.dialogs->Ask(DeletedRowQuestion(id, fields))) {
    case kSaveAsNew:
      ClickPanelButton(u"cmdNew");
      break;
    case kDiscardMine:
      MovePanel(u"cmdFirst");
      break;
    default:
      break;
  }
}

}  // namespace container
