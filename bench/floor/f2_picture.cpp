// The floor's F2: the demo loop's frames drawn in a 640x480 window every VGA frame (floor.h).
//
//   f2_picture FRAMES_FILE [SECONDS]
#include "floor.h"

int main(int argc, char** argv)
{
    const std::int64_t end = floor_bench::start(argc, argv);
    floor_bench::Picture picture;
    if (argc < 2 || !picture.open(argv[1])) return 1;
    floor_bench::every_frame(end, [&] { picture.frame(); });
    SDL_Quit();
    return 0;
}
