#include <cstdio>

// The process entry; the mode dispatch lives in the entry code of app/.
int main(int argc, char** argv) {
    std::fputs("Halcyte: this build has no mode dispatch yet.\n", stderr);
    return 1;
}
