# voidnest_c_literal(OUT VALUE): VALUE as the inside of a C++ string literal,
# so that a build setting holding a backslash, a double quote or a line break
# (a maker's name, say) still compiles and prints as it was given.
function(voidnest_c_literal out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  string(REPLACE "\n" "\\n" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()
