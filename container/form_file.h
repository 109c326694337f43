// A form as the container stores it: the controls placed on it, each with its ProgID, its
// extender Name, its position and extent in twips, and the property set it wrote for itself.
//
// The file is readable text:
//
//   # any comment line
//   form 3
//   caption "Expense desk"
//   size 9600 6000
//   control "Spendpanel.ctlExpenseDetail" "ctlExpenseDetail1"
//     rect 120 120 3915 1965
//     property "Caption" String "Expenses"
//   end
//   end form
//
// `form <version>` comes first; `caption` and `size` are optional and come before the first
// control; each control block holds one `rect` and any number of `property` lines; `end form`
// closes the file, so that a file cut short between two control blocks is refused instead of
// reading as a form with fewer controls (which the next save would make for good). Texts are
// quoted and values written as the host's stored values are (control_host/value_text.h), so a
// value comes back exactly. Names of controls are unique without regard to case, and so are the
// names of one control's properties. Versions 1 and 2 (no closing line; version 1 quoted its
// dates) still read.
#ifndef CONTAINER_FORM_FILE_H_
#define CONTAINER_FORM_FILE_H_

#include <string>
#include <string_view>
#include <vector>

#include "automation/variant.h"
#include "site_core/property_set.h"

namespace container {

// The version this container writes, and the oldest it reads.
inline constexpr int kFormFileVersion = 3;
// The first version that closes the file with `end form`.
inline constexpr int kClosedFormFileVersion = 3;
inline constexpr int kOldestFormFileVersion = 1;
// The largest position or size, in twips, that a form holds (either sign for a position).
inline constexpr float kLargestFormTwips = 10'000'000.0f;

using control_host::PropertySet;

struct FormControl {
  std::string prog_id;                             // "Spendpanel.ctlExpenseDetail"
  std::u16string name;                             // the extender Name, "ctlExpenseDetail1"
  float left = 0, top = 0, width = 0, height = 0;  // twips, on the form
  PropertySet properties;
};

struct FormDocument {
  std::u16string caption;
  float width = 0, height = 0;  // twips; 0 when the file gives no size
  std::vector<FormControl> controls;
};

// The text form. Every value a PropertySet holds has one, so writing cannot fail.
std::string SerializeForm(const FormDocument& form);

// Reads the text form; a pure function that is safe on any input. Throws ComError 321 whose
// description begins "<origin>, line <n>: " and says what is wrong there.
FormDocument ParseForm(std::string_view text, std::string_view origin);

// Writes the file atomically: a temporary file beside it, flushed to disk, renamed over the old
// one, so a crash leaves either the old form or the new one. Throws ComError 75 naming the file.
void SaveFormFile(const std::string& path, const FormDocument& form);
// Throws ComError 53 when the file does not exist, 75 when it cannot be read or is no regular
// file of at most 16 MiB (a FIFO or a device is refused at once, never waited on or read without
// end), 321 when damaged.
FormDocument LoadFormFile(const std::string& path);

}  // namespace container

#endif  // CONTAINER_FORM_FILE_H_
