// Stands in for the program in the updater's tests. With --sleep it plays the
// old program that the swap helper waits for; otherwise it is the new version
// and notes that it was started.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--sleep") {
        for (int i = 0; i < 300; ++i) ::usleep(100000);
        return 0;
    }
    if (const char* mark = std::getenv("TARNWICK_STUB_MARK")) {
        std::ofstream out(mark);
        out << "started " << argv[0] << "\n";
        if (const char* notes = std::getenv("TARNWICK_UPDATE_NOTES")) out << notes;
    }
    return 0;
}
