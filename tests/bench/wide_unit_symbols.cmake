# Checks that the units built for a wide instruction set define no code outside their own
# namespace. A function such a unit defines as inline (or a template instantiation) under a
# shared name is one the linker may pick for every caller in the program, and a processor
# without the instruction set then stops on the first call. Every code symbol the unit
# defines must therefore name the unit's namespace, <prefix><set> (template instantiations
# over its lane types do).
#
#   cmake -DNM=nm -DOBJECTS="a.o;b.o" [-DUNITS=regex -DPREFIX=ns:: -DEXPECTED=n] -P wide_unit_symbols.cmake
#
# UNITS matches the wide units' object files, its one group naming the instruction set
# (default: the peer tracers' wide_kernels_(avx2|avx512)); PREFIX is the namespace that group
# follows (default vrel::bench::); EXPECTED is how many such units OBJECTS must hold (default 2).

if(NOT DEFINED UNITS)
  set(UNITS "wide_kernels_(avx2|avx512)")
endif()
if(NOT DEFINED PREFIX)
  set(PREFIX "vrel::bench::")
endif()
if(NOT DEFINED EXPECTED)
  set(EXPECTED 2)
endif()

set(checked 0)
foreach(object IN LISTS OBJECTS)
  string(REGEX MATCH "${UNITS}" unit "${object}")
  if(NOT unit)
    continue()
  endif()
  set(namespace "${PREFIX}${CMAKE_MATCH_1}")
  execute_process(COMMAND ${NM} -C --defined-only "${object}"
                  OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${object}")
  endif()
  string(REPLACE "\n" ";" lines "${symbols}")
  foreach(line IN LISTS lines)
    # Code symbols the linker may match across units: global text (T) and weak (w, W, v, V)
    # definitions. Local ones (t: the unit's own static functions, and the start-up and
    # shut-down functions that sanitizers add to every unit) serve only the unit itself.
    # DW.ref.__gxx_personality_v0 is the unwinder's pointer to the C++ personality routine,
    # data the same in every unit that may throw through it: no code of the unit's set.
    if(line MATCHES " DW\\.ref\\.")
      continue()
    endif()
    if(line MATCHES "^[0-9a-f]+ [TwWvV] (.*)$")
      set(name "${CMAKE_MATCH_1}")
      string(FIND "${name}" "${namespace}" at)
      if(at EQUAL -1)
        message(SEND_ERROR "${object}: '${name}' is outside ${namespace}")
      endif()
    endif()
  endforeach()
  math(EXPR checked "${checked} + 1")
endforeach()
if(NOT checked EQUAL EXPECTED)
  message(FATAL_ERROR "expected ${EXPECTED} wide units among the objects, found ${checked}")
endif()
