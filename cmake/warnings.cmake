# The warning set of every target: each library, program, test and fuzz target
# links voidnest_warnings, so that one place says what the code must build
# clean under. VOIDNEST_WERROR turns the warnings into errors; the presets do.
option(VOIDNEST_WERROR "Treat warnings as errors" OFF)

add_library(voidnest_warnings INTERFACE)
target_compile_options(voidnest_warnings INTERFACE
  -Wall -Wextra -Wpedantic
  # Narrowing and sign changes, hidden names, casts that say nothing about
  # their intent, silent fall-through and free functions without a declaration
  # (a missing "static" or anonymous namespace).
  $<$<CXX_COMPILER_ID:GNU>:-Wshadow -Wconversion -Wsign-conversion -Wold-style-cast -Wimplicit-fallthrough
                           -Wmissing-declarations>
  # clang's names for the same concerns, and a few of its own.
  $<$<CXX_COMPILER_ID:Clang>:-Wshadow-all -Wconversion -Wextra-semi -Wunreachable-code -Wcomma>
  $<$<BOOL:${VOIDNEST_WERROR}>:-Werror>)
