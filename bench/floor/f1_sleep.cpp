// The floor's F1: a sleep to a deadline every VGA frame, nothing else (floor.h).
#include "floor.h"

int main(int argc, char** argv)
{
    const std::int64_t end = floor_bench::start(argc, argv);
    floor_bench::every_frame(end, [] {});
    return 0;
}
