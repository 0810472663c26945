# Checks that the units built for a wide instruction set define no code outside their own
# namespace. A function such a unit defines as inline (or a template instantiation) under a
# shared name is one the linker may pick for every caller in the program, and a processor
# without the instruction set then stops on the first call. Every code symbol the unit
# defines must therefore name the unit's namespace, vrel::bench::<set> (template
# instantiations over its lane types do).
#
#   cmake -DNM=nm -DOBJECTS="a.o;b.o" -P wide_unit_symbols.cmake

set(checked 0)
foreach(object IN LISTS OBJECTS)
  string(REGEX MATCH "wide_kernels_(avx2|avx512)" unit "${object}")
  if(NOT unit)
    continue()
  endif()
  set(namespace "vrel::bench::${CMAKE_MATCH_1}")
  execute_process(COMMAND ${NM} -C --defined-only "${object}"
                  OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${object}")
  endif()
  string(REPLACE "\n" ";" lines "${symbols}")
  foreach(line IN LISTS lines)
    # Code symbols the linker may share between units: global text (T) and weak (w, W, v, V)
    # definitions. Local ones (t), such as a sanitizer's module constructors, stay in the unit.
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
if(NOT checked EQUAL 2)
  message(FATAL_ERROR "expected the two wide units among the objects, found ${checked}")
endif()
