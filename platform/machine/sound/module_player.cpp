// MiniMod, the module player of the virtual PC, on libxmp.
//
// Each of the four channels is rendered by a libxmp context of its own (the other three muted),
// so that every channel can be scaled by the level in force for it, exactly from the frame in
// which its note starts, before the four are mixed into one 8-bit sample as a 1993 player did.
// The song's end is handled on the loaded module's own pattern data: when the song reaches the
// row after which it would go on past its end, the patterns are blanked, so the player runs on
// over empty rows and the notes already sounding ring on until the player is stopped.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xmp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/machine/sound/module_player.h"
#include "platform/machine/sound/sound_output.h"
#include "platform/machine/ports.h"
#include "platform/machine/trace.h"

namespace {

constexpr int channel_count = 4;

// ProTracker effects as libxmp keeps them for a MOD.
constexpr unsigned char fx_volume_slide = 0x0a;
constexpr unsigned char fx_position_jump = 0x0b;
constexpr unsigned char fx_set_volume = 0x0c;
constexpr unsigned char fx_pattern_break = 0x0d;
constexpr unsigned char fx_extended = 0x0e;
constexpr unsigned char ex_pattern_loop = 0x6;
constexpr unsigned char ex_note_delay = 0xd;

enum : std::uint16_t { status_playing = 0, status_not_read = 1, status_already_playing = 2, status_no_memory = 4 };

struct Channel {
    xmp_context context = nullptr;
    // Where the context renders each frame: libxmp's buffer of it, the same from its start on.
    const std::int16_t* buffer = nullptr;
    // The level in force: taken from the set levels at the channel's notes with a sample number
    // or a volume command.
    std::uint8_t level = 0;
    // Frame of the current row at which the level is taken next (a delayed note), or -1.
    int take_level_at = -1;
};

// Playing once: the row after which the song would go past its end.
struct EndPlan {
    bool active = false;
    int position = 0;
    int row = 0;
    // The end row loops back (E6x): the rows of its pattern up to it stay until the song leaves them.
    bool keeps_rows_before = false;
};

enum class EndState { playing, on_end_row, ended };

struct Player {
    bool card_found = false;
    std::uint16_t card_base = 0;
    bool levels_ever_set = false;
    std::array<std::uint8_t, channel_count> levels{};
    bool playing = false;
    OutputDevice device = OutputDevice::none;
    int divisor = output_divisor;
    // Player samples per output tick, 32.32 fixed point (exactly 1 at the 9000 Hz mixing rate).
    std::uint64_t step = 0;
    std::uint64_t phase = 0;
    std::uint8_t current = 128;
    std::array<Channel, channel_count> channels{};
    std::vector<std::uint8_t> mixed;   // the current frame of the song, mixed
    std::size_t mixed_used = 0;
    EndPlan plan;
    EndState end_state = EndState::playing;
};

Player player;

xmp_module* module_of(xmp_context context)
{
    xmp_module_info info{};
    xmp_get_module_info(context, &info);
    return info.mod;
}

xmp_event& event_at(xmp_module* mod, int pattern, int channel, int row)
{
    return mod->xxt[mod->xxp[pattern]->index[channel]]->event[row];
}

int rows_of(xmp_module* mod, int pattern) { return mod->xxp[pattern]->rows; }

void free_channels(std::array<Channel, channel_count>& channels)
{
    for (Channel& channel : channels) {
        if (!channel.context) continue;
        xmp_end_player(channel.context);
        xmp_free_context(channel.context);
        channel.context = nullptr;
    }
}

// Each event of every channel's copy of the module.
template <typename F>
void for_each_event(std::array<Channel, channel_count>& channels, F f)
{
    for (Channel& channel : channels) {
        xmp_module* mod = module_of(channel.context);
        for (int pattern = 0; pattern < mod->pat; ++pattern)
            for (int c = 0; c < mod->chn; ++c)
                for (int row = 0; row < rows_of(mod, pattern); ++row) f(pattern, row, event_at(mod, pattern, c, row));
    }
}

// --- The device ---

bool usable(int device) { return device == 0 || device == 15 || (device == 7 && player.card_found); }

// A device that is not there is replaced by the next usable one, from 15 on to 0.
int choose_device(std::uint16_t requested)
{
    int device = requested & 0xff;
    while (device > 15 || !usable(device)) device = device >= 15 ? 0 : device + 1;
    return device;
}

OutputDevice output_of(int device)
{
    if (device == 0) return OutputDevice::speaker;
    if (device == 7) return OutputDevice::blaster;
    return OutputDevice::none;
}

// A reset of the DSP at base, and its answer, as a player looks for the card: the read-buffer
// status says when a byte waits, and the byte must be 0xAA.
bool dsp_answers(std::uint16_t base)
{
    port_out(static_cast<std::uint16_t>(base + 6), 1);
    port_out(static_cast<std::uint16_t>(base + 6), 0);
    for (int tries = 0; tries < 100; ++tries)
        if (port_in(static_cast<std::uint16_t>(base + 0xe)) & 0x80)
            return port_in(static_cast<std::uint16_t>(base + 0xa)) == 0xaa;
    return false;
}

// --- Loading ---

std::uint16_t read_whole_file(const std::string& name, std::vector<unsigned char>& bytes)
{
    // Not waiting on a FIFO at the open: anything but a regular file is refused below.
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return status_not_read;
    struct stat st;
    std::uint16_t status = status_playing;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        status = status_not_read;
    } else {
        try {
            bytes.resize(static_cast<std::size_t>(st.st_size));
        } catch (const std::bad_alloc&) {
            status = status_no_memory;
        }
        std::size_t done = 0;
        while (status == status_playing && done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) status = status_not_read;
            else done += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    return status;
}

// The player takes every file as a 4-channel, 31-sample ProTracker module: the tag at 1080 is not
// looked at and the restart byte means nothing. Written so before libxmp sees them, libxmp reads
// the module as ProTracker does instead of guessing an older tracker from them.
void normalise_header(std::vector<unsigned char>& bytes)
{
    if (bytes.size() < 1084) return;
    std::memcpy(&bytes[1080], "M.K.", 4);
    bytes[951] = 0x7f;
}

std::uint16_t status_of_xmp_error(int error)
{
    return error == -XMP_ERROR_SYSTEM || error == -XMP_ERROR_INTERNAL ? status_no_memory : status_not_read;
}

std::uint16_t load_channel(Channel& channel, int index, const std::vector<unsigned char>& bytes, int rate,
                           bool ignore_volume_slides)
{
    channel.context = xmp_create_context();
    if (!channel.context) return status_no_memory;
    int result = xmp_load_module_from_memory(channel.context, bytes.data(), static_cast<long>(bytes.size()));
    if (result < 0) return status_of_xmp_error(result);
    xmp_module* mod = module_of(channel.context);
    if (mod->chn != channel_count) return status_not_read;
    // After the last position the song goes on at the first.
    mod->rst = 0;
    if (ignore_volume_slides)
        for (int t = 0; t < mod->trk; ++t)
            for (int row = 0; row < mod->xxt[t]->rows; ++row) {
                xmp_event& e = mod->xxt[t]->event[row];
                if (e.fxt == fx_volume_slide) e.fxt = e.fxp = 0;
            }
    result = xmp_start_player(channel.context, rate, XMP_FORMAT_MONO);
    if (result < 0) return status_of_xmp_error(result);
    xmp_set_player(channel.context, XMP_PLAYER_MODE, XMP_MODE_PROTRACKER);
    // No interpolation and no filter: the nearest sample, as a 1993 player mixed.
    xmp_set_player(channel.context, XMP_PLAYER_INTERP, XMP_INTERP_NEAREST);
    xmp_set_player(channel.context, XMP_PLAYER_DSP, 0);
    for (int c = 0; c < channel_count; ++c) xmp_channel_mute(channel.context, c, c == index ? 0 : 1);
    xmp_frame_info info{};
    xmp_get_frame_info(channel.context, &info);
    channel.buffer = static_cast<const std::int16_t*>(info.buffer);
    return status_playing;
}

// --- The song's end ---

// Where the song leaves position p when it enters it at row: the row it leaves from, and where it
// goes (position jumps and pattern breaks as ProTracker takes them; a jump clears the break row
// of the channels before it).
struct Exit {
    int row;
    int position;
    int next_row;
    bool jumps;
};

Exit find_exit(xmp_module* mod, int p, int entry_row)
{
    const int pattern = mod->xxo[p];
    const int rows = rows_of(mod, pattern);
    for (int row = entry_row; row < rows; ++row) {
        bool leaves = false;
        int jump = -1;
        int line = 0;
        for (int c = 0; c < mod->chn; ++c) {
            const xmp_event& e = event_at(mod, pattern, c, row);
            if (e.fxt == fx_position_jump) {
                leaves = true;
                jump = e.fxp;
                line = 0;
            } else if (e.fxt == fx_pattern_break) {
                leaves = true;
                line = 10 * (e.fxp >> 4) + (e.fxp & 0xf);
            }
        }
        if (leaves) return Exit{row, jump >= 0 ? jump : p + 1, line, jump >= 0};
    }
    return Exit{rows - 1, p + 1, 0, false};
}

bool loops_back(xmp_module* mod, int pattern, int row)
{
    for (int c = 0; c < mod->chn; ++c) {
        const xmp_event& e = event_at(mod, pattern, c, row);
        if (e.fxt == fx_extended && (e.fxp >> 4) == ex_pattern_loop && (e.fxp & 0xf) != 0) return true;
    }
    return false;
}

EndPlan end_plan_at(xmp_module* mod, int p, int row)
{
    return EndPlan{true, p, row, loops_back(mod, mod->xxo[p], row)};
}

// Follows the song from its first position to the row after which it would go past its end:
// mode 1 the end of the first pattern; mode 2 the end of the last position, with every backward
// position jump taken out of the module; other modes the first row that leads back to a position
// already played (or past the last one). Mode 4 has no end.
EndPlan plan_end(std::array<Channel, channel_count>& channels, int mode)
{
    xmp_module* mod = module_of(channels[0].context);
    // A song whose first position names no pattern plays nothing, so it has no end to find.
    if (mode == 4 || mod->len <= 0 || mod->xxo[0] >= mod->pat) return EndPlan{};
    if (mode == 1) return end_plan_at(mod, 0, find_exit(mod, 0, 0).row);
    for (;;) {
        std::vector<bool> played(static_cast<std::size_t>(mod->len), false);
        int p = 0;
        int row = 0;
        bool jump_removed = false;
        for (;;) {
            if (mod->xxo[p] >= mod->pat) return end_plan_at(mod, 0, 0);
            played[static_cast<std::size_t>(p)] = true;
            const Exit exit = find_exit(mod, p, row);
            if (mode == 2 && exit.jumps && exit.position <= p) {
                // A backward jump is ignored: taken out of the pattern, then the song is followed again.
                const int pattern = mod->xxo[p];
                for (Channel& channel : channels) {
                    xmp_module* m = module_of(channel.context);
                    for (int c = 0; c < m->chn; ++c) {
                        xmp_event& e = event_at(m, pattern, c, exit.row);
                        if (e.fxt == fx_position_jump) e.fxt = e.fxp = 0;
                    }
                }
                jump_removed = true;
                break;
            }
            if (exit.position >= mod->len || played[static_cast<std::size_t>(exit.position)])
                return end_plan_at(mod, p, exit.row);
            p = exit.position;
            row = mod->xxo[p] < mod->pat && exit.next_row < rows_of(mod, mod->xxo[p]) ? exit.next_row : 0;
        }
        if (!jump_removed) return EndPlan{};
    }
}

// Empties every row of the song but rows first..last of one pattern (pattern -1: all of them).
void blank_song(int pattern, int first, int last)
{
    for_each_event(player.channels, [&](int pat, int row, xmp_event& e) {
        if (pat == pattern && row >= first && row <= last) return;
        e = xmp_event{};
    });
}

// After each frame: has the song reached its end row, or left it?
void follow_end(const xmp_frame_info& info)
{
    EndPlan& plan = player.plan;
    if (!plan.active || player.end_state == EndState::ended) return;
    xmp_module* mod = module_of(player.channels[0].context);
    if (player.end_state == EndState::playing) {
        if (info.pos == plan.position && info.row == plan.row) {
            blank_song(mod->xxo[plan.position], plan.keeps_rows_before ? 0 : plan.row, plan.row);
            player.end_state = EndState::on_end_row;
        } else if (info.loop_count > 0) {
            // The song came round another way than foreseen: end it here.
            blank_song(-1, 0, 0);
            player.end_state = EndState::ended;
        }
        return;
    }
    const bool still_there =
        info.pos == plan.position && info.row <= plan.row && (plan.keeps_rows_before || info.row == plan.row);
    if (!still_there) {
        blank_song(-1, 0, 0);
        player.end_state = EndState::ended;
    }
}

// --- Mixing ---

// One frame of the song (a tick of its tempo): every channel rendered, scaled by its level and
// mixed into 8-bit samples. The four contexts play the same song in step (a mute only silences a
// channel in the mixer), so the first one tells for all where the song is and each channel's
// volume and event; each context's own buffer holds its channel.
void render_frame()
{
    xmp_frame_info fi{};
    bool ended = false;
    for (int c = 0; c < channel_count; ++c)
        if (xmp_play_frame(player.channels[c].context) < 0) ended = true;
    if (ended) {
        player.mixed.assign(180, 128);
        player.mixed_used = 0;
        return;
    }
    xmp_get_frame_info(player.channels[0].context, &fi);
    follow_end(fi);

    std::array<const std::int16_t*, channel_count> buffer{};
    std::array<int, channel_count> volume{}, scaled{};
    const int count = fi.buffer_size / 2;
    for (int c = 0; c < channel_count; ++c) {
        Channel& channel = player.channels[c];
        const xmp_channel_info& ci = fi.channel_info[c];
        if (fi.frame == 0) {
            // A new row: a note with a sample number or a volume command takes the level set now,
            // on the frame its note starts.
            const xmp_event& e = ci.event;
            const bool takes = e.ins != 0 || e.fxt == fx_set_volume;
            const int delay = e.fxt == fx_extended && (e.fxp >> 4) == ex_note_delay ? (e.fxp & 0xf) : 0;
            channel.take_level_at = takes ? delay : -1;
        }
        if (channel.take_level_at == fi.frame) {
            channel.level = player.levels[c];
            channel.take_level_at = -1;
        }
        // libxmp renders the channel at its module volume v (0..64); it sounds at v * level / 256.
        volume[c] = ci.volume;
        scaled[c] = ci.volume * channel.level / 256;
        buffer[c] = channel.buffer;
    }
    player.mixed.resize(static_cast<std::size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        // Each channel's sample is its 8-bit sample times its volume; four of them make 8 bits.
        int sum = 0;
        for (int c = 0; c < channel_count; ++c)
            if (volume[c] > 0) sum += buffer[c][i] * scaled[c] / volume[c];
        player.mixed[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::clamp(sum >> 8, -128, 127) + 128);
    }
    player.mixed_used = 0;
}

std::uint8_t next_player_sample()
{
    while (player.mixed_used >= player.mixed.size()) render_frame();
    return player.mixed[player.mixed_used++];
}

void stop_locked()
{
    if (!player.playing) return;
    free_channels(player.channels);
    player.playing = false;
    player.device = OutputDevice::none;
    player.mixed.clear();
    player.mixed_used = 0;
}

std::uint16_t start_playing(std::uint16_t device, std::uint16_t mix_rate, std::uint16_t ignore_volume_slides,
                            std::uint16_t song_end_mode, const std::string& file_name, int& chosen)
{
    {
        std::lock_guard<std::mutex> guard(sound_output_lock());
        chosen = choose_device(device);
        if (player.playing) return status_already_playing;
    }
    std::vector<unsigned char> bytes;
    std::uint16_t status = read_whole_file(file_name, bytes);
    if (status != status_playing) return status;
    normalise_header(bytes);

    const int rate = std::clamp(static_cast<int>(mix_rate), XMP_MIN_SRATE, XMP_MAX_SRATE);
    std::array<Channel, channel_count> channels{};
    for (int c = 0; c < channel_count && status == status_playing; ++c)
        status = load_channel(channels[c], c, bytes, rate, ignore_volume_slides == 1);
    if (status != status_playing) {
        free_channels(channels);
        return status;
    }
    const EndPlan plan = plan_end(channels, song_end_mode);

    std::lock_guard<std::mutex> guard(sound_output_lock());
    sound_output_catch_up_locked();
    player.channels = channels;
    player.plan = plan;
    player.end_state = EndState::playing;
    // A start begins with all levels at 255, or silent while no levels were ever set.
    player.levels.fill(player.levels_ever_set ? 255 : 0);
    for (int c = 0; c < channel_count; ++c) player.channels[c].level = player.levels[c];
    player.device = output_of(chosen);
    player.divisor = static_cast<int>(pit_hz / rate);
    player.step = (static_cast<std::uint64_t>(output_divisor) << 32) / static_cast<std::uint64_t>(player.divisor);
    player.phase = 0;
    player.current = 128;
    player.mixed.clear();
    player.mixed_used = 0;
    player.playing = true;
    return status_playing;
}

} // namespace

