// Icon 128: the program's own drawing of a memory card. cardlark.xpm is both
// this resource and the desktop entry's icon.
#include "framework/resources.h"
#include "res/resource.h"

namespace cardlark {
namespace {

#include "res/cardlark.xpm"

}  // namespace

extern const IconResource kMainIcon;
const IconResource kMainIcon = {IDR_MAINFRAME, cardlark_xpm,
                                sizeof cardlark_xpm / sizeof cardlark_xpm[0]};

}  // namespace cardlark
