// The calls that differ from one system to another: files, locks, file identity, the process and
// the console. platform_posix.cpp and platform_windows.cpp implement them; the build picks one.
// Every call that can fail returns 0 or an errno value (or one of the reasons below).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Reasons the system has no errno for.
enum : int {
    notregular = -1,     // a pipe, a device or a socket where a file of records should be
    elsewhere = -2,      // the name leads elsewhere: to another file than the one open
    itself = -3,         // the name of a file to delete is a name of the inventory itself
    untrustedlink = -4,  // a link made by someone other than this user, the folder's owner or root,
                         // in a folder that others may write: it is not followed
    untrusted = -5,      // someone who may not write the inventory could have written the file
    foreignlink = -6,    // a link made by a user who may not write the file it leads to: no change
                         // is made through it
    sharednames = -7,    // the file has other names, in a folder where others may give it more
    sidefile = -8,       // a file the program keeps beside the inventory, not the user's to write
};

// An open file or folder: a descriptor, or a Windows handle; nohandle when closed.
using handle = intptr_t;
constexpr handle nohandle = -1;
// The current folder, open for as long as the process: a name in it may be a path, which is
// followed as the system follows it (for the files the user names on the command line).
constexpr handle here = -100;

enum class openmode {
    reading,    // an existing regular file, to read
    appending,  // a regular file, to read and write, created when missing
    updating,   // an existing regular file, to read and write
    creating,   // a new file, to write; never one that exists
    streaming,  // anything that can be read but a folder (a file, a pipe, a device), links followed
    staging,    // a new file of no name in the folder, to write and read back; it goes when it is
                // closed or the process ends (where a file must have a name, name is it meanwhile)
    publishing, // as creating, but with the permissions the user's new files get (the umask), as a
                // file the user hands on
};

// What a name itself is (a link not followed).
struct nameinfo {
    bool regular = false;  // a regular file
    bool folder = false;
    bool mine = false;     // it belongs to the user running the program
    std::string owner;     // who it belongs to
};

// Where a path leads: the folder that holds the file at its end, open, and the file's name there.
struct located {
    handle folder = nohandle;
    std::string name;
    std::string path;    // the path the links led to, for telling the user only
    std::string link, who;  // a link that was not followed, and who made it
    bool sharable = false;  // others may give a file in the folder a name of their own (hard links)
};

// Every file call, behind one interface, so that a test can hand an inventory its own: one that
// fails a call on demand, or that turns the files into what a power cut would leave. Every call
// that takes a folder names a file in it by name alone, never following a link, so that nothing
// done to the folders on the way after locate() can lead a call elsewhere.
class filesystem {
public:
    virtual ~filesystem() = default;

    // Follows path to the folder that holds its last name, through links only where their makers
    // may go: a link in a folder that someone else may write only when it belongs to this user,
    // the folder's owner or root (untrustedlink otherwise); and, with change, a link made by anyone
    // but this user or root only when its maker may write the file it leads to (foreignlink). The
    // file itself need not exist. at.folder is to be closed with closefolder.
    virtual int locate(const char* path, bool change, located& at) = 0;
    virtual void closefolder(handle folder) = 0;

    // Opens the name in folder; a name that is a link, or anything but a regular file, is refused
    // (ELOOP, EISDIR, notregular), without waiting. Only streaming follows links, as the system does.
    virtual int open(handle folder, const char* name, openmode how, handle& h) = 0;
    // Standard input, as a file to read.
    virtual int standardinput(handle& h) = 0;
    // One read of up to n bytes at the file's position; got is 0 at the end of the file.
    virtual int read(handle h, void* buf, size_t n, size_t& got) = 0;
    // One write of up to n bytes at the file's position; done may fall short of n.
    virtual int write(handle h, const void* buf, size_t n, size_t& done) = 0;
    virtual int seek(handle h, int64_t pos) = 0;
    virtual int size(handle h, int64_t& bytes) = 0;
    // Sets the file's length; the position stays where it was.
    virtual int truncate(handle h, int64_t bytes) = 0;
    // Returns once the file's bytes are on the disk.
    virtual int sync(handle h) = 0;
    // Asks the system to start writing the bytes from `from` on to the disk, without waiting, so
    // that a sync later has less to wait for. Only a hint: where there is no such call it does nothing.
    virtual void startwriting(handle h, int64_t from, int64_t length) = 0;
    virtual int close(handle h) = 0;

