// The platform's calls on Windows: file handles, LockFileEx and the console API.
#include "platform.h"

// The names of Windows 10; on older systems the calls that need them fail and are done another way.
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00

#include <aclapi.h>
#include <sddl.h>
#include <conio.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cwchar>
#include <algorithm>
#include <string>
#include <vector>

namespace platform {

// ---- files --------------------------------------------------------------------------------------

filesystem& native() {
    static systemfiles own;
    return own;
}

namespace {

HANDLE win(handle h) { return reinterpret_cast<HANDLE>(h); }

// The errno value closest to the system's error code.
int errnoof(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: return ENOENT;
        case ERROR_ACCESS_DENIED: case ERROR_SHARING_VIOLATION: return EACCES;
        case ERROR_LOCK_VIOLATION: return EWOULDBLOCK;
        case ERROR_FILE_EXISTS: case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_DISK_FULL: case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_WRITE_PROTECT: return EROFS;
        default: return EIO;
    }
}
// The system's own code for the failure just returned, for the words describe() gives it.
thread_local DWORD lasterror = 0;
int failedwith(DWORD error) {
    lasterror = error;
    return errnoof(error);
}
int failed() { return failedwith(GetLastError()); }

// An antivirus or the search indexer may hold a file for a moment: a call refused for that is
// tried again a few times, about 25 ms apart, as SQLite's Windows layer does. A delete or a
// replace it holds up fails with ERROR_ACCESS_DENIED, an open with a sharing violation.
template <class Call>
bool retried(Call call, bool accessdenied) {
    for (int tries = 1;; ++tries) {
        if (call()) return true;
        DWORD why = GetLastError();
        bool held = why == ERROR_SHARING_VIOLATION || why == ERROR_LOCK_VIOLATION ||
                    (accessdenied && why == ERROR_ACCESS_DENIED);
        if (!held || tries == 10) {
            SetLastError(why);
            return false;
        }
        Sleep(25);
    }
}

// Paths are UTF-8 throughout, as the command line and the console give them: every name works,
// whatever the ANSI code page can show.
std::wstring wide(const char* path) {
    int n = MultiByteToWideChar(CP_UTF8, 0, path, -1, nullptr, 0);
    std::wstring w(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, path, -1, w.data(), n);
    w.resize(wcslen(w.c_str()));  // without the terminator, so that names can be joined
    return w;
}

// UTF-16 from the system as UTF-8; half a surrogate pair becomes U+FFFD.
std::string utf8(const wchar_t* text) {
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(bytes > 0 ? static_cast<size_t>(bytes) : 1, '\0');
    if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Other copies may read, write, and rename over the file while it is open here.
constexpr DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The lock is one byte far past any data: Windows locks keep others from reading locked bytes.
OVERLAPPED lockbyte() {
    OVERLAPPED ov{};
    ov.OffsetHigh = 0x40000000;
    return ov;
}

}  // namespace

// ---- folders ------------------------------------------------------------------------------------
// Windows has no calls relative to an open folder: a folder handle stands for the folder's path,
// which every call joins with the name. A swap of a folder on the way is not guarded against here.

namespace {

std::vector<std::string>& folderpaths() {
    static std::vector<std::string> paths;
    return paths;
}

// The path of the name in folder.
std::string pathof(handle folder, const char* name) {
    if (folder == here || folder <= 0 || static_cast<size_t>(folder) > folderpaths().size()) return name;
    const std::string& dir = folderpaths()[static_cast<size_t>(folder) - 1];
    return dir.empty() ? std::string(name) : dir + "\\" + name;
}

std::string folderof(handle folder) {
    if (folder == here || folder <= 0 || static_cast<size_t>(folder) > folderpaths().size()) return ".";
    const std::string& dir = folderpaths()[static_cast<size_t>(folder) - 1];
    return dir.empty() ? "." : dir;
}

}  // namespace

void systemfiles::closefolder(handle) {}  // the few paths a run opens stay until it ends

int systemfiles::open(handle folder, const char* file, openmode how, handle& h) {
    const std::string full = pathof(folder, file);
    const char* path = full.c_str();
    // A new file may be given the access list of the one it replaces (keepowner).
    static constexpr DWORD access[] = {GENERIC_READ, GENERIC_READ | GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE,
                                       GENERIC_WRITE | WRITE_DAC | WRITE_OWNER, GENERIC_READ,
                                       GENERIC_READ | GENERIC_WRITE | DELETE, GENERIC_WRITE | WRITE_DAC | WRITE_OWNER};
    static constexpr DWORD disposition[] = {OPEN_EXISTING, OPEN_ALWAYS, OPEN_EXISTING, CREATE_NEW, OPEN_EXISTING,
                                            CREATE_NEW, CREATE_NEW};
    // A staging file is deleted when it is closed, or when the process ends and the system closes it.
    const DWORD flags = how == openmode::staging ? FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE : FILE_ATTRIBUTE_NORMAL;
    const auto i = static_cast<size_t>(how);
    lasterror = 0;
    std::wstring name = wide(path);
    DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return EISDIR;
    // A link or another reparse point is opened as itself, never followed, where it must not be.
    const bool itself = how != openmode::streaming;
    if (itself && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return ELOOP;
    HANDLE f = INVALID_HANDLE_VALUE;
    if (!retried([&] {
            f = CreateFileW(name.c_str(), access[i], sharing, nullptr, disposition[i],
                            flags | (itself ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
            return f != INVALID_HANDLE_VALUE;
        }, false))
        return failed();
    if (how != openmode::streaming && GetFileType(f) != FILE_TYPE_DISK) {
        CloseHandle(f);
        return notregular;
    }
    h = reinterpret_cast<handle>(f);
    return 0;
}

int systemfiles::standardinput(handle& h) {
    // A handle of its own, so that closing it leaves standard input as it is.
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE), mine = INVALID_HANDLE_VALUE;
    if (in == INVALID_HANDLE_VALUE || in == nullptr) return EBADF;
    if (!DuplicateHandle(GetCurrentProcess(), in, GetCurrentProcess(), &mine, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return failed();
    h = reinterpret_cast<handle>(mine);
    return 0;
}

int systemfiles::read(handle h, void* buf, size_t n, size_t& got) {
    DWORD r = 0;
    BOOL ok = ReadFile(win(h), buf, static_cast<DWORD>(n > 0x40000000 ? 0x40000000 : n), &r, nullptr);
    got = r;
    // The writer of a pipe that has closed it ends the input.
    if (!ok && GetLastError() == ERROR_BROKEN_PIPE) return got = 0, 0;
    return ok ? 0 : failed();
}

int systemfiles::write(handle h, const void* buf, size_t n, size_t& done) {
    DWORD w = 0;
    BOOL ok = WriteFile(win(h), buf, static_cast<DWORD>(n > 0x40000000 ? 0x40000000 : n), &w, nullptr);
    done = w;
    return !ok ? failed() : w == 0 && n > 0 ? EIO : 0;
}

int systemfiles::seek(handle h, int64_t pos) {
    LARGE_INTEGER to;
    to.QuadPart = pos;
    return SetFilePointerEx(win(h), to, nullptr, FILE_BEGIN) ? 0 : failed();
}

int systemfiles::size(handle h, int64_t& bytes) {
    LARGE_INTEGER s;
    if (!GetFileSizeEx(win(h), &s)) return failed();
    bytes = s.QuadPart;
    return 0;
}

int systemfiles::truncate(handle h, int64_t bytes) {
    LARGE_INTEGER zero{}, at, to;
    to.QuadPart = bytes;
    if (!SetFilePointerEx(win(h), zero, &at, FILE_CURRENT)) return failed();
    int err = SetFilePointerEx(win(h), to, nullptr, FILE_BEGIN) && SetEndOfFile(win(h)) ? 0 : failed();
    if (!SetFilePointerEx(win(h), at, nullptr, FILE_BEGIN) && err == 0) err = failed();
    return err;
}

// The file's bytes and its length, through the disk's cache too.
int systemfiles::sync(handle h) { return FlushFileBuffers(win(h)) ? 0 : failed(); }
void systemfiles::startwriting(handle, int64_t, int64_t) {}
int systemfiles::close(handle h) {
    // Closing would let go of the lock too, but only "in time"; this lets go of it at once.
    OVERLAPPED ov = lockbyte();
    UnlockFileEx(win(h), 0, 1, 0, &ov);
    return CloseHandle(win(h)) ? 0 : failed();
}

int systemfiles::trylock(handle h) {
    OVERLAPPED ov = lockbyte();
    return LockFileEx(win(h), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov) ? 0 : failed();
}

int systemfiles::lock(handle h) {
    OVERLAPPED ov = lockbyte();
    return LockFileEx(win(h), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &ov) ? 0 : failed();
}

int systemfiles::unlock(handle h) {
    OVERLAPPED ov = lockbyte();
    return UnlockFileEx(win(h), 0, 1, 0, &ov) ? 0 : failed();
}

namespace {

// The identity of the file h has open: its volume and its index there.
bool identity(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) { return GetFileInformationByHandle(h, &info) != 0; }

bool same(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// 0 when path (followed, or the link itself) is the file h has open; replaced or the reason when not.
int compare(handle h, const char* path, DWORD flags) {
    BY_HANDLE_FILE_INFORMATION open, named;
    if (!identity(win(h), open)) return failed();
    HANDLE f = CreateFileW(wide(path).c_str(), 0, sharing, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE) return failed();
    int err = identity(f, named) ? 0 : failed();
    CloseHandle(f);
    return err ? err : same(open, named) ? 0 : elsewhere;
}

}  // namespace

int systemfiles::names(handle h, handle folder, const char* name) {
    return compare(h, pathof(folder, name).c_str(), FILE_FLAG_OPEN_REPARSE_POINT);
}

int systemfiles::links(handle h, int64_t& count) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!identity(win(h), info)) return failed();
    count = info.nNumberOfLinks;
    return 0;
}

namespace {

// The user's name for an account, as the system shows it: DOMAIN\user, or the SID's text.
std::string accountname(PSID sid) {
    wchar_t name[256], domain[256];
    DWORD n = 256, d = 256;
    SID_NAME_USE use;
    std::wstring shown;
    if (LookupAccountSidW(nullptr, sid, name, &n, domain, &d, &use)) {
        shown = d ? std::wstring(domain) + L"\\" + name : std::wstring(name);
    } else {
        wchar_t* text = nullptr;
        if (ConvertSidToStringSidW(sid, &text)) shown = text, LocalFree(text);
    }
    int bytes = WideCharToMultiByte(CP_UTF8, 0, shown.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(bytes > 0 ? static_cast<size_t>(bytes) : 1, '\0');
    if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, shown.c_str(), -1, out.data(), bytes, nullptr, nullptr);
    out.resize(std::strlen(out.c_str()));
    return out.empty() ? "another user" : out;
}

// Whether the access list lets the account itself, named in it, write a file's data: what can be
// told where the system cannot work out an account's rights (Wine has no such call).
bool namedwriter(PACL dacl, PSID sid) {
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) break;
        auto* header = static_cast<ACE_HEADER*>(ace);
        constexpr ACCESS_MASK writes = FILE_WRITE_DATA | GENERIC_WRITE | GENERIC_ALL;
        if (header->AceType == ACCESS_DENIED_ACE_TYPE) {
            auto* deny = static_cast<ACCESS_DENIED_ACE*>(ace);
            if (EqualSid(&deny->SidStart, sid) && (deny->Mask & writes)) return false;
        } else if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            auto* allow = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            if (EqualSid(&allow->SidStart, sid) && (allow->Mask & writes)) return true;
        }
    }
    return false;
}

// 0 when the account may write the data of the file `of` has open, by its access list (the
// groups the account belongs to included); notwriter, with who its name, when not.
int checkwriter(PSID account, handle of, std::string& who) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    PACL dacl = nullptr;
    PSID owner = nullptr;
    DWORD err = GetSecurityInfo(win(of), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                nullptr, &dacl, nullptr, &sd);
    // A file system without access lists (FAT, some shares) lets anyone write who may reach it.
    if (err == ERROR_NOT_SUPPORTED || err == ERROR_INVALID_FUNCTION) return 0;
    if (err != ERROR_SUCCESS) return failedwith(err);
    bool writes = dacl == nullptr;  // no list: no limit
    if (dacl) {
        TRUSTEEW trustee{};
        trustee.TrusteeForm = TRUSTEE_IS_SID;
        trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
        trustee.ptstrName = static_cast<LPWSTR>(account);
        ACCESS_MASK rights = 0;
        err = GetEffectiveRightsFromAclW(dacl, &trustee, &rights);
        if (err == ERROR_SUCCESS) writes = (rights & FILE_WRITE_DATA) != 0;
        else writes = (owner && EqualSid(owner, account)) || namedwriter(dacl, account);
    }
    if (!writes) who = accountname(account);
    LocalFree(sd);
    return writes ? 0 : untrusted;
}

}  // namespace