void minimod_init()
{
    std::uint16_t found = 0;
    for (std::uint16_t base = 0x210; base <= 0x260 && !found; base = static_cast<std::uint16_t>(base + 0x10))
        if (dsp_answers(base)) found = base;
    {
        std::lock_guard<std::mutex> guard(sound_output_lock());
        player.card_found = found != 0;
        player.card_base = found;
    }
    if (trace_enabled()) TraceEvent("player_init").field("blaster", static_cast<int>(found)).emit();
}

std::uint16_t minimod_start(std::uint16_t device, std::uint16_t mix_rate, std::uint16_t ignore_volume_slides,
                            std::uint16_t song_end_mode, const std::string& file_name)
{
    int chosen = 15;
    const std::uint16_t status = start_playing(device, mix_rate, ignore_volume_slides, song_end_mode, file_name, chosen);
    if (trace_enabled())
        TraceEvent("player_start")
            .field("device", static_cast<int>(device))
            .field("rate", static_cast<int>(mix_rate))
            .field("ignore_volume_slides", static_cast<int>(ignore_volume_slides))
            .field("song_end_mode", static_cast<int>(song_end_mode))
            .field("file", file_name)
            .field("status", static_cast<int>(status))
            .field("output", chosen)
            .emit();
    return status;
}

