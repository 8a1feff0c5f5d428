// The program's string table. Every text the interface shows is stored three
// times in a row: the English text at its id, the Traditional Chinese text at
// id + 1 and the Simplified Chinese text at id + 2.
#pragma once

#include <string_view>
#include <vector>

// The text stored at `id`, or nothing (an empty view with a null data
// pointer) when the table has none.
std::u16string_view fnFindTableString(int id);

// The English ids of the table, ascending.
std::vector<int> fnGetTableIds();
