// A shop's shared folder with users of its own: olive owns CLOTH.dat, clem is a clerk of the
// shop's group, stan is neither. No user can change, through the program, a file that user may
// not write: not CLOTH.dat through a journal, not another file through a link (root included),
// a swapped folder or a second name; what cannot be settled stops every change while reading goes
// on; and a name any of them chose reaches the screen masked.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support.h"

using namespace texts;
using namespace items;

namespace {

struct person {
    const char* name;
    uid_t uid;
    const char* groups;  // as setpriv takes them: the supplementary ones
};
const person olive{"olive", 2001, "2001"}, clem{"clem", 2002, "2100"}, stan{"stan", 2003, "2003"};
constexpr gid_t shop = 2100;

// What a row lays out in the shop's folder.
struct entry {
    std::string name;
    enum { file, link, folder } kind = file;
    std::string bytes = "";  // a file's bytes; a link's target ("private/..." is in olive's own folder)
    uid_t owner = olive.uid;
    gid_t group = shop;
    mode_t mode = 0644;
};

struct row {
    const char* what;
    mode_t foldermode;
    uid_t folderowner;
    std::vector<entry> entries;
    const person& runs;
    std::string input;
    std::vector<std::string> args;
    std::string shown;              // a line the program shows
    std::string after;              // CLOTH.dat afterwards, in the shop's folder or where its link leads
    std::vector<std::string> kept;  // names that are there afterwards, as they were
    std::vector<std::string> gone;  // names that are not there afterwards
    std::string setaside = "";      // the name the journal was set aside in, holding its bytes
};

// The users' own database, seen by the program alone: a mount namespace of its own binds it over
// the system's, which stays as it is.
class users {
public:
    users() {
        // The system's own entries but any of these names or ids, which the machine may have for users of its own.
        std::string passwd = without(readall("/etc/passwd")), group = without(readall("/etc/group"));
        for (const person& p : {olive, clem, stan}) {
            std::string id = std::to_string(p.uid);
            passwd += std::string(p.name) + ":x:" + id + ":" + id + "::/nonexistent:/usr/sbin/nologin\n";
            group += std::string(p.name) + ":x:" + id + ":\n";
        }
        group += "shop:x:" + std::to_string(shop) + ":clem\n";  // clem's supplementary group
        db_.write("passwd", passwd);
        db_.write("group", group);
        chmod(db_.dir().c_str(), 0755);
    }

    // The command that runs the program as p.
    std::vector<std::string> as(const person& p) const {
        return {"unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                "mount --bind \"$1\" /etc/passwd && mount --bind \"$2\" /etc/group && shift 2 && exec \"$@\"", "sh",
                db_.path("passwd"), db_.path("group"), "setpriv", "--reuid=" + std::to_string(p.uid),
                "--regid=" + std::to_string(p.uid), "--groups=" + std::string(p.groups), "--"};
    }

    // Why the test cannot run here, or "".
    static std::string missing() {
        if (!windowsprogram().empty()) return "users and modes are POSIX ones";
        if (geteuid() != 0) return "the test acts as other users, which needs root";
        if (!installed("setpriv") || !installed("unshare")) return "setpriv or unshare is not installed";
        if (std::system("unshare --mount --propagation private true 2>/dev/null") != 0)
            return "this machine does not allow a mount namespace";
        if (std::system(("setpriv --reuid=2001 --regid=2001 --clear-groups -- test -x " + std::string(CLOTHING_BIN)).c_str()))
            return "an ordinary user cannot reach the program in " + std::string(CLOTHING_BIN);
        return "";
    }

private:
    // The lines of a user or group database but those whose name or id is one of the test's.
    static std::string without(const std::string& db) {
        const std::vector<std::string> ours = {olive.name, clem.name, stan.name, "shop", std::to_string(olive.uid),
                                               std::to_string(clem.uid), std::to_string(stan.uid), std::to_string(shop)};
        std::string kept;
        for (size_t at = 0, end; at < db.size(); at = end + 1) {
            end = db.find('\n', at);
            if (end == std::string::npos) end = db.size();
            const std::string line = db.substr(at, end - at);
            const size_t colon = line.find(':'), idat = line.find(':', colon + 1) + 1;
            const std::string name = line.substr(0, colon), id = line.substr(idat, line.find(':', idat) - idat);
            const auto taken = [&](const std::string& s) { return std::find(ours.begin(), ours.end(), s) != ours.end(); };
            if (colon == std::string::npos || idat == 0 || (!taken(name) && !taken(id))) kept += line + "\n";
        }
        return kept;
    }

