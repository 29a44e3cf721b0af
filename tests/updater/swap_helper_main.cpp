// The program's helper mode alone, as the updater's tests start it.
#include "updater/swap_helper.h"

int main(int argc, char** argv) {
    if (updater::is_swap_helper_call(argc, argv)) return updater::run_swap_helper(argc, argv);
    return 100;
}
