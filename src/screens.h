// The screens: the main menu and what each of its choices shows and asks.
#pragma once

#include <cstddef>

#include "record.h"

// Runs the main menu until the exit is confirmed or the input ends; returns the exit status:
// 0 after a confirmed exit or when the input ended at the menu, 1 when it ended anywhere else.
int menuloop();

// Room formatrow needs: the longest row, and slack for its fixed-width copies past the row's end.
constexpr size_t rowmax = 4 + 3 * 50 + 27 + 23 + 26 + 11 + 27 + 20;
// Writes the listing's row for c into row (rowmax bytes); returns its length.
size_t formatrow(const clothesinfo& c, char* row);