// Only the owner is asked of: an access list names too many kinds of writer to be told here.
int systemfiles::trusted(handle h, handle of, std::string& who) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    PSID owner = nullptr;
    DWORD err = GetSecurityInfo(win(h), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd);
    if (err == ERROR_NOT_SUPPORTED || err == ERROR_INVALID_FUNCTION) return 0;  // no owners here
    if (err != ERROR_SUCCESS) return failedwith(err);
    int result = checkwriter(owner, of, who);
    LocalFree(sd);
    return result;
}

int systemfiles::trusted(handle folder, const char* file, handle of, std::string& who) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    PSID owner = nullptr;
    std::wstring name = wide(pathof(folder, file).c_str());
    DWORD err = GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                      nullptr, &sd);
    if (err == ERROR_NOT_SUPPORTED || err == ERROR_INVALID_FUNCTION) return 0;
    if (err != ERROR_SUCCESS) return failedwith(err);
    int result = checkwriter(owner, of, who);
    LocalFree(sd);
    return result;
}

namespace {

// True when the account is the one this program runs as.
bool isme(PSID sid) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    char buf[256];
    DWORD n = 0;
    bool me = GetTokenInformation(token, TokenUser, buf, sizeof buf, &n) &&
              EqualSid(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid, sid);
    CloseHandle(token);
    return me;
}

}  // namespace

