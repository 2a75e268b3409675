// The floor's F3: the module through libxmp to SDL's audio device, nothing else (floor.h).
//
//   f3_sound MODULE [SECONDS]
#include "floor.h"

int main(int argc, char** argv)
{
    const std::int64_t end = floor_bench::start(argc, argv);
    floor_bench::Sound sound;
    if (argc < 2 || !sound.open(argv[1])) return 1;
    // Nothing on this thread: a sleep until the end (a signal ends it early).
    while (!floor_bench::stop && floor_bench::now_ns() < end) floor_bench::sleep_until(std::min(end, floor_bench::now_ns() + 1'000'000'000));
    SDL_Quit();
    return 0;
}
