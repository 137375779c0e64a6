option(BP_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(BP_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# The fuzz targets (make fuzz, with clang): everything built for libFuzzer
# with AddressSanitizer and UndefinedBehaviorSanitizer.
option(BP_FUZZ "Build the libFuzzer targets instead of the tests (clang)" OFF)
if(BP_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined -g)
  add_link_options(-fsanitize=address,undefined)
endif()