int systemfiles::inspect(handle folder, const char* file, nameinfo& info) {
    std::wstring name = wide(pathof(folder, file).c_str());
    DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return failed();
    info.folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.regular = !info.folder && !(attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
    PSECURITY_DESCRIPTOR sd = nullptr;
    PSID owner = nullptr;
    DWORD err = GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                      nullptr, &sd);
    info.mine = err != ERROR_SUCCESS || isme(owner);  // where there are no owners, every file is the user's
    info.owner = err == ERROR_SUCCESS ? accountname(owner) : "";
    if (sd) LocalFree(sd);
    return 0;
}

namespace {

// Wine keeps Unix files: it shows their mode as an access list, and turns any access list it is
// given into a mode of its own making (0775 for every one tried), which would open the file to
// others. There the new file has the mode a new file gets, and only the attributes are kept.
bool underwine() {
    static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

}  // namespace

// The new file gets the old one's access list, its owner and group where this user may give them
// (as with fchown, not otherwise), and its attributes but read-only.
int systemfiles::keepowner(handle from, handle to) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    PSID owner = nullptr, group = nullptr;
    PACL dacl = nullptr;
    DWORD err = underwine() ? ERROR_NOT_SUPPORTED
                            : GetSecurityInfo(win(from), SE_FILE_OBJECT,
                                              OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                                  DACL_SECURITY_INFORMATION,
                                              &owner, &group, &dacl, nullptr, &sd);
    if (err == ERROR_SUCCESS) {
        err = SetSecurityInfo(win(to), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr);
        (void)SetSecurityInfo(win(to), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION, owner,
                              group, nullptr, nullptr);
        LocalFree(sd);
    }
    // A file system without access lists (FAT, some shares) has none to keep.
    if (err != ERROR_SUCCESS && err != ERROR_NOT_SUPPORTED && err != ERROR_INVALID_FUNCTION) return failedwith(err);
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(win(from), FileBasicInfo, &basic, sizeof basic)) return failed();
    constexpr DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                           FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    FILE_BASIC_INFO mine{};  // zero times: left as they are
    mine.FileAttributes = basic.FileAttributes & kept;
    if (!mine.FileAttributes) mine.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(win(to), FileBasicInfo, &mine, sizeof mine) ? 0 : failed();
}

