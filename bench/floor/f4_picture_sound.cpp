// The floor's F4: F2's picture and F3's sound in one process (floor.h).
//
//   f4_picture_sound FRAMES_FILE MODULE [SECONDS]
#include "floor.h"

int main(int argc, char** argv)
{
    const std::int64_t end = floor_bench::start(argc, argv);
    floor_bench::Picture picture;
    floor_bench::Sound sound;
    if (argc < 3 || !picture.open(argv[1]) || !sound.open(argv[2])) return 1;
    floor_bench::every_frame(end, [&] { picture.frame(); });
    SDL_Quit();
    return 0;
}
