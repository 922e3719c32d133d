// PlatformNap: a program that only sleeps (milliseconds from its argument,
// default one minute) for the process lookup cases to find and end.
#include <chrono>
#include <cstdlib>
#include <thread>

int main(int argc, char **argv)
{
    const long ms = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 60000;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return 0;
}