int systemfiles::newfilemode(handle) { return 0; }  // a new file's access list is the folder's

namespace {

// A name leads to the file that GetFinalPathNameByHandle names: where that is another path than
// the name's own, the name is a link (a symbolic link or a junction, or under Wine a Unix link,
// which Wine does not show as one), and its target is the file to replace.
int resolve(const char* path, std::string& real) {
    std::wstring name = wide(path);
    HANDLE f = CreateFileW(name.c_str(), 0, sharing, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (f == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
        real = path;  // a file yet to be made
        return 0;
    }
    if (f == INVALID_HANDLE_VALUE) return failed();
    std::wstring final(32768, L'\0'), full(32768, L'\0');
    DWORD n = GetFinalPathNameByHandleW(f, final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
    int err = n == 0 || n >= final.size() ? failed() : 0;
    CloseHandle(f);
    if (err) return err;
    final.resize(n);
    // \\?\C:\dir\file is C:\dir\file; \\?\UNC\server\share is \\server\share.
    if (final.rfind(L"\\\\?\\UNC\\", 0) == 0) final = L"\\" + final.substr(7);
    else if (final.rfind(L"\\\\?\\", 0) == 0) final = final.substr(4);
    DWORD m = GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (m == 0 || m >= full.size()) return failed();
    full.resize(m);
    real = path;
    if (CompareStringOrdinal(final.c_str(), -1, full.c_str(), -1, TRUE) == CSTR_EQUAL) return 0;
    real = utf8(final.c_str());
    return 0;
}

}  // namespace

int systemfiles::locate(const char* path, bool, located& at) {
    std::string real;
    if (int err = resolve(path, real)) return err;
    const size_t slash = real.find_last_of("\\/");
    at.name = slash == std::string::npos ? real : real.substr(slash + 1);
    at.path = real;
    if (at.name.empty()) return EISDIR;
    folderpaths().push_back(slash == std::string::npos ? "" : slash == 0 ? real.substr(0, 1) : real.substr(0, slash));
    at.folder = static_cast<handle>(folderpaths().size());
    at.sharable = false;
    return 0;
}

int systemfiles::renameover(handle folder, const char* fromname, const char* toname, handle& held) {
    const std::string from = pathof(folder, fromname), to = pathof(folder, toname);
    std::wstring wfrom = wide(from.c_str()), wto = wide(to.c_str());
    // Windows 10 on NTFS replaces a file that is open, as POSIX systems do, and held keeps its lock
    // through the rename. Both files are in one folder, so the new name is the bare file name.
    HANDLE source = CreateFileW(wfrom.c_str(), DELETE | SYNCHRONIZE, sharing, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (source == INVALID_HANDLE_VALUE) return failed();
    std::wstring name = wto.substr(wto.find_last_of(L"\\/") + 1);
    std::string buf(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t), '\0');
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
    info->Flags = 0x1 | 0x2;  // FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS
    info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    memcpy(info->FileName, name.data(), info->FileNameLength);
    constexpr auto renameinfoex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);  // FileRenameInfoEx
    // The lock is held meanwhile, so a scanner's hold may be waited out here.
    bool ok = retried([&] { return SetFileInformationByHandle(source, renameinfoex, info, static_cast<DWORD>(buf.size())) != 0; },
                      true);
    DWORD why = ok ? 0 : GetLastError();
    CloseHandle(source);
    if (ok) return 0;
    if (why != ERROR_INVALID_PARAMETER && why != ERROR_NOT_SUPPORTED && why != ERROR_INVALID_FUNCTION)
        return failedwith(why);
    // rename() refuses an existing target here; MoveFileExW replaces it. MOVEFILE_WRITE_THROUGH
    // only makes a move across volumes (a copy, then a delete) flush the copy before it returns; a
    // rename in one folder it does not make durable: syncfolder does, where it can.
    constexpr DWORD how = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    // Where the system lets a file that is open be replaced, the lock stays held
    // through the rename, so that a copy on another system that ignores open files cannot slip in.
    if (MoveFileExW(wfrom.c_str(), wto.c_str(), how)) return 0;
    why = GetLastError();
    if (why != ERROR_ACCESS_DENIED && why != ERROR_SHARING_VIOLATION) return failedwith(why);
    // Older systems, other file systems and Wine refuse to replace a file that is open: the lock
    // then goes an instant before the rename, and another copy that has the file open meanwhile
    // makes the rename fail rather than lose its change. Not tried again: a wait here would let
    // another copy's whole change go into the file about to be replaced.
    if (held != nohandle) {
        native().close(held);
        held = nohandle;
    }
    return MoveFileExW(wfrom.c_str(), wto.c_str(), how) ? 0 : failed();
}

// Flushes the folder's own entries, as fsync on a folder does on POSIX; NTFS allows that on a
// folder opened for writing. A file system that has no such flush (FAT, a share) refuses it,
// and then there is nothing more this program can do: the names are as durable as it makes them.
int systemfiles::syncfolder(handle folder) {
    HANDLE d = CreateFileW(wide(folderof(folder).c_str()).c_str(), GENERIC_READ | GENERIC_WRITE, sharing, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (d == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_ACCESS_DENIED ? 0 : failed();
    DWORD why = FlushFileBuffers(d) ? 0 : GetLastError();
    CloseHandle(d);
    return why == 0 || why == ERROR_INVALID_FUNCTION || why == ERROR_ACCESS_DENIED ? 0 : failedwith(why);
}

namespace {

// Deletes the name through a handle opened on the name itself.
int deletename(const std::wstring& name) {
    HANDLE f = INVALID_HANDLE_VALUE;
    if (!retried([&] {
            f = CreateFileW(name.c_str(), DELETE, sharing, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
            return f != INVALID_HANDLE_VALUE;
        }, true))
        return failed();
    FILE_DISPOSITION_INFO gone{TRUE};
    bool ok = retried([&] { return SetFileInformationByHandle(f, FileDispositionInfo, &gone, sizeof gone) != 0; }, true);
    int err = ok ? 0 : failed();
    CloseHandle(f);  // the name goes as the handle closes
    return err;
}

}  // namespace

// Deletes the name itself: a link or a junction goes, never what it leads to. A link that the
// system does not show as one (a Unix link under Wine looks like the file it leads to) is
// first replaced by an empty file of this program's own, which a rename puts in place of the
// name itself, and only that file is deleted.
int systemfiles::remove(handle folder, const char* file) {
    std::wstring name = wide(pathof(folder, file).c_str());
    DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return failed();
    if (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) return deletename(name);
    std::wstring own = name + L".deleting-" + std::to_wstring(GetCurrentProcessId());
    HANDLE f = CreateFileW(own.c_str(), GENERIC_WRITE, sharing, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return failed();
    CloseHandle(f);
    if (!retried([&] { return MoveFileExW(own.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING) != 0; }, true)) {
        int err = failed();
        (void)deletename(own);
        return err;
    }
    return deletename(name);
}

int systemfiles::hardlink(handle folder, const char* from, const char* to) {
    if (CreateHardLinkW(wide(pathof(folder, to).c_str()).c_str(), wide(pathof(folder, from).c_str()).c_str(), nullptr)) return 0;
    DWORD why = GetLastError();
    // FAT and many shares have no second names.
    if (why == ERROR_INVALID_FUNCTION || why == ERROR_NOT_SUPPORTED || why == ERROR_ACCESS_DENIED) return ENOTSUP;
    return failedwith(why);
}

// A staging file is deleted when it closes, whatever names it is given: it is copied instead.
int systemfiles::linkas(handle, handle, const char*) { return ENOTSUP; }

int systemfiles::movenew(handle folder, const char* from, const char* to) {
    // Without MOVEFILE_REPLACE_EXISTING, a file of the new name makes it fail.
    return MoveFileExW(wide(pathof(folder, from).c_str()).c_str(), wide(pathof(folder, to).c_str()).c_str(),
                       MOVEFILE_WRITE_THROUGH)
               ? 0
               : failed();
}

// ---- what a signal must not leave behind --------------------------------------------------------

namespace {

// Read by the console's control handler, which runs on a thread of its own as the program ends.
struct doomed {
    volatile LONG used = 0;
    wchar_t name[1024] = {};
};
doomed doomedfiles[8];

BOOL WINAPI deletedoomed(DWORD) {
    for (doomed& d : doomedfiles)
        if (d.used) DeleteFileW(d.name);
    return FALSE;  // and the program ends as it would
}

}  // namespace

int deleteonsignal(handle folder, const char* name) {
    static const bool handled = SetConsoleCtrlHandler(deletedoomed, TRUE) != 0;
    (void)handled;
    const std::wstring path = wide(pathof(folder, name).c_str());
    if (path.size() >= std::size(doomedfiles[0].name)) return -1;
    for (size_t i = 0; i < std::size(doomedfiles); ++i) {
        doomed& d = doomedfiles[i];
        if (d.used) continue;
        wcscpy(d.name, path.c_str());
        InterlockedExchange(&d.used, 1);
        return static_cast<int>(i);
    }
    return -1;
}

void forget(int slot) {
    if (slot >= 0 && static_cast<size_t>(slot) < std::size(doomedfiles)) InterlockedExchange(&doomedfiles[slot].used, 0);
}

std::string describe(int err) {
    DWORD code = lasterror;
    lasterror = 0;
    if (code == 0 || errnoof(code) != err) return std::strerror(err);
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string words;
    if (n) {
        int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
        words.resize(bytes > 0 ? static_cast<size_t>(bytes) : 0);
        if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), words.data(), bytes, nullptr, nullptr);
        LocalFree(text);
    }
    // One line, without its full stop, as the other reasons are.
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' || words.back() == '.'))
        words.pop_back();
    return words.empty() ? std::strerror(err) : words;
}


// ---- the console --------------------------------------------------------------------------------

namespace {

bool isconsole(DWORD which) {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

}  // namespace

void binaryoutput() { _setmode(1, _O_BINARY); }
bool errorscreen() { return isconsole(STD_ERROR_HANDLE); }

bool keyboard() { return isconsole(STD_INPUT_HANDLE); }
bool screen() { return isconsole(STD_OUTPUT_HANDLE); }

namespace {

// Text typed on the console, as UTF-8: ReadConsoleW gives the console's own UTF-16, whatever its
// code page, so that a name typed here is stored with the bytes it gets on Linux. Bytes that did
// not fit the caller's buffer wait for the next call.
int readconsole(char* buf, size_t n, size_t& got) {
    static std::string ready;
    static std::wstring pending;
    static bool ended = false;
    while (ready.empty() && !ended) {
        wchar_t typed[1024];
        DWORD units = 0;
        if (!ReadConsoleW(GetStdHandle(STD_INPUT_HANDLE), typed, 1024, &units, nullptr) || units == 0) {
            ended = true;
            break;
        }
        std::wstring text = pending + std::wstring(typed, units);
        pending.clear();
        // Ctrl-Z at the start of a line ends the input, as it does for the C runtime.
        if (text[0] == 0x1a) {
            ended = true;
            break;
        }
        // Half of a character that a second read completes.
        if (IS_HIGH_SURROGATE(text.back())) {
            pending = text.back();
            text.pop_back();
        }
        int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
        if (bytes <= 0) continue;
        std::string utf8(static_cast<size_t>(bytes), '\0');
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), bytes, nullptr, nullptr);
        ready += utf8;
    }
    got = std::min(n, ready.size());
    std::memcpy(buf, ready.data(), got);
    ready.erase(0, got);
    return 0;
}

// Writes UTF-8 to the console as the characters it stands for, through WriteConsoleW, whatever
// the console's code page; bytes that are no UTF-8 (an older file's) show as U+FFFD. A character
// cut between two calls waits for the rest.
int writeconsole(const char* data, size_t n) {
    static std::string pending;
    std::string text = pending;
    pending.clear();
    text.append(data, n);
    size_t whole = text.size();
    for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        auto c = static_cast<unsigned char>(text[text.size() - back]);
        if ((c & 0xc0) == 0x80) continue;  // a continuation byte: look further back
        size_t need = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
        if (need > back) whole = text.size() - back;
        break;
    }
    pending = text.substr(whole);
    text.resize(whole);
    int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(units > 0 ? static_cast<size_t>(units) : 0, L'\0');
    if (units > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), units);
    std::wstring lines;
    for (wchar_t c : out) {
        if (c == L'\n') lines += L'\r';  // as the C runtime writes a line end to a console
        lines += c;
    }
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    for (size_t done = 0; done < lines.size();) {
        DWORD w = 0;
        if (!WriteConsoleW(h, lines.data() + done, static_cast<DWORD>(lines.size() - done), &w, nullptr)) return EIO;
        if (w == 0) return EIO;
        done += w;
    }
    return 0;
}

}  // namespace

