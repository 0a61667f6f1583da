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
    notregular = -1,  // a pipe, a device or a socket where a file of records should be
    replaced = -2,    // the name leads to another file than the one open
    itself = -3,      // the name of a file to delete is a name of the inventory itself
    untrustedlink = -4,  // a link made by someone other than this user, the folder's owner or root,
                         // in a folder that others may write: it is not followed
    notwriter = -5,   // the file's owner may not write the inventory
};

// An open file: a descriptor, or a Windows handle; nohandle when closed.
using handle = intptr_t;
constexpr handle nohandle = -1;

enum class openmode {
    reading,    // an existing regular file, to read
    appending,  // a regular file, to read and write, created when missing
    updating,   // an existing regular file, to read and write
    creating,   // a new file, to write; never one that exists, never through a link
    inspecting, // an existing regular file, to read, never through a link (ELOOP for a link)
    streaming,  // anything that can be read but a folder (a file, a pipe, a device), links followed
    staging,    // a new file of no name in path's folder, to write and read back; it goes when it
                // is closed or the process ends (where a file must have a name, path is it meanwhile)
    publishing, // as creating, but with the permissions the user's new files get (the umask), as a
                // file the user hands on
};

// What a name itself is (a link not followed).
struct nameinfo {
    bool regular = false;  // a regular file
    bool folder = false;
    bool mine = false;     // it belongs to the user running the program
};

// Every file call, behind one interface, so that a test can hand an inventory its own: one that
// fails a call on demand, or that turns the files into what a power cut would leave.
class filesystem {
public:
    virtual ~filesystem() = default;

    // Opens path; a path that leads to anything but a regular file is refused, without waiting.
    // The modes that open an inventory (reading, appending, updating) never follow a link: the
    // path to give them is the one resolve() found.
    virtual int open(const char* path, openmode how, handle& h) = 0;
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
    // 0 when path still leads to the very file that h has open (through links resolve() follows);
    // replaced when it leads to another, to none, or through a link it does not follow.
    virtual int sameas(handle h, const char* path) = 0;
    // 0 when the name path itself (a link not followed) is the file h has open; replaced when it
    // names another, ENOENT when it names nothing.
    virtual int namesfile(handle h, const char* path) = 0;
    // How many names (hard links) the file h has open has.
    virtual int links(handle h, int64_t& count) = 0;
    // 0 when this user may write the file path leads to; EACCES (or the reason) when not.
    virtual int writable(const char* path) = 0;
    // 0 when the owner of the file h has open (or of the name path, a link not followed) may
    // write the file `of` has open: the one who made it could have made a change to it.
    // notwriter, with who naming the owner, when not.
    virtual int writer(handle h, handle of, std::string& who) = 0;
    virtual int writer(const char* path, handle of, std::string& who) = 0;
    // What the name path itself is; ENOENT when there is none.
    virtual int inspect(const char* path, nameinfo& info) = 0;
    // Gives the new file `to` the permissions of `from`, and its owner and group where allowed.
    virtual int keepowner(handle from, handle to) = 0;
    // The file that path leads to: path itself, or where its chain of links ends (which need not
    // exist). A link in a folder that someone else may write is followed only when it belongs to
    // this user, to the folder's owner or to root: otherwise untrustedlink, with real the link and
    // who its owner.
    virtual int resolve(const char* path, std::string& real, std::string& who) = 0;
    // Puts from in the place of to, both in one folder, in one step: at every instant to names the
    // old file or the new. held is open on to, and locked; it stays so where the system can replace
    // a file that is open, and is closed first (and set to nohandle) where it cannot.
    virtual int replace(const char* from, const char* to, handle& held) = 0;
    // Makes the names in folder durable, a replace among them.
    virtual int syncfolder(const char* folder) = 0;
    // Renames from to to, in one folder, never over a file that is there (EEXIST).
    virtual int movenew(const char* from, const char* to) = 0;
    // Gives the file named from (a link not followed) the second name to, in one folder, never
    // over a file that is there; ENOTSUP (or the system's reason) where the file system has no such
    // names.
    virtual int hardlink(const char* from, const char* to) = 0;
    // Gives the file of no name h has open (a staging file) the name to, never over a file that is
    // there; ENOTSUP where the system cannot.
    virtual int nameit(handle h, const char* to) = 0;
    // Deletes the name path (a link itself, not what it leads to); ENOENT when there is none.
    virtual int remove(const char* path) = 0;
};

// This system's own file calls: platform_posix.cpp or platform_windows.cpp defines them.
class systemfiles final : public filesystem {
public:
    int open(const char* path, openmode how, handle& h) override;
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
    int sameas(handle h, const char* path) override;
    int namesfile(handle h, const char* path) override;
    int links(handle h, int64_t& count) override;
    int writable(const char* path) override;
    int writer(handle h, handle of, std::string& who) override;
    int writer(const char* path, handle of, std::string& who) override;
    int inspect(const char* path, nameinfo& info) override;
    int keepowner(handle from, handle to) override;
    int resolve(const char* path, std::string& real, std::string& who) override;
    int replace(const char* from, const char* to, handle& held) override;
    int syncfolder(const char* folder) override;
    int movenew(const char* from, const char* to) override;
    int hardlink(const char* from, const char* to) override;
    int nameit(handle h, const char* to) override;
    int remove(const char* path) override;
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
