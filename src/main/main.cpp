// The standalone program's entry.
#include <cstdio>

int main() {
    std::puts("Tesselune V2 2.2.4b");
    std::puts("The sound engine and the audio backends are not built yet: nothing to play.");
    return 0;
}
