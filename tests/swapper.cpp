// swapper FOLDER A B SECONDS: swaps the names A and B in FOLDER, each time in one step (a rename
// exchange), as fast as it can, until SIGTERM or SECONDS have passed; then prints how many swaps
// it made. What a user of a shared folder can do to another's program while it runs.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

volatile std::sig_atomic_t stop = 0;
void stopped(int) { stop = 1; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: swapper FOLDER A B SECONDS\n");
        return 2;
    }
    const int folder = ::open(argv[1], O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        std::perror(argv[1]);
        return 1;
    }
    std::signal(SIGTERM, stopped);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[4]));
    long swaps = 0;
    // The clock is read once every thousand swaps: reading it each time would slow the race.
    for (long tries = 0; !stop && (tries % 1000 != 0 || std::chrono::steady_clock::now() < end); ++tries) {
        if (::renameat2(folder, argv[2], folder, argv[3], RENAME_EXCHANGE) == 0) {
            ++swaps;
        } else {
            std::perror("renameat2");
            return 1;
        }
    }
    std::printf("%ld\n", swaps);
    return 0;
}
