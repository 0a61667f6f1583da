// Power cuts: every change the menu makes is run on real files while a recording file layer notes
// each write, sync, create, rename, delete and folder sync. At every point between those calls,
// the folder is put into each state a cut there can leave (every one where they are few, a seeded
// sample where many), on an ordered and on a weak disk; the program then starts on it and lists
// the stock, and that start is cut in turn. Each time, every record must be old or new, the set
// old or new, a change shown as done kept, no journal left, and the listing as the file says.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>

#include "inventory.h"
#include "sheet.h"
#include "support.h"
#include "testfiles.h"

namespace {

using namespace texts;

// The inventory a shop might have: sixty items, so that records straddle sectors and pages.
std::string stock(int n) {
    std::string bytes;
    char name[16];
    for (int i = 0; i < n; ++i) {
        std::snprintf(name, sizeof name, "Item%03d", i);
        bytes += record(name, i % 2 ? "XS" : "L", i % 3 ? "Red" : "Blue", i + 1, 100 + i);
    }
    return bytes;
}

const std::string sixty = stock(60);
const std::string earlier = stock(3);
const std::string coat = record("Coat", "XXL", "Crimson", 77, 4999);
const std::string cap = record("Cap", "S", "Grey", 0, -5);
// Item024 lies across the sector and page boundary at 4096, Item036 across the sector at 6144.
std::string with(std::string bytes, int index, const std::string& rec) { return bytes.replace(index * 168, 168, rec); }
const std::string twins = with(with(sixty, 24, record("Twin", "M", "Blue", 1, 2)), 36, record("Twin", "S", "Red", 3, 4));

struct scenario {
    const char* what;
    std::string before, typed, after;
    const char* done;  // the text that says the change is made
    const char* sheet = nullptr;  // "import", "replace" or "restore": typed is a CSV file for it, not the menu's input
    const std::string* old = nullptr;  // an earlier stock in OLDCLOTH.dat
};

const scenario scenarios[] = {
    {"add", sixty, "2\nCap S Grey 0 -5\nn\n", sixty + cap, "Clothing Added Successfully!"},
    {"add over a trailing piece", sixty + std::string(165, 'x'), "2\nCap S Grey 0 -5\nn\n", sixty + cap,
     "Clothing Added Successfully!"},
    {"add to an empty file", "", "2\nCap S Grey 0 -5\nn\n", cap, "Clothing Added Successfully!"},
    {"edit of one record across a page", sixty, "3\nItem024\nCoat XXL Crimson 77 4999\nn\n", with(sixty, 24, coat),
     "Clothing Successfuly Updated!"},
    {"edit of two records across sectors", twins, "3\nTwin\nCoat XXL Crimson 77 4999\nCap S Grey 0 -5\nn\n",
     with(with(twins, 24, coat), 36, cap), "Clothing Successfuly Updated!"},
    {"remove", sixty, "4\nItem030\nn\n", sixty.substr(0, 30 * 168) + sixty.substr(31 * 168),
     "Clothing Successfuly Removed!"},
    {"import of two rows over a trailing piece", sixty + std::string(100, 'x'),
     "name,size,colour,quantity,price\r\nCoat,XXL,Crimson,77,4999\r\nCap,S,Grey,0,-5\r\n", sixty + coat + cap,
     "Added 2 items to CLOTH.dat.", "import"},
    {"import of two rows into an empty file", "",
     "name,size,colour,quantity,price\r\nCoat,XXL,Crimson,77,4999\r\nCap,S,Grey,0,-5\r\n", coat + cap,
     "Added 2 items to CLOTH.dat.", "import"},
    {"replace of sixty records by two", sixty + std::string(100, 'x'),
     "name,size,colour,quantity,price\r\nCoat,XXL,Crimson,77,4999\r\nCap,S,Grey,0,-5\r\n", coat + cap,
     "Replaced 60 items with 2", "replace"},
    {"replace with an earlier stock in OLDCLOTH.dat", sixty,
     "name,size,colour,quantity,price\r\nCoat,XXL,Crimson,77,4999\r\nCap,S,Grey,0,-5\r\n", coat + cap,
     "Replaced 60 items with 2", "replace", &earlier},
    {"restore of the earlier stock", sixty, "", earlier, "Restored 3 items", "restore", &earlier},
};

// Replace and restore keep the stock before in OLDCLOTH.dat.
bool keepsold(const scenario& sc) { return sc.sheet && std::string(sc.sheet) != "import"; }

std::vector<std::string> records(const std::string& bytes) {
    std::vector<std::string> r;
    for (size_t at = 0; at + 168 <= bytes.size(); at += 168) r.push_back(bytes.substr(at, 168));
    return r;
}

// Runs typed through the menu on the inventory in dir; returns what it printed. recording, when
// given, is made on the output and handed to the inventory as its file layer.
std::string run(const std::string& dir, const std::string& typed, std::unique_ptr<powercut>* recording = nullptr,
                const char* sheet = nullptr) {
    std::ostringstream printed;
    platform::filesystem* files = &platform::native();
    if (recording) {
        *recording = std::make_unique<powercut>(dir, [&printed] { return static_cast<size_t>(printed.tellp()); });
        files = recording->get();
    }
    inventory stock(dir + "/CLOTH.dat", *files);
    if (!sheet) {
        dialogue(stock, typed, printed);
        return printed.str();
    }
    scratch sheets;  // the CSV file lies outside the folder that the cuts change
    sheets.write("delivery.csv", typed);
    std::ostringstream err;
    if (std::string(sheet) == "restore") restorestock(stock, printed, err, sheetoptions{});
    else (std::string(sheet) == "import" ? importstock : replacestock)(stock, sheets.path("delivery.csv"), printed, err, sheetoptions{});
    return printed.str() + err.str();
}

// The listing of these bytes, as the table's rules have it.
std::string listing(const std::string& bytes) {
    std::string rows;
    for (const std::string& r : records(bytes)) rows += listed(r);
    return menu + title(51, "ALL CLOTHES") + listheading + rows + menu + confirmexit + thanks;
}

struct tally {
    size_t points = 0, states = 0, bad = 0;
};

class crashes : public ::testing::Test {
protected:
    // Starts the program on the folder and lists the stock; says what is wrong with the result.
    std::string settle(const scenario& sc, bool shown, const folderstate& cut, std::unique_ptr<powercut>* recording) {
        writefolder(here_.dir(), cut);
        std::string out = run(here_.dir(), "1\n6\ny\n", recording);
        if (recording) return "";
        folderstate now = readfolder(here_.dir());
        std::string bytes = now.count("CLOTH.dat") ? now["CLOTH.dat"] : "";
        std::vector<std::string> got = records(bytes), old = records(sc.before), changed = records(sc.after);
        // A NEWCLOTH.dat that a cut left is never read, and the next change that makes one
        // deletes it; a replace cut short is settled by the start, undone or done.
        now.erase("NEWCLOTH.dat");
        if (now.count("NEWOLDCLOTH.dat")) return "a replace cut short is left unsettled";
        // Undone, OLDCLOTH.dat is as it was; done, it holds the stock replaced.
        const bool done = got == changed && got != old;
        const bool hasold = now.count("OLDCLOTH.dat") != 0;
        if (keepsold(sc) && done) {
            if (!hasold) return "the stock replaced is lost";
            if (now["OLDCLOTH.dat"] != sc.before) return "OLDCLOTH.dat is not the stock replaced";
        } else if (sc.old ? !hasold || now["OLDCLOTH.dat"] != *sc.old : hasold) {
            return "OLDCLOTH.dat is not as it was";
        }
        now.erase("OLDCLOTH.dat");
        if (now.size() != 1 || !now.count("CLOTH.dat")) return "files other than CLOTH.dat are left";
        bool oldornew = got == old || got == changed;
        if (!oldornew && sc.typed[0] == '3' && got.size() == old.size()) {
            oldornew = true;  // an edit of several records: each one on its own
            for (size_t i = 0; i < got.size(); ++i) oldornew = oldornew && (got[i] == old[i] || got[i] == changed[i]);
        }
        if (!oldornew) return "a record is neither old nor new, or the set is neither";
        if (shown && got != changed) return "a change shown as done is lost";
        if (out != listing(bytes)) return "the listing does not show the file:\n" + out;
        return "";
    }