    static std::string readall(const char* path) {
        FILE* f = std::fopen(path, "r");
        std::string s;
        for (int c; f && (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
        if (f) std::fclose(f);
        return s;
    }
    scratch db_;
};

const std::string forgededit = journal(0, 336, jacket, shirt), forgedadd = journal(336, 336, cap, "");
const std::string listing = "1\n6\ny\n";

TEST(SharedFolder, NoUserChangesAFileThatUserMayNotWrite) {
    if (std::string why = users::missing(); !why.empty()) GTEST_SKIP() << why;
    const users db;
    const std::string stock = shirt + pants;
    const std::string unsettled = "No change can be made to CLOTH.dat until its journal is settled: ";
    const std::string linkrefused = "\n\nCould not open CLOTH.dat: The link CLOTH.dat was made by clem in a folder that "
                                    "others may write, so it is not followed";
    const row rows[] = {
        {"a forged edit by a user who may not write CLOTH.dat, in a sticky folder", 01777, 0,
         {{"CLOTH.dat", entry::file, stock}, {"CLOTH.dat-journal", entry::file, forgededit, stan.uid, stan.uid}}, olive,
         listing, {}, unsettled + "Could not set aside CLOTH.dat-journal: Operation not permitted (it belongs to stan).", stock,
         {"CLOTH.dat-journal"}, {}},
        {"an add refused while that journal stays", 01777, 0,
         {{"CLOTH.dat", entry::file, stock}, {"CLOTH.dat-journal", entry::file, forgededit, stan.uid, stan.uid}}, olive,
         "2\nn\n6\ny\n", {}, "Clothing Not Added! Could not set aside CLOTH.dat-journal: Operation not permitted (it belongs to stan)", stock,
         {"CLOTH.dat-journal"}, {}},
        {"a forged add by a user who may not write CLOTH.dat", 0777, olive.uid,
         {{"CLOTH.dat", entry::file, stock}, {"CLOTH.dat-journal", entry::file, forgedadd, stan.uid, stan.uid}}, olive,
         listing, {},
         "CLOTH.dat-journal was written by stan, who may not write CLOTH.dat; it was set aside, unused, in "
         "CLOTH.dat-journal-untrusted.",
         stock, {}, {"CLOTH.dat-journal"}, "CLOTH.dat-journal-untrusted"},
        {"a forged journal that its owner cannot read either", 0777, olive.uid,
         {{"CLOTH.dat", entry::file, stock},
          {"CLOTH.dat-journal", entry::file, forgededit, stan.uid, stan.uid, 0600}},
         olive, listing, {}, "CLOTH.dat-journal was written by stan, who may not write CLOTH.dat; it was set aside",
         stock, {}, {"CLOTH.dat-journal"}, "CLOTH.dat-journal-untrusted"},
        {"the owner's own journal", 02775, olive.uid,
         {{"CLOTH.dat", entry::file, stock, olive.uid, shop, 0664},
          {"CLOTH.dat-journal", entry::file, forgededit, olive.uid, shop, 0664}},
         olive, listing, {}, "", jacket + pants, {}, {"CLOTH.dat-journal"}},
        {"a journal of a clerk of the shop's group", 02775, olive.uid,
         {{"CLOTH.dat", entry::file, stock, olive.uid, shop, 0664},
          {"CLOTH.dat-journal", entry::file, forgededit, clem.uid, shop, 0664}},
         olive, listing, {}, "", jacket + pants, {}, {"CLOTH.dat-journal"}},
        {"a clerk's journal that the owner cannot read", 02775, olive.uid,
         {{"CLOTH.dat", entry::file, stock, olive.uid, shop, 0664},
          {"CLOTH.dat-journal", entry::file, forgededit, clem.uid, shop, 0600}},
         olive, listing, {}, unsettled + "Could not open CLOTH.dat-journal: Permission denied.", stock,
         {"CLOTH.dat-journal"}, {}},
        {"a remove refused while that journal stays", 02775, olive.uid,
         {{"CLOTH.dat", entry::file, stock, olive.uid, shop, 0664},
          {"CLOTH.dat-journal", entry::file, forgededit, clem.uid, shop, 0600}},
         olive, "4\nShirt\nn\n6\ny\n", {}, "Clothing Not Removed! Could not open CLOTH.dat-journal: Permission denied",
         stock, {"CLOTH.dat-journal"}, {}},
        {"a user who may not write CLOTH.dat, and a journal that may be used", 0755, olive.uid,
         {{"CLOTH.dat", entry::file, stock}, {"CLOTH.dat-journal", entry::file, forgededit}}, stan, listing, {},
         "A change to CLOTH.dat was cut short; someone who may write CLOTH.dat must open the program to finish it.",
         stock, {"CLOTH.dat-journal"}, {}},
        {"a second journal set aside", 0755, olive.uid,
         {{"CLOTH.dat", entry::file, cap + pants},
          {"CLOTH.dat-journal", entry::file, forgededit},
          {"CLOTH.dat-journal-overtaken", entry::file, "the first one"}},
         olive, listing, {}, "the change was set aside in CLOTH.dat-journal-overtaken-2.", cap + pants,
         {"CLOTH.dat-journal-overtaken"}, {"CLOTH.dat-journal"}, "CLOTH.dat-journal-overtaken-2"},
        {"a folder in the journal's place, at the listing", 01777, 0,
         {{"CLOTH.dat", entry::file, stock}, {"CLOTH.dat-journal", entry::folder, "", stan.uid, stan.uid, 0755}}, olive,
         listing, {}, unsettled + "Could not use CLOTH.dat-journal: Is a directory.", stock, {"CLOTH.dat-journal"}, {}},
        {"a folder in the journal's place, at an add", 01777, 0,
         {{"CLOTH.dat", entry::file, stock}, {"CLOTH.dat-journal", entry::folder, "", stan.uid, stan.uid, 0755}}, olive,
         "2\nn\n6\ny\n", {}, "Clothing Not Added! Could not use CLOTH.dat-journal: Is a directory", stock,
         {"CLOTH.dat-journal"}, {}},
        {"a folder in the journal's place, at an export", 01777, 0,
         {{"CLOTH.dat", entry::file, stock}, {"CLOTH.dat-journal", entry::folder, "", stan.uid, stan.uid, 0755}}, olive,
         "", {"--export"}, "Shirt,M,Blue,12,350\r\nPants,L,Black,3,900\r\n", stock, {"CLOTH.dat-journal"}, {}},
        {"a clerk's link to the owner's private file, at an add", 02775, olive.uid,
         {{"CLOTH.dat", entry::link, "private/secret", clem.uid}}, olive, "2\nCap S Grey 0 -5\nn\n6\ny\n", {}, linkrefused, "",
         {"private/secret"}, {}},
        {"a clerk's link to the owner's private file, at a remove", 02775, olive.uid,
         {{"CLOTH.dat", entry::link, "private/secret", clem.uid}}, olive, "4\nShirt\nn\n6\ny\n", {}, linkrefused, "",
         {"private/secret"}, {}},
        {"the owner's own link", 02775, olive.uid, {{"CLOTH.dat", entry::link, "private/stock.dat", olive.uid}}, olive,
         "2\nCap S Grey 0 -5\nn\n6\ny\n", {}, added, shirt + pants + cap, {}, {}},
    };
    for (const row& r : rows) {
        scratch folder, home;
        ASSERT_EQ(chmod(home.dir().c_str(), 0755), 0);
        // olive's private folder, which no one else may enter, with a file of hers.
        const std::string priv = home.path("private");
        ASSERT_EQ(mkdir(priv.c_str(), 0700), 0);
        home.write("private/secret", "olive's own");
        home.write("private/stock.dat", stock);
        for (const char* f : {"private/secret", "private/stock.dat", "private"})
            ASSERT_EQ(chown(home.path(f).c_str(), olive.uid, olive.uid), 0);
        ASSERT_EQ(chmod(home.path("private/secret").c_str(), 0600), 0);

        ASSERT_EQ(chown(folder.dir().c_str(), r.folderowner, shop), 0);
        ASSERT_EQ(chmod(folder.dir().c_str(), r.foldermode), 0);
        for (const entry& e : r.entries) {
            const std::string at = folder.path(e.name);
            if (e.kind == entry::file) {
                folder.write(e.name, e.bytes);
                ASSERT_EQ(chmod(at.c_str(), e.mode), 0);
            } else if (e.kind == entry::folder) {
                ASSERT_EQ(mkdir(at.c_str(), e.mode), 0);
            } else {
                ASSERT_EQ(symlink(home.path(e.bytes).c_str(), at.c_str()), 0);
            }
            ASSERT_EQ(lchown(at.c_str(), e.owner, e.group), 0);
        }
        auto bytes = [&](const std::string& name) {
            return name.rfind("private/", 0) == 0 ? home.read(name) : folder.read(name);
        };
        std::vector<std::string> before;
        for (const std::string& k : r.kept) before.push_back(bytes(k));

        runoptions opts;
        opts.before = db.as(r.runs);
        opts.arguments = r.args;
        outcome o = runpiped(folder.dir(), r.input, opts);
        EXPECT_NE(o.out.find(r.shown), std::string::npos) << r.what << "\n" << o.out << o.err;
        if (!r.after.empty()) {
            const bool linked = r.entries[0].kind == entry::link;
            EXPECT_EQ(linked ? home.read(r.entries[0].bytes) : folder.read("CLOTH.dat"), r.after) << r.what;
        }
        for (size_t i = 0; i < r.kept.size(); ++i) {
            EXPECT_EQ(bytes(r.kept[i]), before[i]) << r.what << ": " << r.kept[i];
        }
        for (const std::string& g : r.gone) {
            EXPECT_FALSE(folder.exists(g)) << r.what << ": " << g;
        }
        if (!r.setaside.empty()) {
            EXPECT_EQ(folder.read(r.setaside), r.entries[1].bytes) << r.what;
        }
    }
}

// ---- what a user of the folder can do to another's program ---------------------------------------

// Gives path (a link itself, not what it leads to) this owner and group, and a file or a folder
// this mode; throws when it cannot, which fails the test.
void own(const std::string& path, uid_t uid, gid_t gid, mode_t mode) {
    struct stat st;
    if (lchown(path.c_str(), uid, gid) != 0 || lstat(path.c_str(), &st) != 0 ||
        (!S_ISLNK(st.st_mode) && chmod(path.c_str(), mode) != 0))
        throw std::runtime_error("could not give " + path + " its owner and mode");
}

// The command that runs a program as p, without the test's user database: faster, for runs
// whose texts name no one.
std::vector<std::string> plainlyas(const person& p) {
    return {"setpriv", "--reuid=" + std::to_string(p.uid), "--regid=" + std::to_string(p.uid),
            "--groups=" + std::string(p.groups), "--"};
}

// Runs a shell command in dir as p, as that user would type it: its exit status.
int shellas(const person& p, const std::string& dir, const std::string& command) {
    std::string line = "cd '" + dir + "' &&";
    for (const std::string& word : plainlyas(p)) line += " " + word;
    return std::system((line + " sh -c '" + command + "'").c_str());
}

std::string bytesof(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Everything under dir as it is: each name with its owner, its mode, and its bytes or a link's
// target.
std::map<std::string, std::string> contents(const std::string& dir) {
    std::map<std::string, std::string> all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        const std::string path = e.path().string();
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) throw std::runtime_error("could not look at " + path);
        std::string& what = all[path.substr(dir.size())];
        what = std::to_string(st.st_uid) + " " + std::to_string(st.st_mode) + " ";
        if (S_ISLNK(st.st_mode)) what += "-> " + std::filesystem::read_symlink(e.path()).string();
        else if (S_ISREG(st.st_mode)) what += bytesof(path);
    }
    return all;
}

const std::string adding = "2\nCap S Grey 0 -5\nn\n6\ny\n";
const std::string pwned = record("PWNED", "S", "Red", 1, 1);

// olive keeps a notes file in the shop's folder that the group may write. clem, who may not write
// CLOTH.dat, writes a journal into it and puts it in the journal's place: by a second name (which
// fs.protected_hardlinks allows, since clem may write the file) or by a rename (which a folder
// without the sticky bit allows). It still belongs to olive, and it is not used.
TEST(SharedFolder, AJournalForgedInTheOwnersOwnFileIsNotUsed) {
    if (std::string why = users::missing(); !why.empty()) GTEST_SKIP() << why;
    const users db;
    const std::string stock = shirt + pants, forged = journal(0, 336, pwned, shirt);
    const std::string aside = "; it was set aside, unused, in CLOTH.dat-journal-untrusted.";
    struct attack {
        const char* what;
        const char* puts;  // how clem puts notes.txt in the journal's place
        std::string input, shown, after;
    };
    const attack attacks[] = {
        // Who may write it is told before its other names.
        {"a second name, at a listing", "ln notes.txt CLOTH.dat-journal", listing,
         "CLOTH.dat-journal could be written by the group shop, who may not all write CLOTH.dat" + aside, stock},
        {"a rename, at a listing", "mv notes.txt CLOTH.dat-journal", listing,
         "CLOTH.dat-journal could be written by the group shop, who may not all write CLOTH.dat" + aside, stock},
        {"a second name, at an add", "ln notes.txt CLOTH.dat-journal", adding, added, stock + cap},
        {"a rename, at an add", "mv notes.txt CLOTH.dat-journal", adding, added, stock + cap},
    };
    for (const attack& a : attacks) {
        scratch folder, tools;
        ASSERT_EQ(chmod(tools.dir().c_str(), 0755), 0);
        tools.write("forged", forged);
        own(tools.path("forged"), 0, 0, 0644);
        own(folder.dir(), olive.uid, shop, 02775);
        folder.write("CLOTH.dat", stock);
        own(folder.path("CLOTH.dat"), olive.uid, shop, 0644);
        folder.write("notes.txt", "olive's notes\n");
        own(folder.path("notes.txt"), olive.uid, shop, 0664);
        ASSERT_EQ(shellas(clem, folder.dir(), "cat " + tools.path("forged") + " > notes.txt && " + a.puts), 0) << a.what;

        runoptions opts;
        opts.before = db.as(olive);
        const outcome o = runpiped(folder.dir(), a.input, opts);
        EXPECT_NE(o.out.find(a.shown), std::string::npos) << a.what << "\n" << o.out << o.err;
        EXPECT_EQ(o.out.find("PWNED"), std::string::npos) << a.what;
        EXPECT_EQ(folder.read("CLOTH.dat"), a.after) << a.what;
        EXPECT_FALSE(folder.exists("CLOTH.dat-journal")) << a.what;
        EXPECT_EQ(folder.read("CLOTH.dat-journal-untrusted"), forged) << a.what;
    }
}

// A folder olive owns, where CLOTH.dat is her link to a file that only root may reach. Root runs
// the program there: it reads through the link, and changes nothing that olive could not.
TEST(SharedFolder, RootChangesNothingThroughAUsersLinkThatTheUserCouldNot) {
    if (std::string why = users::missing(); !why.empty()) GTEST_SKIP() << why;
    const users db;
    const person root{"root", 0, "0"};
    const std::string stock = shirt + pants;
    const std::string refused = "Could not change CLOTH.dat: The link CLOTH.dat was made by olive, who may not write the "
                                "file it leads to, so no change is made through it";
    struct row {
        const char* what;
        const char* target;  // in root's folder "locked", 0700, or in olive's "open"
        std::vector<std::string> args;
        std::string input, shown, after;  // after: the target's bytes afterwards
    };
    const row rows[] = {
        {"a replace", "locked/stock.dat", {"--replace", "one.csv"}, "", refused, stock},
        {"an import", "locked/stock.dat", {"--import", "one.csv"}, "", refused, stock},
        {"a restore", "locked/stock.dat", {"--restore"}, "", refused, stock},
        {"an add", "locked/stock.dat", {}, adding, refused, stock},
        {"an edit", "locked/stock.dat", {}, "3\nShirt\nJacket S Green 7 1200\nn\n6\ny\n", refused, stock},
        {"a remove", "locked/stock.dat", {}, "4\nShirt\nn\n6\ny\n", refused, stock},
        {"an add to a file yet to be made", "locked/new.dat", {}, adding, refused, ""},
        {"a listing reads it", "locked/stock.dat", {}, listing, listed(shirt) + listed(pants), stock},
        {"an add through her link to her own file", "open/stock.dat", {}, adding, added, stock + cap},
    };
    for (const row& r : rows) {
        scratch folder, home;
        ASSERT_EQ(chmod(home.dir().c_str(), 0755), 0);
        ASSERT_EQ(mkdir(home.path("locked").c_str(), 0700), 0);
        home.write("locked/stock.dat", stock);
        home.write("locked/OLDstock.dat", shirt);
        own(home.path("locked/stock.dat"), 0, 0, 0600);
        own(home.path("locked/OLDstock.dat"), 0, 0, 0600);
        ASSERT_EQ(mkdir(home.path("open").c_str(), 0755), 0);
        home.write("open/stock.dat", stock);
        own(home.path("open/stock.dat"), olive.uid, olive.uid, 0644);
        own(home.path("open"), olive.uid, olive.uid, 0755);
        own(folder.dir(), olive.uid, olive.uid, 0755);
        folder.write("one.csv", "name,size,colour,quantity,price\nCap,S,Grey,0,-5\n");
        own(folder.path("one.csv"), olive.uid, olive.uid, 0644);
        ASSERT_EQ(symlink(home.path(r.target).c_str(), folder.path("CLOTH.dat").c_str()), 0);
        own(folder.path("CLOTH.dat"), olive.uid, olive.uid, 0);
        const auto locked = contents(home.path("locked"));

        runoptions opts;
        opts.before = db.as(root);
        opts.arguments = r.args;
        const outcome o = runpiped(folder.dir(), r.input, opts);
        EXPECT_NE((o.out + o.err).find(r.shown), std::string::npos) << r.what << "\n" << o.out << o.err;
        EXPECT_EQ(bytesof(home.path(r.target)), r.after) << r.what;
        EXPECT_EQ(contents(home.path("locked")), locked) << r.what;
    }
}

// Runs the swapper as a user, and stops it at the end of the test however the test ends.
class swapping {
public:
    swapping(const person& p, const std::string& folder, const std::string& a, const std::string& b) {
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("no pipe");
        std::vector<std::string> words = plainlyas(p);
        for (const std::string& w : {std::string(SWAPPER_BIN), folder, a, b, std::string("60")}) words.push_back(w);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            std::vector<char*> argv;
            for (std::string& w : words) argv.push_back(w.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        out_ = out[0];
    }
    ~swapping() { (void)stop(); }
    swapping(const swapping&) = delete;
    swapping& operator=(const swapping&) = delete;

    // Stops it: how many swaps it made, or -1 when it failed.
    long stop() {
        if (pid_ <= 0) return -1;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        char buf[64] = {};
        const ssize_t n = read(out_, buf, sizeof buf - 1);
        close(out_);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n > 0 ? std::atol(buf) : -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// CLOTH.dat is olive's link into store/a.dat in the shop's folder. clem swaps store, over and
// over, with a link of his own to olive's private folder, while olive exports and adds: nothing
// of the private folder is shown, written or left behind, and every add reported is in a.dat.
TEST(SharedFolder, AFolderSwappedOnTheWayLeadsNowhereElse) {
    if (std::string why = users::missing(); !why.empty()) GTEST_SKIP() << why;
    if (shellas(clem, "/", "test -x " + std::string(SWAPPER_BIN)) != 0)
        GTEST_SKIP() << "clem cannot reach the swapper in " << SWAPPER_BIN;
    scratch folder, home;
    ASSERT_EQ(chmod(home.dir().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(home.path("private").c_str(), 0700), 0);
    home.write("private/a.dat", jacket);
    own(home.path("private/a.dat"), olive.uid, olive.uid, 0644);
    own(home.path("private"), olive.uid, olive.uid, 0700);
    own(folder.dir(), olive.uid, shop, 02775);
    ASSERT_EQ(mkdir(folder.path("store").c_str(), 0755), 0);
    folder.write("store/a.dat", shirt + pants);
    own(folder.path("store/a.dat"), olive.uid, shop, 0644);
    own(folder.path("store"), olive.uid, shop, 0755);
    ASSERT_EQ(symlink("store/a.dat", folder.path("CLOTH.dat").c_str()), 0);
    own(folder.path("CLOTH.dat"), olive.uid, shop, 0);
    ASSERT_EQ(symlink(home.path("private").c_str(), folder.path("decoy").c_str()), 0);
    own(folder.path("decoy"), clem.uid, clem.uid, 0);
    const auto before = contents(home.path("private"));

    swapping swapper(clem, folder.dir(), "store", "decoy");
    runoptions exporting, add;
    exporting.before = add.before = plainlyas(olive);
    exporting.arguments = {"--export"};
    int runs = 0, exports = 0, leaked = 0, added = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    for (; runs < 600 && std::chrono::steady_clock::now() < end; ++runs) {
        if (runs % 3 == 2) {
            added += runpiped(folder.dir(), adding, add).out.find(texts::added) != std::string::npos;
            continue;
        }
        const outcome o = runpiped(folder.dir(), "", exporting);
        exports += o.out.find("Shirt,M,Blue") != std::string::npos;
        leaked += o.out.find("Jacket") != std::string::npos;
    }
    const long swaps = swapper.stop();
    EXPECT_GT(swaps, 0) << "the swapper did not run";
    EXPECT_EQ(leaked, 0) << "exports that showed the private stock";
    EXPECT_GT(exports, 0) << "no export got through: the test shows nothing";
    EXPECT_EQ(contents(home.path("private")), before);
    struct stat st;
    const std::string store = lstat(folder.path("store").c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? "store" : "decoy";
    std::string expected = shirt + pants;
    for (int i = 0; i < added; ++i) expected += cap;
    EXPECT_EQ(folder.read(store + "/a.dat"), expected) << added << " adds reported";
    RecordProperty("runs", runs);
    RecordProperty("exports", exports);
    RecordProperty("adds", added);
    RecordProperty("swaps", std::to_string(swaps));
}

// fs.protected_hardlinks set to 0 for as long as it lives, and put back as it was found.
class hardlinksunguarded {
public:
    hardlinksunguarded() {
        was_ = bytesof(setting);
        std::ofstream f(setting);
        f << "0\n";
        f.close();
        set_ = !was_.empty() && f.good() && bytesof(setting) == "0\n";
    }
    ~hardlinksunguarded() {
        if (was_.empty()) return;
        std::ofstream f(setting);
        f << was_;
    }
    hardlinksunguarded(const hardlinksunguarded&) = delete;
    hardlinksunguarded& operator=(const hardlinksunguarded&) = delete;
    explicit operator bool() const { return set_; }

private:
    static constexpr const char* setting = "/proc/sys/fs/protected_hardlinks";
    std::string was_;
    bool set_ = false;
};

// Where anyone may give another user's file a name of their own, clem names olive's private
// diary CLOTH.dat in the shop's folder. olive's next add does not write over its start.
TEST(SharedFolder, AHardLinkToAPrivateFileIsNotWrittenWhereAnyoneMayMakeOne) {
    if (std::string why = users::missing(); !why.empty()) GTEST_SKIP() << why;
    const users db;
    scratch folder, home;
    ASSERT_EQ(chmod(home.dir().c_str(), 0755), 0);
    home.write("diary", "olive's diary\n");
    own(home.path("diary"), olive.uid, olive.uid, 0600);
    own(folder.dir(), olive.uid, shop, 02775);
    const hardlinksunguarded unguarded;
    if (!unguarded) GTEST_SKIP() << "fs.protected_hardlinks cannot be set to 0 here: no /proc/sys/fs/protected_hardlinks, or it is read-only";
    ASSERT_EQ(shellas(clem, folder.dir(), "ln " + home.path("diary") + " CLOTH.dat"), 0);

    runoptions opts;
    opts.before = db.as(olive);
    const outcome o = runpiped(folder.dir(), adding, opts);
    EXPECT_NE(o.out.find("Clothing Not Added! Could not change CLOTH.dat: It has other names (hard links), and in its "
                         "folder others may give anyone's file such names, so it is not changed"),
              std::string::npos)
        << o.out << o.err;
    EXPECT_EQ(home.read("diary"), "olive's diary\n");
    EXPECT_FALSE(folder.exists("CLOTH.dat-journal"));
}

// A name that the file system gives the program (a sheet's, a link's target) reaches the screen
// with its control characters masked, whoever chose it.
TEST(SharedFolder, NamesFromTheFolderAreShownMasked) {
    if (!windowsprogram().empty()) GTEST_SKIP() << "Windows names hold no control characters";
    const std::string good = "name,size,colour,quantity,price\nCap,S,Grey,0,-5\n";
    struct row {
        const char* what;
        std::string sheet, sheetbytes;
        std::string target;  // CLOTH.dat a link to this name, when not empty
        std::vector<std::string> args;
        std::string shown;
    };
    const row rows[] = {
        {"a sheet's name in the replace's report", "\x1b[2Jone.csv", good, "", {"--replace", "\x1b[2Jone.csv"},
         "Replaced 2 items with 1 from ?[2Jone.csv; the 2 before are in OLDCLOTH.dat."},
        {"a sheet's name before a row's fault", "\x1b]0;owned\x07.csv", "name,size,colour,quantity,price\nCap,S,Grey,x,1\n",
         "", {"--import", "\x1b]0;owned\x07.csv"}, "?]0;owned?.csv:2: "},
        {"a C1 control, in UTF-8, in a sheet's name", "\xc2\x9b" "2Jone.csv", good, "",
         {"--replace", "\xc2\x9b" "2Jone.csv"}, "from ??2Jone.csv;"},
        {"a sheet that is not there", "", "", "", {"--import", "\x1b[2Jnone.csv"}, "?[2Jnone.csv"},
        {"a link's target, where the stock before is kept", "one.csv", good, "\x1b[31mstock.dat",
         {"--replace", "one.csv"}, "the 2 before are in OLD"},
    };
    for (const row& r : rows) {
        scratch s;
        const std::string stockname = r.target.empty() ? "CLOTH.dat" : r.target;
        s.write(stockname, shirt + pants);
        if (!r.target.empty()) {
            ASSERT_EQ(symlink(r.target.c_str(), s.path("CLOTH.dat").c_str()), 0);
        }
        if (!r.sheet.empty()) s.write(r.sheet, r.sheetbytes);
        const outcome o = runwith(s, r.args);
        const std::string said = o.out + o.err;
        // Shown escaped: what the program said must not drive the terminal of whoever reads the failure.
        EXPECT_NE(said.find(r.shown), std::string::npos) << r.what << "\n" << testing::PrintToString(said);
        for (size_t i = 0; i < said.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(said[i]);
            const bool c1 = c == 0xc2 && i + 1 < said.size() && static_cast<unsigned char>(said[i + 1]) >= 0x80 &&
                            static_cast<unsigned char>(said[i + 1]) <= 0x9f;
            const bool control = (c < 0x20 && c != '\n' && c != '\r') || c == 0x7f || c1;
            EXPECT_FALSE(control) << r.what << ": a control character at " << i << " of\n" << testing::PrintToString(said);
            if (control) break;
        }
    }
}

}  // namespace
