// Times every operation of the real program on inventories of 10^3 to 10^6 records, against the
// floors of reading and of copying the same file, with peak memory. Run by `make bench`.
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

// Median time and largest peak memory of runs of one command, each after its own preparation.
template <class Prepare>
sample median(int runs, Prepare prepare, const std::vector<std::string>& argv, const std::string& input = "/dev/null") {
    std::vector<double> times;
    long rss = 0;
    for (int i = 0; i < runs; ++i) {
        prepare();
        sample s = run(argv, input);
        times.push_back(s.ms);
        rss = std::max(rss, s.rsskib);
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], rss};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PROGRAM GENERATOR [RUNS]\n", argv[0]);
        return 2;
    }
    const std::string program = std::filesystem::absolute(argv[1]);
    const std::string generator = std::filesystem::absolute(argv[2]);
    const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    std::string dir = std::filesystem::temp_directory_path() / "clothing-bench-XXXXXX";
    if (!mkdtemp(dir.data()) || chdir(dir.c_str()) != 0) return 1;

    struct op {
        const char *name, *input, *floor;
        bool changes;  // the run changes the file, so each run starts from a fresh copy
    };
    const op ops[] = {
        {"list", "1\n", "read", false},
        {"find, no match", "5\nNoSuchItem\nn\n", "read", false},
        {"find, one match", "5\nUnique\nn\n", "read", false},
        {"edit one record", "3\nUnique\nUnique M Blue 5 500\nn\n", "read", false},
        {"remove one record", "4\nUnique\nn\n", "copy", true},
        {"add one record", "2\nExtra M Blue 5 500\nn\n", "-", true},
    };
    for (const op& o : ops) {
        std::FILE* f = std::fopen((std::string(o.name) + ".in").c_str(), "w");
        std::fputs(o.input, f);
        std::fclose(f);
    }

    std::printf("%9s  %-18s %10s %10s %7s %9s\n", "records", "operation", "median ms", "floor ms", "ratio", "peak KiB");
    std::map<std::string, double> at1000, at1m;
    std::map<long, long> rssat;
    for (long n : {1000L, 10000L, 100000L, 1000000L}) {
        shell(generator + " " + std::to_string(n) + " pristine.dat");
        auto fresh = [] { shell("cp pristine.dat CLOTH.dat && sync CLOTH.dat && cat CLOTH.dat >/dev/null"); };
        auto nothing = [] {};
        fresh();
        sample read = median(runs, nothing, {"cat", "CLOTH.dat"});
        sample copy = median(runs, [] { std::filesystem::remove("copy"); },
                              {"dd", "if=CLOTH.dat", "of=copy", "bs=1M", "conv=fsync", "status=none"});
        std::filesystem::remove("copy");
        std::printf("%9ld  %-18s %10.2f %10s %7s %9ld\n", n, "floor: read (cat)", read.ms, "", "", read.rsskib);
        std::printf("%9ld  %-18s %10.2f %10s %7s %9ld\n", n, "floor: copy (dd)", copy.ms, "", "", copy.rsskib);
        for (const op& o : ops) {
            sample m = median(runs, o.changes ? std::function<void()>(fresh) : std::function<void()>(nothing), {program},
                               std::string(o.name) + ".in");
            if (o.changes) fresh();
            double floor = o.floor[0] == 'r' ? read.ms : o.floor[0] == 'c' ? copy.ms : 0;
            if (floor > 0)
                std::printf("%9ld  %-18s %10.2f %10.2f %7.2f %9ld\n", n, o.name, m.ms, floor, m.ms / floor, m.rsskib);
            else
                std::printf("%9ld  %-18s %10.2f %10s %7s %9ld\n", n, o.name, m.ms, "", "", m.rsskib);
            (n == 1000 ? at1000 : at1m)[o.name] = m.ms;
            if (n == 1000000) at1m[std::string(o.name) + " ratio"] = floor > 0 ? m.ms / floor : 0;
            rssat[n] = std::max(rssat[n], m.rsskib);
        }
    }

    std::printf("\ntargets at 10^6 records:\n");
    auto target = [](const char* what, double value, double limit) {
        std::printf("  %-44s %6.2f (at most %.1f) %s\n", what, value, limit, value <= limit ? "met" : "MISSED");
    };
    target("find, no match / read floor", at1m["find, no match ratio"], 1.5);
    target("find, one match / read floor", at1m["find, one match ratio"], 1.5);
    target("edit one record / read floor", at1m["edit one record ratio"], 1.5);
    target("list / read floor", at1m["list ratio"], 3.0);
    target("remove one record / copy floor", at1m["remove one record ratio"], 1.5);
    target("add at 10^6 / add at 10^3", at1m["add one record"] / at1000["add one record"], 2.0);
    long lo = rssat.begin()->second, hi = lo;
    for (auto& [n, r] : rssat) lo = std::min(lo, r), hi = std::max(hi, r);
    target("peak memory spread across sizes, MiB", (hi - lo) / 1024.0, 1.0);

    std::filesystem::remove_all(dir);
    return 0;
}
