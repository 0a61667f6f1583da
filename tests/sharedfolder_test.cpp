// A shop's shared folder with users of its own: olive owns CLOTH.dat, clem is a clerk of the
// shop's group, stan is neither. No user can change, through the program, a file that user may
// not write: not CLOTH.dat through a journal, not another file through a link; and what cannot
// be settled stops every change while reading goes on.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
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

}  // namespace