    // An exclusive lock on the file h has open, held until unlock or close, and released by the
    // system if the process dies. Advisory: it holds back only programs that ask for it too.
    // trylock gives EWOULDBLOCK at once when another holder has it; lock waits for it.
    virtual int trylock(handle h) = 0;
    virtual int lock(handle h) = 0;
    virtual int unlock(handle h) = 0;
    // 0 when the name in folder (a link not followed) is the very file h has open; elsewhere when
    // it names another, ENOENT when it names nothing.
    virtual int names(handle h, handle folder, const char* name) = 0;
    // How many names (hard links) the file h has open has.
    virtual int links(handle h, int64_t& count) = 0;
    // 0 when every user who could have written the file h has open may write the file `target`
    // has open: its owner, its group when the group may write it, anyone when others may; and it
    // has no other name. untrusted, with who naming one who could, when not; with who empty when
    // only another name is against it (the only reason a file that no other name widens may ignore).
    virtual int trusted(handle h, handle target, std::string& who) = 0;
    // The same for the name in folder, a link not followed, for a file this user may not open.
    virtual int trusted(handle folder, const char* name, handle target, std::string& who) = 0;
    // What the name in folder itself is; ENOENT when there is none.
    virtual int inspect(handle folder, const char* name, nameinfo& info) = 0;
    // Gives the new file `to` the permissions of `from`, and its owner and group where allowed;
    // where the group cannot be given, the group gets no more than others have.
    virtual int keepowner(handle from, handle to) = 0;
    // Gives the file h has open the permissions a new file of this user gets.
    virtual int newfilemode(handle h) = 0;
    // Puts from in the place of to, both in folder, in one step: at every instant to names the
    // old file or the new. held is open on to, and locked; it stays so where the system can replace
    // a file that is open, and is closed first (and set to nohandle) where it cannot.
    virtual int renameover(handle folder, const char* from, const char* to, handle& held) = 0;
    // Makes the names in folder durable, a replace among them.
    virtual int syncfolder(handle folder) = 0;
    // Renames from to to, in folder, never over a file that is there (EEXIST).
    virtual int movenew(handle folder, const char* from, const char* to) = 0;
    // Gives the file named from (a link not followed) the second name to, in folder, never over a
    // file that is there; ENOTSUP (or the system's reason) where the file system has no such names.
    virtual int hardlink(handle folder, const char* from, const char* to) = 0;
    // Gives the file of no name h has open (a staging file) the name to in folder, never over a
    // file that is there; ENOTSUP where the system cannot.
    virtual int linkas(handle h, handle folder, const char* to) = 0;
    // Deletes the name in folder (a link itself, not what it leads to); ENOENT when there is none.
    virtual int remove(handle folder, const char* name) = 0;
};

// This system's own file calls: platform_posix.cpp or platform_windows.cpp defines them.
class systemfiles final : public filesystem {
public:
    int locate(const char* path, bool change, located& at) override;
    void closefolder(handle folder) override;
    int open(handle folder, const char* name, openmode how, handle& h) override;
    int standardinput(handle& h) override;
    int read(handle h, void* buf, size_t n, size_t& got) override;
    int write(handle h, const void* buf, size_t n, size_t& done) override;
    int seek(handle h, int64_t pos) override;
    int size(handle h, int64_t& bytes) override;
    int truncate(handle h, int64_t bytes) override;
    int sync(handle h) override;
    void startwriting(handle h, int64_t from, int64_t length) override;
    int close(handle h) override;
    int trylock(handle h) override;
    int lock(handle h) override;
    int unlock(handle h) override;
    int names(handle h, handle folder, const char* name) override;
    int links(handle h, int64_t& count) override;
    int trusted(handle h, handle target, std::string& who) override;
    int trusted(handle folder, const char* name, handle target, std::string& who) override;
    int inspect(handle folder, const char* name, nameinfo& info) override;
    int keepowner(handle from, handle to) override;
    int newfilemode(handle h) override;
    int renameover(handle folder, const char* from, const char* to, handle& held) override;
    int syncfolder(handle folder) override;
    int movenew(handle folder, const char* from, const char* to) override;
    int hardlink(handle folder, const char* from, const char* to) override;
    int linkas(handle h, handle folder, const char* to) override;
    int remove(handle folder, const char* name) override;
};
// The system's own file calls, the file layer every inventory uses unless it is handed another.
filesystem& native();

// The system's own words for err, which a file call has just returned.
std::string describe(int err);

// Sets the process up before the dialogue: a file-size limit is then a failing write, not death.
void startup();
// The command line, the program's name first, in the bytes every path and message uses: argv as
// it is on POSIX; on Windows the UTF-16 command line as UTF-8, whatever the ANSI code page.
std::vector<std::string> arguments(int argc, char** argv);

// A new file that a signal ending the program (an interrupt, a hangup, a termination) must not
// leave behind: the name in folder is deleted then, until forget(slot). The name must outlive the
// registration. -1 when there is no room.
int deleteonsignal(handle folder, const char* name);
void forget(int slot);

// Standard output carries bytes as they are: on Windows, no CR LF for a line end; elsewhere it
// always does.
void binaryoutput();
// Reads up to n typed bytes from standard input (on a Windows console, its text as UTF-8); got is
// 0 at the end of the input. 0 or the reason it could not.
int readinput(char* buf, size_t n, size_t& got);
// True when standard error is a terminal or a console.
bool errorscreen();

// True when standard input is a keyboard, a terminal or a console.
bool keyboard();
// True when standard output is a terminal or a console.
bool screen();
// Writes all n bytes to standard output; 0 or the reason it could not.
int writeout(const char* data, size_t n);
// Empties the terminal window; standard output must be a screen.
int clearscreen();
// Waits for one key press, unechoed, straight from the keyboard; false when it is gone. The
// terminal's modes are put back however the wait ends, a signal included.
bool waitkey();

}  // namespace platform
