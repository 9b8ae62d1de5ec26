# -DFOLDWISE_SANITIZE=ON builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer; -DFOLDWISE_TSAN=ON with ThreadSanitizer. Any
# report fails the test that made it.
option(FOLDWISE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(FOLDWISE_TSAN "Build with ThreadSanitizer" OFF)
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
