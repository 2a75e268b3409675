// The two texts of the scroller.
#include "graphics/scroller.h"

namespace {
constexpr std::string_view text_1 =
    "MORDAX OF KORVANEX PROUDLY PRESENTS ZENOLITH, the new electronic magazine for the PC scene! "
    "Code by Mordax, art by Kyrel. Thanks and greetings to Velka, Torin, Ashgrove and Nemris - "
    "you kept us going. Read on, folks...  ";
constexpr std::string_view text_2 =
    "KORVANEX greets its members Mordax, Kyrel, Velka and Torin, and all the VGA and ANSI groups out there: "
    "keep the scene alive! Want an intro for your board: contact KORVANEX. "
    "So long, and see you in ZENOLITH...              ";
// Both lengths stay under the 225 places of ScrollText, so make_scroll_text cuts nothing. The 5
// and 3 places left over hold code 0, and prerender_scroll_text still renders them, as glyph 0.
static_assert(text_1.size() == 220 && text_2.size() == 222);
} // namespace

const ScrollText scroll_text_1 = make_scroll_text(text_1);
const ScrollText scroll_text_2 = make_scroll_text(text_2);
