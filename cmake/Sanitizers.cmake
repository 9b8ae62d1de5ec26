# -DFOLDWISE_SANITIZE=ON builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer; -DFOLDWISE_TSAN=ON with ThreadSanitizer. Any
# report fails the test that made it.
option(FOLDWISE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(FOLDWISE_TSAN "Build with ThreadSanitizer" OFF)
# -DFOLDWISE_FUZZ=ON (with clang) builds the engine for libFuzzer, under
# AddressSanitizer and UBSan, and only the engine and the fuzz targets.
option(FOLDWISE_FUZZ "Build the libFuzzer targets (clang), under ASan and UBSan" OFF)
if(FOLDWISE_FUZZ)
  set(FOLDWISE_SANITIZE ON)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
if(FOLDWISE_SANITIZE AND FOLDWISE_TSAN)
  message(FATAL_ERROR "FOLDWISE_SANITIZE and FOLDWISE_TSAN do not go together")
endif()
if(FOLDWISE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(FOLDWISE_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
