// Faults on demand, in process: a write that falls short and then fails, a failing sync, a
// refused rename or delete, and a replace that behaves as older Windows systems do, so that the
// Windows paths of the portable code run here too. Each change then leaves the old records or
// the new ones, says which, and the next start leaves no journal behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>

#include "inventory.h"
#include "sheet.h"
#include "support.h"
#include "testfiles.h"

namespace {

using namespace items;

// A sheet of one row, Cap, in the folder; its path.
std::string capsheet(const scratch& folder) {
    folder.write("stock.csv", "name,size,colour,quantity,price\r\nCap,S,Grey,0,-5\r\n");
    return folder.path("stock.csv");
}

struct fault {
    const char* call;
    int nth, err;
    const char* on;
};

TEST(Faults, EveryChangeLeavesTheOldRecordsOrTheNewAndSaysWhich) {
    const std::string edit = "3\nPants\nJacket S Green 7 1200\nn\n", add = "2\nCap S Grey 0 -5\nn\n",
                      remove = "4\nShirt\nn\n";
    struct {
        const char* what;
        std::string typed;
        std::vector<fault> faults;
        bool windows, otheropen;  // replace as older Windows does; with another copy's file open
        std::string said, after;
        std::string stale = "";  // a NEWCLOTH.dat left behind
        std::string start = shirt + pants;  // CLOTH.dat before
    } cases[] = {
        {"an edit whose write falls short", edit, {{"write", 1, ENOSPC, "CLOTH.dat"}}, false, false,
         "Clothing Not Updated! Could not write to CLOTH.dat: No space left on device", shirt + pants},
        // What the first record's write changed stays, and the screen says so.
        {"an edit of two records whose second write falls short", "3\nShirt\nJacket S Green 7 1200\nCap S Grey 0 -5\nn\n",
         {{"write", 2, EIO, "/CLOTH.dat"}}, false, false,
         "Clothing Only Partly Updated! Could not write to CLOTH.dat: Input/output error", jacket + pants + shirt2, "",
         shirt + pants + shirt2},
        {"an add whose write falls short", add, {{"write", 1, EFBIG, "CLOTH.dat"}}, false, false,
         "Clothing Not Added! Could not write to CLOTH.dat: File too large", shirt + pants},
        {"an add whose journal falls short", add, {{"write", 1, ENOSPC, "CLOTH.dat-journal"}}, false, false,
         "Clothing Not Added! Could not write to CLOTH.dat-journal: No space left on device", shirt + pants},
        {"an edit whose sync fails", edit, {{"sync", 1, EIO, "CLOTH.dat"}}, false, false,
         "Clothing Not Updated! Could not save CLOTH.dat: Input/output error", shirt + pants},
        {"an edit whose journal's sync fails", edit, {{"sync", 1, EIO, "CLOTH.dat-journal"}}, false, false,
         "Clothing Not Updated! Could not save CLOTH.dat-journal: Input/output error", shirt + pants},
        {"an add whose folder sync fails", add, {{"syncfolder", 1, EIO, ""}}, false, false,
         "Clothing Not Added! Could not save the folder: Input/output error", shirt + pants},
        {"an add whose write and roll-back fail", add, {{"write", 1, ENOSPC, "CLOTH.dat"}, {"truncate", 1, EIO, ""}},
         false, false, "CLOTH.dat May Still Hold Part of It! Could not write to CLOTH.dat: Input/output error",
         shirt + pants + cap},
        {"a remove whose rename is refused", remove, {{"renameover", 1, EACCES, ""}}, false, false,
         "Clothing Not Removed! Could not replace CLOTH.dat: Permission denied", shirt + pants},
        {"a remove whose new file's sync fails", remove, {{"sync", 1, EIO, "NEWCLOTH.dat"}}, false, false,
         "Clothing Not Removed! Could not save NEWCLOTH.dat: Input/output error", shirt + pants},
        {"a remove whose new file's close fails", remove, {{"close", 1, EIO, "NEWCLOTH.dat"}}, false, false,
         "Clothing Not Removed! Could not close NEWCLOTH.dat: Input/output error", shirt + pants},
        {"a remove that may not delete a NEWCLOTH.dat left behind", remove, {{"remove", 1, EACCES, "NEWCLOTH.dat"}},
         false, false, "Clothing Not Removed! Could not delete the old NEWCLOTH.dat: Permission denied",
         shirt + pants, cap},
        // The change is on the disk; the journal left behind only writes it again at the next start.
        {"an edit that may not delete its journal", edit, {{"remove", 1, EACCES, "CLOTH.dat-journal"}}, false, false,
         "Clothing Successfuly Updated!", shirt + jacket},
        {"a remove on Windows while another copy has the file open", remove, {}, true, true,
         "Clothing Not Removed! Could not replace CLOTH.dat: Permission denied", shirt + pants},
        {"a remove on Windows", remove, {}, true, false, "Clothing Successfuly Removed!", pants},
    };
    for (const auto& c : cases) {
        scratch here;
        folderstate before{{"CLOTH.dat", c.start}};
        if (!c.stale.empty()) before["NEWCLOTH.dat"] = c.stale;
        writefolder(here.dir(), before);
        faulty files;
        for (const fault& f : c.faults) files.fail(f.call, f.nth, f.err, f.on);
        files.windowsreplace = c.windows;
        platform::handle other = platform::nohandle;
        if (c.otheropen) {
            ASSERT_EQ(files.open(platform::here, here.path("CLOTH.dat").c_str(), platform::openmode::reading, other), 0);
        }
        inventory stock(here.path("CLOTH.dat"), files);
        std::string out = dialogue(stock, c.typed);
        if (other != platform::nohandle) files.close(other);

        EXPECT_NE(out.find(c.said), std::string::npos) << c.what << "\n" << out;
        EXPECT_EQ(out.find("Success") != std::string::npos, c.said.find("Success") != std::string::npos) << c.what;
        // Part of a record may stay only where the screen says so.
        if (c.said.find("Part of It") == std::string::npos) {
            EXPECT_EQ(readfolder(here.dir())["CLOTH.dat"], c.after) << c.what;
        }
        // The next start finishes what a journal says, and leaves the rest as it is.
        inventory next(here.path("CLOTH.dat"));
        dialogue(next, "1\n6\ny\n");
        folderstate after{{"CLOTH.dat", c.after}};
        if (!c.stale.empty()) after["NEWCLOTH.dat"] = c.stale;
        EXPECT_EQ(readfolder(here.dir()), after) << c.what;
    }
}


// An import whose sheet cannot be read, or whose rows cannot be staged, at any one of its calls:
// status 1, the file and the system's reason said, CLOTH.dat untouched, nothing left behind.
TEST(Faults, AnImportThatCannotReadOrStageItsRowsAddsNothingAndSaysWhy) {
    scratch sheets;
    std::string csv = "name,size,colour,quantity,price\r\n";
    for (int i = 0; i < 20000; ++i) csv += "Item" + std::to_string(i) + ",M,Blue,1,2\r\n";  // several reads
    sheets.write("delivery.csv", csv);
    const std::string path = sheets.path("delivery.csv");
    struct {
        const char* call;
        int err;
        const char* on;
        std::string said;
    } cases[] = {
        {"read", EIO, "delivery.csv", "clothing: nothing was added: Could not read " + path + ": Input/output error\n"},
        {"write", ENOSPC, "CLOTH.dat-staging",
         "clothing: nothing was added: Could not write to CLOTH.dat-staging: No space left on device\n"},
        {"open", EACCES, "CLOTH.dat-staging",
         "clothing: nothing was added: Could not open CLOTH.dat-staging: Permission denied\n"},
    };
    int reads = 0;
    for (const auto& c : cases) {
        for (int nth = 1;; ++nth) {
            scratch here;
            writefolder(here.dir(), {{"CLOTH.dat", shirt}});
            faulty files;
            files.fail(c.call, nth, c.err, c.on);
            inventory stock(here.path("CLOTH.dat"), files);
            std::ostringstream out, err;
            int status = importstock(stock, path, out, err, sheetoptions{});
            if (status == 0) {  // past the last such call
                EXPECT_GT(nth, 1) << c.call;
                break;
            }
            reads += std::string(c.call) == "read";
            EXPECT_EQ(status, 1) << c.call << " " << nth;
            EXPECT_EQ(err.str(), c.said) << c.call << " " << nth;
            EXPECT_EQ(readfolder(here.dir()), (folderstate{{"CLOTH.dat", shirt}})) << c.call << " " << nth;
        }
    }
    EXPECT_GE(reads, 4);
    RecordProperty("reads", reads);
}


// A replace or a restore that fails at any one of its calls: the change is undone or done, and
// says which; the next start leaves the folder as one or the other, with nothing left behind.
TEST(Faults, AReplaceThatFailsIsUndoneOrDoneAndTheNextStartSettlesIt) {
    scratch sheets;
    const std::string path = capsheet(sheets);
    const folderstate before{{"CLOTH.dat", shirt + pants}, {"OLDCLOTH.dat", pants}};
    const std::string undone = "; CLOTH.dat and OLDCLOTH.dat are as they were\n";
    struct {
        const char* what;
        bool restore;  // --restore rather than --replace
        std::vector<fault> faults;
        std::string said;
        bool done;  // the new stock in place, the stock before in OLDCLOTH.dat
    } cases[] = {
        {"the staging file's write", false, {{"write", 1, ENOSPC, "CLOTH.dat-staging"}},
         "nothing was replaced: Could not write to CLOTH.dat-staging: No space left on device\n", false},
        {"the staging file's sync", false, {{"sync", 1, EIO, "CLOTH.dat-staging"}},
         "nothing was replaced: Could not save CLOTH.dat-staging: Input/output error" + undone, false},
        {"naming the staging file", false, {{"linkas", 1, EIO, "NEWCLOTH.dat"}},
         "nothing was replaced: Could not make NEWCLOTH.dat: Input/output error" + undone, false},
        {"the second name of the old stock", false, {{"linkas", 1, EIO, "NEWOLDCLOTH.dat"}},
         "nothing was replaced: Could not make NEWOLDCLOTH.dat: Input/output error" + undone, false},
        {"a copy of the old stock, where there are no second names, falling short", false,
         {{"linkas", 1, ENOTSUP, "NEWOLDCLOTH.dat"}, {"write", 1, ENOSPC, "NEWOLDCLOTH.dat-copying"}},
         "nothing was replaced: Could not write to NEWOLDCLOTH.dat-copying: No space left on device" + undone, false},
        {"putting the new stock in place", false, {{"renameover", 1, EIO, "/CLOTH.dat"}},
         "nothing was replaced: Could not replace CLOTH.dat: Input/output error" + undone, false},
        // In place already: the next start finishes what the cut left.
        {"putting the old stock in OLDCLOTH.dat's place", false, {{"renameover", 1, EACCES, "OLDCLOTH.dat"}},
         "the stock was replaced, but it may not be saved: Could not keep the old stock in OLDCLOTH.dat: Permission "
         "denied; the stock before is in NEWOLDCLOTH.dat, and goes to OLDCLOTH.dat at the next start\n",
         true},
        {"the last sync of the folder", false, {{"syncfolder", 1, EIO, ""}},
         "the stock was replaced, but it may not be saved: Could not save the folder: Input/output error; the 2 before "
         "are in OLDCLOTH.dat\n",
         true},
        {"a restore putting the kept stock in place", true, {{"renameover", 1, EIO, "/CLOTH.dat"}},
         "nothing was restored: Could not replace CLOTH.dat: Input/output error" + undone, false},
        {"a restore keeping the stock it replaces", true, {{"renameover", 1, EIO, "OLDCLOTH.dat"}},
         "OLDCLOTH.dat was put back, but it may not be saved: Could not keep the old stock in OLDCLOTH.dat: "
         "Input/output error; the stock it replaced is in NEWOLDCLOTH.dat, and goes to OLDCLOTH.dat at the next start\n",
         true},
    };
    for (const auto& c : cases) {
        scratch here;
        writefolder(here.dir(), before);
        faulty files;
        for (const fault& f : c.faults) files.fail(f.call, f.nth, f.err, f.on);
        inventory stock(here.path("CLOTH.dat"), files);
        std::ostringstream out, err;
        const int code = c.restore ? restorestock(stock, out, err, sheetoptions{}) : replacestock(stock, path, out, err, sheetoptions{});
        EXPECT_EQ(code, 1) << c.what;
        EXPECT_EQ(err.str(), "clothing: " + c.said) << c.what;
        inventory next(here.path("CLOTH.dat"));
        dialogue(next, "1\n6\ny\n");
        const std::string now = c.restore ? pants : cap;
        const folderstate after = c.done ? folderstate{{"CLOTH.dat", now}, {"OLDCLOTH.dat", shirt + pants}} : before;
        EXPECT_EQ(readfolder(here.dir()), after) << c.what;
    }
}


// Another copy on a system that lets go of the lock an instant before its rename (older Windows,
// Wine) may put its new file in CLOTH.dat's place while a change of this one runs: an add then
// goes into the new file; any other change is refused with the reason, the new file kept as it is.
TEST(Faults, AChangeWhoseFileAnotherCopyReplacesMeanwhileIsNeitherLostNorUndoing) {
    scratch sheets;
    const std::string sheet = capsheet(sheets);
    auto typed = [](std::string keys) { return [keys](inventory& stock) { return dialogue(stock, keys); }; };
    auto fromsheet = [&](bool replace) {
        return [&sheet, replace](inventory& stock) {
            std::ostringstream out, err;
            (replace ? replacestock : importstock)(stock, sheet, out, err, sheetoptions{});
            return out.str() + err.str();
        };
    };
    const std::string again = "Could not replace CLOTH.dat: Another copy of the program replaced it meanwhile; please try again";
    struct {
        const char* what;
        fault at;  // the call before which the other copy's file takes CLOTH.dat's place
        std::function<std::string(inventory&)> run;
        std::string said, after;
    } cases[] = {
        {"an add", {"sync", 1, 0, "/CLOTH.dat"}, typed("2\nCap S Grey 0 -5\nn\n"), "Clothing Added Successfully!", pants + cap},
        {"an edit", {"sync", 1, 0, "/CLOTH.dat"}, typed("3\nShirt\nJacket S Green 7 1200\nn\n"),
         "Clothing Not Updated! Another copy of the program changed CLOTH.dat meanwhile; please edit it again.", pants},
        {"a remove", {"open", 1, 0, "NEWCLOTH.dat"}, typed("4\nShirt\nn\n"), "Clothing Not Removed! " + again, pants},
        // An import adds to whatever stock is there, as an add does: it goes again into the new file.
        {"an import", {"open", 1, 0, "NEWCLOTH.dat"}, fromsheet(false), "Added 1 item to CLOTH.dat.\n", pants + cap},
        {"a replace", {"linkas", 1, 0, "NEWOLDCLOTH.dat"}, fromsheet(true),
         "clothing: nothing was replaced: " + again + "; CLOTH.dat and OLDCLOTH.dat are as they were\n", pants},
    };
    for (const auto& c : cases) {
        scratch here;
        writefolder(here.dir(), {{"CLOTH.dat", shirt + pants}});
        faulty files;
        files.before(c.at.call, c.at.nth, c.at.on, [&] {
            here.write("theirs", pants);  // their remove of Shirt
            ASSERT_EQ(std::rename(here.path("theirs").c_str(), here.path("CLOTH.dat").c_str()), 0);
        });
        inventory stock(here.path("CLOTH.dat"), files);
        std::string said = c.run(stock);
        EXPECT_NE(said.find(c.said), std::string::npos) << c.what << "\n" << said;
        EXPECT_EQ(said.find("Success") != std::string::npos, c.said.find("Success") != std::string::npos) << c.what;
        EXPECT_EQ(readfolder(here.dir()), (folderstate{{"CLOTH.dat", c.after}})) << c.what;
    }
}

}  // namespace
