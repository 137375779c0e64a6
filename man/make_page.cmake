# Makes one man page from its template: keeps the lines tagged for TAG
# (one of S, B, O; see bptrain.1.in) without the tag, drops the lines
# tagged for the others, and fills in PROGRAM, VERSION and DATE.
# cmake -DIN=... -DOUT=... -DPROGRAM=... -DTAG=... -DVERSION=... -DDATE=... -P make_page.cmake
cmake_minimum_required(VERSION 3.25)
file(READ "${IN}" text)
if(TAG)
  string(REGEX REPLACE "\n@[SBO]*${TAG}[SBO]*@" "\n" text "${text}")
endif()
string(REGEX REPLACE "\n@[SBO]+@[^\n]*" "" text "${text}")
string(TOUPPER "${PROGRAM}" upper)
string(REPLACE "@PROGRAM_UPPER@" "${upper}" text "${text}")
string(REPLACE "@PROGRAM@" "${PROGRAM}" text "${text}")
string(REPLACE "@VERSION@" "${VERSION}" text "${text}")
string(REPLACE "@DATE@" "${DATE}" text "${text}")
file(WRITE "${OUT}" "${text}")
