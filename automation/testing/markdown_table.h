// Reading a table of a README, so that a test can hold the documentation to the code's own list
// (of error numbers, say): a number missing from either side fails the test.
#ifndef AUTOMATION_TESTING_MARKDOWN_TABLE_H_
#define AUTOMATION_TESTING_MARKDOWN_TABLE_H_

#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace automation::testing {

// The cells of each row of the first Markdown table after the first line that starts with
// `heading` in the file at `path`, trimmed; the header row and the |---| line are left out.
// Throws std::runtime_error when the file, the heading or the table is not there, so that a
// renamed heading fails the test rather than checking nothing.
inline std::vector<std::vector<std::string>> MarkdownTableAfter(const std::string& path,
                                                                std::string_view heading) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::string line;
  bool found = false;
  while (!found && std::getline(in, line)) found = line.starts_with(heading);
  if (!found) throw std::runtime_error(path + " has no line starting with " + std::string(heading));
  std::vector<std::vector<std::string>> rows;
  bool in_table = false;
  bool header_seen = false;
  while (std::getline(in, line)) {
    if (!line.starts_with("|")) {
      if (in_table) break;
      continue;
    }
    in_table = true;
    if (!header_seen) {  // the header row; the |---| line follows it
      header_seen = true;
      std::getline(in, line);
      continue;
    }
    std::vector<std::string> cells;
    std::stringstream cells_in(line.substr(1));
    std::string cell;
    while (std::getline(cells_in, cell, '|')) {
      const size_t first = cell.find_first_not_of(' ');
      const size_t last = cell.find_last_not_of(' ');
      cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
    }
    rows.push_back(std::move(cells));
  }
  if (rows.empty()) throw std::runtime_error(path + " has no table after " + std::string(heading));
  return rows;
}

// Of such a table, the rows whose first cell is a number: that number and the cell `column`.
inline std::map<int, std::string> NumberedRows(const std::vector<std::vector<std::string>>& rows,
                                               size_t column) {
  std::map<int, std::string> numbered;
  for (const std::vector<std::string>& row : rows) {
    if (row.empty() || row[0].empty() || !std::isdigit(static_cast<unsigned char>(row[0][0])))
      continue;
    numbered[std::stoi(row[0])] = column < row.size() ? row[column] : "";
  }
  return numbered;
}

}  // namespace automation::testing

#endif  // AUTOMATION_TESTING_MARKDOWN_TABLE_H_
