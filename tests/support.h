// Shared by the end-to-end tests: a scratch folder, the real program run over pipes, and record
// bytes built by hand from the documented layout (not from the program's own struct).
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

// A fresh folder under /tmp, removed with everything in it at the end of the test.
class scratch {
public:
    scratch();
    ~scratch();
    scratch(const scratch&) = delete;
    scratch& operator=(const scratch&) = delete;

    const std::string& dir() const { return dir_; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;

private:
    std::string dir_;
};

struct outcome {
    std::string out;   // everything the program wrote to standard output
    std::string err;   // and to standard error (runpiped only)
    int code = -1;     // exit status, or -1 when a signal ended it
    int signal = 0;    // the signal that ended it, or 0
    long peakkib = 0;  // with watchmemory: its largest resident memory, in KiB
};

struct runoptions {
    rlim_t filesizelimit = RLIM_INFINITY;  // RLIMIT_FSIZE
    std::vector<std::string> before;       // a command that runs the program, strace for one
    std::vector<std::string> arguments;    // the program's own
    int killafter_us = -1;                 // killsignal this long after the start
    std::string killwhen;                  // or as soon as this file exists (looked for every millisecond)
    int killsignal = SIGKILL;              // what either sends
    std::string stdoutpath;                // standard output goes to this file instead of a pipe
    bool closestdout = false;              // or is closed
    bool ignoresigpipe = false;            // the program starts with SIGPIPE ignored
    bool thisbuild = false;                // this build's program even when a Windows one is under test
    std::vector<std::string> env;          // NAME=value, in place of the test's own settings of NAME
    bool watchmemory = false;              // notes the peak memory of the program it ends as (after
                                           // the execs of `before`), as the system counts it
};

// The Windows build under test, run through Wine, when CLOTHING_EXE names one; empty otherwise.
std::string windowsprogram();

// True when a command of this name is on the PATH.
bool installed(const std::string& command);

// Runs the program in dir with input as its standard input, through pipes. A Windows build's
// console line ends (CR LF) come back as plain line ends.
outcome runpiped(const std::string& dir, const std::string& input, runoptions opts = {});
// A stock large enough that making and syncing a new file takes a while, and what a remove of
// Shirt keeps of it; and a sheet of new items, with the records it makes.
struct largechange {
    std::string stock, kept, sheet, rows;
};
const largechange& large();

// Options that give the program, as standard input, the file `sheet` of the scratch folder and then
// the end of the input `seconds` later: a sheet read from a pipe that stalls before its end.
runoptions stalledsheet(const std::string& sheet, int seconds, std::vector<std::string> arguments);

// Runs the program in the scratch folder with these arguments and this input, through pipes.
outcome runwith(const scratch& s, std::vector<std::string> args, const std::string& input = "");

// The program running in dir with its standard input and output on pipes, driven a step at a
// time: what it shows can be awaited before the next input is sent.
class session {
public:
    explicit session(const std::string& dir, const runoptions& opts = {});
    ~session();
    session(const session&) = delete;
    session& operator=(const session&) = delete;

    void send(const std::string& text);
    // Waits until the output after the last text awaited holds text; false when it did not in time.
    bool expect(const std::string& text, int ms = 20000);
    // Stops reading what it shows, as a reader at the end of a pipe that goes away.
    void closeoutput();
    // Ends its input and waits for it to end: all it showed, and how it ended.
    outcome finish();
    // For a failed expect: what it showed since the last text awaited, what it wrote to standard
    // error so far, and whether it has ended.
    std::string report();

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string out_text_;
    size_t mark_ = 0;
};

// A command running in a tmux pane (a real terminal emulator) on a tmux server of its own,
// which ends with it.
class tmuxpane {
public:
    explicit tmuxpane(const std::string& command, int width = 200, int height = 50);
    ~tmuxpane();
    tmuxpane(const tmuxpane&) = delete;
    tmuxpane& operator=(const tmuxpane&) = delete;

    // A tmux command on this server, with what it printed.
    std::string run(const std::string& args) const;
    // Keys as send-keys takes them: "0 Enter", "Up", "x".
    void keys(const std::string& keys) const;
    // What the pane shows now, a line each.
    std::string screen() const;
    // Waits until the pane shows text; false when it did not in time.
    bool await(const std::string& text, int ms = 20000) const;

private:
    std::string socket_;
};

// Takes the lock a change of the program takes on the file at path, as another copy would;
// returns the descriptor that holds it until it is closed, or -1.
int holdlock(const std::string& path);

// The 168 bytes of one record, laid out field by field, zeros elsewhere.
std::string record(const std::string& name, const std::string& size, const std::string& colour,
                   int32_t quantity, int64_t price);

// A journal as the README lays it out: the mark, where the change goes, the file's length before,
// the bytes after and before (zeros past the old end), and FNV-1a of all that.
std::string journal(int64_t at, int64_t oldsize, const std::string& after, const std::string& before);

// Records the tests share. Inline, so that they are made before any test file's own tables.
namespace items {
inline const std::string shirt = record("Shirt", "M", "Blue", 12, 350);
inline const std::string shirt2 = record("Shirt", "XL", "Red", 1, 499);
inline const std::string pants = record("Pants", "L", "Black", 3, 900);
inline const std::string cap = record("Cap", "S", "Grey", 0, -5);
inline const std::string jacket = record("Jacket", "S", "Green", 7, 1200);
}  // namespace items

// The program's fixed texts, as a user sees them.
namespace texts {
extern const std::string menu;
extern const std::string wrongchoice;
extern const std::string confirmexit;
extern const std::string thanks;
extern const std::string retryexit;
extern const std::string notfound;
std::string title(int indent, const std::string& name);
extern const std::string listheading;
extern const std::string addintro;      // the add screen up to and with its last prompt
extern const std::string added;
extern const std::string addmore;
// One visit to the edit screen that asks for matches records, and one to the remove screen.
std::string editvisit(int matches, const std::string& outcome);
extern const std::string updated;
std::string removevisit(const std::string& outcome);
extern const std::string removed;
extern const std::string removenotfound;
std::string row(const std::string& name, const std::string& size, const std::string& colour,
                const std::string& quantity, const std::string& price, int pad1, int pad2, int pad3,
                int pad4);
// The listing's row for a record's 168 bytes, worked out apart from the program, by the table's
// rules: each text followed by blanks up to 27, 23 and 26 columns; after the quantity, of d
// digits (0 for none above zero), 22 + d blanks for d up to 3 and 32 - d from 4 on; then the price.
std::string listed(const std::string& record);
}  // namespace texts
