// The cost floor of a run: one std::rand() per simulated minute and nothing else.
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iostream>

int main(int argc, char** argv) {
    const long numMinutes = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1440;
    std::srand(static_cast<std::uint32_t>(std::time(nullptr)));
    unsigned sum = 0;
    for (long minute = 0; minute < numMinutes; ++minute) {
        sum += static_cast<unsigned>(std::rand()) % 4U;
    }
    std::cout << sum << std::endl;
    return 0;
}
