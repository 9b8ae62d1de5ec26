# Every target of the project links this to get the same warnings.
add_library(foldwise_warnings INTERFACE)
target_compile_options(foldwise_warnings INTERFACE -Wall -Wextra -Wpedantic)
option(FOLDWISE_WERROR "Treat warnings as errors" OFF)
if(FOLDWISE_WERROR)
  target_compile_options(foldwise_warnings INTERFACE -Werror)
endif()