void startup() {}

// The C runtime's argv is in the ANSI code page, where a name it cannot show becomes '?': the
// command line is taken again as the system keeps it, in UTF-16.
std::vector<std::string> arguments(int argc, char** argv) {
    int n = 0;
    wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!wargv) return {argv, argv + argc};
    std::vector<std::string> args;
    for (int i = 0; i < n; ++i) args.push_back(utf8(wargv[i]));
    LocalFree(wargv);
    return args;
}

int readinput(char* buf, size_t n, size_t& got) {
    got = 0;
    if (keyboard()) return readconsole(buf, n, got);
    // Through the C runtime's descriptor, which turns each CR LF into a line end.
    int r = _read(0, buf, static_cast<unsigned>(n > 0x40000000 ? 0x40000000 : n));
    if (r < 0) return errno;
    got = static_cast<size_t>(r);
    return 0;
}

int writeout(const char* data, size_t n) {
    if (screen()) return writeconsole(data, n);
    // Through the C runtime's descriptor, which turns each line end into CR LF (unless binary).
    for (size_t done = 0; done < n;) {
        int w = _write(1, data + done, static_cast<unsigned>(n - done > 0x40000000 ? 0x40000000 : n - done));
        if (w < 0) return errno;
        if (w == 0) return EIO;
        done += static_cast<size_t>(w);
    }
    return 0;
}

int clearscreen() {
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(h, &info)) return failed();
    DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y), done;
    COORD home{0, 0};
    FillConsoleOutputCharacterA(h, ' ', cells, home, &done);
    FillConsoleOutputAttribute(h, info.wAttributes, cells, home, &done);
    SetConsoleCursorPosition(h, home);
    return 0;
}

bool waitkey() {
    int c = _getch();
    if (c == 0 || c == 0xE0) _getch();  // an arrow or function key sends a second code
    if (c == 3) raise(SIGINT);          // Ctrl-C ends the program, as it does at a prompt
    return true;
}

}  // namespace platform