    void check(const scenario& sc, bool shown, const folderstate& cut, const std::string& where, tally& t) {
        ++t.states;
        if (std::string wrong = settle(sc, shown, cut, nullptr); !wrong.empty()) {
            ++t.bad;
            ADD_FAILURE() << sc.what << ", " << where << ": " << wrong;
        }
    }

    // Every point of the change, on the model; the next start cut as well, for some of them.
    void sweep(const scenario& sc, diskmodel m, tally& t) {
        folderstate before{{"CLOTH.dat", sc.before}};
        if (sc.old) before["OLDCLOTH.dat"] = *sc.old;
        writefolder(here_.dir(), before);
        std::unique_ptr<powercut> change;
        std::string out = run(here_.dir(), sc.typed, &change, sc.sheet);
        ASSERT_NE(out.find(sc.done), std::string::npos) << sc.what << "\n" << out;
        folderstate after{{"CLOTH.dat", sc.after}};
        if (keepsold(sc)) after["OLDCLOTH.dat"] = sc.before;
        ASSERT_EQ(readfolder(here_.dir()), after) << sc.what;
        // Cuts between syncs that the layer never saw would try nothing: the change went round it.
        ASSERT_GT(change->syncs(), 0u) << sc.what << ": the recording layer saw no sync";

        uint32_t seed = 1;
        for (size_t p = 0; p < change->points(); ++p) {
            ++t.points;
            const bool shown = out.substr(0, change->shownat(p)).find(sc.done) != std::string::npos;
            std::vector<folderstate> cuts = change->states(p, m, 256, seed++);
            for (size_t k = 0; k < cuts.size(); ++k) {
                const std::string where = std::string(nameof(m)) + " disk, cut at " + std::to_string(p) + ", state " +
                                          std::to_string(k);
                check(sc, shown, cuts[k], where, t);
                // A cut during the start that finishes the change.
                if (!cuts[k].count("CLOTH.dat-journal") && !cuts[k].count("NEWOLDCLOTH.dat")) continue;
                std::unique_ptr<powercut> recovery;
                settle(sc, shown, cuts[k], &recovery);
                for (size_t q = 0; q + 1 < recovery->points(); ++q) {
                    ++t.points;
                    for (const folderstate& again : recovery->states(q, m, 32, seed++))
                        check(sc, shown, again, where + ", start cut at " + std::to_string(q), t);
                }
            }
        }
    }

    scratch here_;
};

TEST_F(crashes, EveryChangeSurvivesAPowerCutAtEveryPoint) {
    tally t;
    for (const scenario& sc : scenarios)
        for (diskmodel m : {diskmodel::ordered, diskmodel::weak}) sweep(sc, m, t);
    RecordProperty("points", static_cast<int>(t.points));
    RecordProperty("states", static_cast<int>(t.states));
    RecordProperty("bad", static_cast<int>(t.bad));
    std::cout << "power cuts: " << t.points << " cut points, " << t.states << " states tried, " << t.bad
              << " bad\n";
}

}  // namespace
