# Writes the icon's PNG files as C++ arrays for icon.cpp to include.
# Called with -DOUT=<file.inc> -DSIZES=<16;24;...> -DDIR=<folder of cardlark-N.png>.
set(text "// Generated from cardlark.svg by embed_icon_images.cmake.\n")
set(table "")
foreach(size IN LISTS SIZES)
  file(READ "${DIR}/cardlark-${size}.png" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n" bytes "${bytes}")
  string(APPEND text "const unsigned char kIconPng${size}[] = {\n${bytes}\n};\n")
  string(APPEND table "    {${size}, kIconPng${size}, sizeof kIconPng${size}},\n")
endforeach()
string(APPEND text "const IconImage kIconImages[] = {\n${table}};\n")
file(WRITE "${OUT}.tmp" "${text}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
