// Icon 128: the program's own drawing of a memory card, as XPM text.
#include "framework/resources.h"
#include "res/resource.h"

namespace cardlark {
namespace {

const char* const kMainIconXpm[] = {"32 32 6 1",
                                    "  c None",
                                    "# c #2F5D8A",
                                    "o c #17324D",
                                    "y c #E8C547",
                                    ". c #F4F1E8",
                                    "r c #B23A48",
                                    "                                ",
                                    "                                ",
                                    "     oooooooooooooooo           ",
                                    "     o###############o          ",
                                    "     o##yy#yy#yy#yy#yyo         ",
                                    "     o##yy#yy#yy#yy#yy#o        ",
                                    "     o##yy#yy#yy#yy#yy##o       ",
                                    "     o##yy#yy#yy#yy#yy###o      ",
                                    "     o####################o     ",
                                    "     o####################o     ",
                                    "     o####################o     ",
                                    "     o####################o     ",
                                    "     o##................##o     ",
                                    "     o##................##o     ",
                                    "     o##................##o     ",
                                    "     o##..rrrrrrrrrrrr..##o     ",
                                    "     o##................##o     ",
                                    "     o##................##o     ",
                                    "     o##................##o     ",
                                    "     o##..rrrrrrrrrr....##o     ",
                                    "     o##................##o     ",
                                    "     o##................##o     ",
                                    "     o##................##o     ",
                                    "     o##..rrrrrrrr......##o     ",
                                    "     o##................##o     ",
                                    "     o##................##o     ",
                                    "     o##................##o     ",
                                    "     o####################o     ",
                                    "     o####################o     ",
                                    "     oooooooooooooooooooooo     ",
                                    "                                ",
                                    "                                "};

}  // namespace

extern const IconResource kMainIcon;
const IconResource kMainIcon = {IDR_MAINFRAME, kMainIconXpm,
                                sizeof kMainIconXpm / sizeof kMainIconXpm[0]};

}  // namespace cardlark