void minimod_set_volumes(std::uint16_t level1, std::uint16_t level2, std::uint16_t level3, std::uint16_t level4)
{
    {
        std::lock_guard<std::mutex> guard(sound_output_lock());
        sound_output_catch_up_locked();
        // All four go to 255 and then to the values, at once for the timer's side.
        player.levels = {static_cast<std::uint8_t>(level1), static_cast<std::uint8_t>(level2),
                         static_cast<std::uint8_t>(level3), static_cast<std::uint8_t>(level4)};
        player.levels_ever_set = true;
    }
    if (trace_enabled())
        TraceEvent("player_volumes").numbers("levels", {level1 & 0xff, level2 & 0xff, level3 & 0xff, level4 & 0xff}).emit();
}

void minimod_stop()
{
    {
        std::lock_guard<std::mutex> guard(sound_output_lock());
        sound_output_catch_up_locked();
        stop_locked();
    }
    if (trace_enabled()) TraceEvent("player_stop").emit();
}

namespace {

// The player on the output clock: one sample of the song per tick at 9000 Hz.
class PlayerOnTimer : public TickSource {
public:
    SoundBlock take(std::uint8_t* samples, int count) override
    {
        if (!player.playing) {
            std::memset(samples, 128, static_cast<std::size_t>(count));
            return SoundBlock{};
        }
        constexpr std::uint64_t one = std::uint64_t{1} << 32;
        for (int i = 0; i < count; ++i) {
            player.phase += player.step;
            while (player.phase >= one) {
                player.phase -= one;
                player.current = next_player_sample();
            }
            samples[i] = player.current;
        }
        return SoundBlock{player.device, player.divisor};
    }
    bool playing() const override { return player.playing; }
    void reset() override
    {
        stop_locked();
        player = Player{};
    }
};

PlayerOnTimer on_timer;

} // namespace

void module_player_attach()
{
    {
        std::lock_guard<std::mutex> guard(sound_output_lock());
        on_timer.reset();
    }
    sound_output_set_source(&on_timer);
}

bool module_player_playing()
{
    std::lock_guard<std::mutex> guard(sound_output_lock());
    return player.playing;
}
