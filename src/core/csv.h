// Writing CSV as spreadsheet programs read it: fields separated by ",", each
// row ended by a line feed; a field holding a comma, a double quote, a
// carriage return or a line feed, or beginning with white space, is put in
// double quotes with every inner double quote doubled.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace core {

// One field as it is written.
std::string CsvField(std::string_view v);
// Appends one row and its line feed to out.
void AppendCsvRow(std::string& out, const std::vector<std::string>& fields);

}  // namespace core
