// Icon 128: the program's own drawing of a memory card. cardlark.svg is the
// drawing; the build renders it at every size a window or the desktop takes.
// cardlark.xpm is the same card at 32 pixels, for window systems that take
// XPM images.
#include "framework/resources.h"
#include "res/resource.h"

namespace cardlark {
namespace {

#include "res/cardlark.xpm"
#include "res/icon_images.inc"

}  // namespace

extern const IconResource kMainIcon;
const IconResource kMainIcon = {IDR_MAINFRAME, cardlark_xpm,
                                sizeof cardlark_xpm / sizeof cardlark_xpm[0], kIconImages,
                                sizeof kIconImages / sizeof kIconImages[0]};

}  // namespace cardlark
