# The warning set of every C++ compile, the cross-built launcher's included.
# Besides -Wall -Wextra it names the class-design mistakes that compile quietly:
# a polymorphic class deleted through a base without a virtual destructor, an
# overload that hides a base's virtual, an override without `override`.
#
# ZAVIX_WERROR turns every warning into an error. It is off by default, so a
# developer's build with another compiler (whose warnings differ) does not stop;
# scripts/test.sh, the command CI runs, turns it on in its build folder.
option(ZAVIX_WERROR "Treat compiler warnings as errors (scripts/test.sh turns it on)" OFF)
add_compile_options(
  "$<$<COMPILE_LANGUAGE:CXX>:-Wall;-Wextra;-Wnon-virtual-dtor;-Woverloaded-virtual;-Wsuggest-override>"
  "$<$<AND:$<COMPILE_LANGUAGE:CXX>,$<BOOL:${ZAVIX_WERROR}>>:-Werror>")
