// Times every operation of the real program on inventories of 10^3 to 10^6 records, against the
// floors of reading and of copying the same file, with peak memory: the median of 9 runs each,
// every run of an operation beside a run of its floor.
// Run by `make bench`.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct sample {
    double ms;
    long rsskib;
};

// Runs argv in the current folder with stdin from a file (or /dev/null) and stdout to /dev/null.
sample run(const std::vector<std::string>& argv, const std::string& input = "/dev/null") {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) std::exit(1);
    int st;
    rusage ru{};
    wait4(pid, &st, 0, &ru);
    auto t1 = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&fa);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0].c_str());
        std::exit(1);
    }
    return {std::chrono::duration<double, std::milli>(t1 - t0).count(), ru.ru_maxrss};
}

void shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) std::exit(1);
}

double medianof(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The floor an operation is measured against, on a file of the inventory's size: "read" (cat) or
// "copy" (dd with a sync); none for "".
sample floorrun(const std::string& floor, const std::string& file) {
    if (floor == "read") return run({"cat", file});
    std::filesystem::remove("copy");
    return run({"dd", "if=" + file, "of=copy", "bs=1M", "conv=fsync", "status=none"});
}

struct measured {
    double ms, floorms;  // medians
    long rsskib;         // the largest peak of the operation's runs
};

// Runs one command and its floor side by side, each round the floor and then the command after
// its own preparation, so that the machine's swings of speed touch both alike.
template <class Prepare>
measured sidebyside(int runs, Prepare prepare, const std::vector<std::string>& argv, const std::string& input,
                    const std::string& floor) {
    std::vector<double> times, floors;
    long rss = 0;
    for (int i = 0; i < runs; ++i) {
        if (!floor.empty()) floors.push_back(floorrun(floor, "pristine.dat").ms);
        prepare();
        sample s = run(argv, input);
        times.push_back(s.ms);
        rss = std::max(rss, s.rsskib);
    }
    std::filesystem::remove("copy");
    return {medianof(times), floors.empty() ? 0 : medianof(floors), rss};
}

// One operation of the table: its typed input for n records, and what it is measured against. An
// import reads the export of the inventory into an empty CLOTH.dat; a replace puts it in the
// place of the inventory, whose copy before is then kept as OLDCLOTH.dat.
struct op {
    const char* name;
    std::string (*input)(long n);
    const char* floor;  // "read" (cat), "copy" (dd with a sync) or "" for none
    bool changes;       // the run may change the file, so each run starts from a fresh copy
    double target;      // at most this ratio at 10^6 records; 0 for none
    const char* option = nullptr;  // the program's argument, with the CSV of the inventory as input for --import
    const char* also = nullptr;    // one more argument
    bool compares = false;         // it keeps a summary of every item (a replace's report), outside the flat memory
};

std::string none(long) { return ""; }

// The numbered inventory's middle record, which holds its only "Item0500000" at 10^6 records.
std::string middle(long n) {
    char name[32];
    std::snprintf(name, sizeof name, "Item%07ld", n / 2);
    return name;
}

const op numberedops[] = {
    {"list", [](long) { return std::string("1\n"); }, "read", false, 2.5},
    {"find shorter key", [](long) { return std::string("5\nNothing\nn\n"); }, "read", false, 1.3},
    {"find longer key", [](long) { return std::string("5\nItem00000000000\nn\n"); }, "read", false, 1.3},
    {"find one match", [](long n) { return "5\n" + middle(n) + "\nn\n"; }, "read", false, 1.3},
    {"find same length, shared prefix, none", [](long n) { return "5\n" + middle(n).substr(0, 10) + "Z\nn\n"; }, "read", false, 1.3},
    {"find same length, no match", [](long) { return std::string("5\nZzzz0000000\nn\n"); }, "read", false, 1.3},
    {"edit one record", [](long n) { return "3\n" + middle(n) + "\n" + middle(n) + " M Blue 5 500\nn\n"; }, "read", false, 1.4},
    {"remove one record", [](long n) { return "4\n" + middle(n) + "\nn\n"; }, "copy", true, 1.4},
    {"remove, no match", [](long) { return std::string("4\nZzzz0000000\nn\n"); }, "read", true, 1.3},
    {"add one record", [](long) { return std::string("2\nExtra M Blue 5 500\nn\n"); }, "", true, 0},
    {"export", none, "read", false, 2.5, "--export"},
    {"import into an empty file", none, "copy", true, 3.0, "--import"},
    {"replace by its own export, with its report", none, "copy", true, 3.5, "--replace", nullptr, true},
    {"replace, dry run", none, "copy", false, 3.5, "--replace", "--dry-run", true},
};

const op variedops[] = {
    {"list", [](long) { return std::string("1\n"); }, "read", false, 2.5},
    {"find many matches", [](long) { return std::string("5\nJacket-500\nn\n"); }, "read", false, 1.3},
    {"find shared prefix, none", [](long) { return std::string("5\nJacket-5000\nn\n"); }, "read", false, 1.3},
    {"find shorter key", [](long) { return std::string("5\nTie\nn\n"); }, "read", false, 1.3},
    {"find longer key", [](long) { return std::string("5\nWindbreaker-123456\nn\n"); }, "read", false, 1.3},
    {"remove many records", [](long) { return std::string("4\nJacket-500\nn\n"); }, "copy", true, 1.4},
    {"remove, no match", [](long) { return std::string("4\nJacket-5000\nn\n"); }, "read", true, 1.3},
    {"export", none, "read", false, 2.5, "--export"},
    {"import into an empty file", none, "copy", true, 3.0, "--import"},
    {"replace by its own export, with its report", none, "copy", true, 3.5, "--replace", nullptr, true},
    {"replace, dry run", none, "copy", false, 3.5, "--replace", "--dry-run", true},
};

struct inventory {
    const char* kind;
    std::vector<long> sizes;
    const op* ops;
    size_t count;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PROGRAM GENERATOR [RUNS]\n", argv[0]);
        return 2;
    }
    const std::string program = std::filesystem::absolute(argv[1]);
    const std::string generator = std::filesystem::absolute(argv[2]);
    const int runs = argc > 3 ? std::atoi(argv[3]) : 9;
    std::string dir = std::filesystem::temp_directory_path() / "clothing-bench-XXXXXX";
    if (!mkdtemp(dir.data()) || chdir(dir.c_str()) != 0) return 1;

    const inventory inventories[] = {
        {"numbered", {1000L, 10000L, 100000L, 1000000L}, numberedops, std::size(numberedops)},
        {"varied", {1000000L}, variedops, std::size(variedops)},
    };
    std::printf("%9s  %-8s %-38s %10s %10s %7s %9s\n", "records", "names", "operation", "median ms", "floor ms", "ratio",
                "peak KiB");
    std::printf("(floor: read = cat of the file, copy = dd bs=1M conv=fsync; each run beside the operation's)\n");
    struct result {
        std::string what;
        double value, target;
    };
    std::vector<result> targets;
    std::map<std::string, double> addat;
    std::map<long, long> rssat, comparingat;
    for (const inventory& inv : inventories) {
        for (long n : inv.sizes) {
            // On the disk before anything is timed: its writing must not slow the syncs measured.
            shell(generator + " " + inv.kind + " " + std::to_string(n) + " pristine.dat && sync pristine.dat");
            auto fresh = [] { shell("cp pristine.dat CLOTH.dat && sync CLOTH.dat && cat CLOTH.dat >/dev/null"); };
            auto empty = [] { shell(": > CLOTH.dat && sync CLOTH.dat"); };
            auto nothing = [] {};
            fresh();
            // The inventory as a spreadsheet would give it back, for the import.
            shell(program + " --export > stock.csv && sync stock.csv");
            for (size_t i = 0; i < inv.count; ++i) {
                const op& o = inv.ops[i];
                std::string in = "input.txt";
                std::FILE* f = std::fopen(in.c_str(), "w");
                std::fputs(o.input(n).c_str(), f);
                std::fclose(f);
                const bool importing = o.option && std::string(o.option) == "--import";
                const bool replacing = o.option && std::string(o.option) == "--replace";
                std::vector<std::string> argv{program};
                if (o.option) argv.push_back(o.option);
                if (importing || replacing) argv.push_back("stock.csv");
                if (o.also) argv.push_back(o.also);
                std::function<void()> prepare = importing ? std::function<void()>(empty)
                                                : o.changes ? std::function<void()>(fresh)
                                                            : std::function<void()>(nothing);
                measured m = sidebyside(runs, prepare, argv, in, o.floor);
                if (o.changes) fresh();
                const double floor = m.floorms;
                if (floor > 0)
                    std::printf("%9ld  %-8s %-38s %10.2f %10.2f %7.2f %9ld\n", n, inv.kind, o.name, m.ms, floor, m.ms / floor, m.rsskib);
                else
                    std::printf("%9ld  %-8s %-38s %10.2f %10s %7s %9ld\n", n, inv.kind, o.name, m.ms, "", "", m.rsskib);
                std::fflush(stdout);
                if (n == 1000000 && o.target > 0)
                    targets.push_back({std::string(inv.kind) + ": " + o.name + " / " + o.floor + " floor", m.ms / floor, o.target});
                if (std::string(o.name) == "add one record") addat[std::string(inv.kind) + std::to_string(n)] = m.ms;
                if (o.compares) comparingat[n] = std::max(comparingat[n], m.rsskib);
                else rssat[n] = std::max(rssat[n], m.rsskib);
            }
            // What the file system takes to free a file of this size, which a remove pays for the
            // file it replaces and a replace for the OLDCLOTH.dat before: not an operation of the
            // program's, and beside no floor.
            if (n == 1000000 && std::string(inv.kind) == "numbered") {
                std::vector<double> times;
                for (int i = 0; i < runs; ++i) {
                    shell("cp pristine.dat freed.dat && sync freed.dat");
                    times.push_back(run({"rm", "freed.dat"}).ms);
                }
                std::printf("%9ld  %-8s %-38s %10.2f\n", n, "", "(rm of a file of this size)", medianof(times));
            }
        }
    }

    std::printf("\ntargets at 10^6 records:\n");
    auto target = [](const std::string& what, double value, double limit) {
        std::printf("  %-60s %6.2f (at most %.1f) %s\n", what.c_str(), value, limit, value <= limit ? "met" : "MISSED");
    };
    for (const result& r : targets) target(r.what, r.value, r.target);
    target("numbered: add at 10^6 / add at 10^3", addat["numbered1000000"] / addat["numbered1000"], 2.0);
    long lo = rssat.begin()->second, hi = lo;
    for (auto& [n, r] : rssat) lo = std::min(lo, r), hi = std::max(hi, r);
    target("peak memory spread across sizes, MiB", (hi - lo) / 1024.0, 1.0);
    // A replace's report keeps 24 bytes an item of each stock: 48 MB at 10^6 items.
    target("numbered: peak of a replace with its report at 10^6, MiB", comparingat[1000000] / 1024.0, 48.0);

    std::filesystem::remove_all(dir);
    return 0;
}
