// The console: the only code that knows about terminals. It clears the screen, waits for a key and
// reads typed items, from standard input and output unless a test hands it other streams.
#pragma once

#include <cstdint>
#include <iosfwd>

namespace console {

// Drives the dialogue through these streams instead; neither is then treated as a terminal.
void use(std::istream& in, std::ostream& out);
std::ostream& out();

// True once standard input has ended: the dialogue cannot go on.
bool ended();

// Empties the terminal window; writes nothing when the output is not a terminal.
void clear();
// Waits for one key press, unechoed, straight from the terminal; returns at once when the input
// is not a terminal, so that scripts can drive the program.
void waitkey();

// Prints the prompt and reads a text item of at most 49 characters into field, asking again
// after a longer one. False when the input ended.
bool readtext(const char* prompt, char (&field)[50]);
// Prints the prompt and reads a whole number that fits, asking again after anything else.
bool readnumber(const char* prompt, int32_t& value);
bool readnumber(const char* prompt, int64_t& value);
// Reads the menu choice; anything that is not a 32-bit number reads as 0.
bool readchoice(int32_t& value);
// Reads the next non-blank character.
bool readanswer(char& answer);

}  // namespace console
