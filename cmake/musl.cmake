# The Linux module is a static program on musl: an installer is started on
# whatever system the user has (an old glibc, Alpine, a container with nothing
# in it), so it takes nothing from the system but the kernel. glibc linked
# statically brings its start-up, stdio and locale machinery whatever the
# program calls, four times the rest of the module; musl links the few
# functions the module calls.
#
# The compiler stays the host's g++: its C++ headers are used with musl's C
# headers, and of its C++ runtime only what the headers cannot supply is linked
# (the new-handler; the module's allocation and container failure functions
# are its own, see src/sys/memory.cpp). The unwinder is left out of the link on
# purpose: code that comes to need the runtime's exception support fails the
# link instead of carrying it into every installer, and a runtime member that
# calls a glibc-only function fails it too, as nothing else offers one.
#
# Defines the interface target qox_musl: compile it into every object of the
# module, and link the module with qox_musl_link_module(target).

# Debian's musl-dev installs into the system folders; for i386 its package is
# unpacked into /opt/musl-i386 instead (scripts/deps.sh says why).
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$")
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(qox_musl_triplet x86_64-linux-musl)
  else()
    set(qox_musl_triplet i386-linux-musl)
  endif()
else()
  set(qox_musl_triplet ${CMAKE_SYSTEM_PROCESSOR}-linux-musl)
endif()
set(qox_musl_root /usr)
foreach(root /usr /opt/musl-i386/usr)
  if(EXISTS ${root}/lib/${qox_musl_triplet}/libc.a)
    set(qox_musl_root ${root})
    break()
  endif()
endforeach()
set(QOX_MUSL_INCLUDE ${qox_musl_root}/include/${qox_musl_triplet} CACHE PATH "musl's C headers")
set(QOX_MUSL_LIB ${qox_musl_root}/lib/${qox_musl_triplet} CACHE PATH "musl's libc.a and start files")
if(NOT EXISTS ${QOX_MUSL_INCLUDE}/stdio.h OR NOT EXISTS ${QOX_MUSL_LIB}/libc.a)
  message(FATAL_ERROR "The static Linux module needs musl for ${qox_musl_triplet} (${QOX_MUSL_INCLUDE}, "
                      "${QOX_MUSL_LIB}): scripts/deps.sh installs it; -DQOX_STATIC_MODULE=OFF builds a "
                      "module on the system's C library instead.")
endif()

# The compiler's own files, asked of the compiler with the flags of this build
# (-m32 picks the 32-bit runtime and C++ configuration).
separate_arguments(qox_musl_cxx_flags UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
function(qox_compiler_file var name)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${qox_musl_cxx_flags} -print-file-name=${name}
                  OUTPUT_VARIABLE file OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${file}" OR NOT EXISTS "${file}")
    message(FATAL_ERROR "The compiler has no ${name} for this build")
  endif()
  set(${var} ${file} PARENT_SCOPE)
endfunction()
qox_compiler_file(qox_gcc_include include)
qox_compiler_file(qox_crtbegin crtbeginT.o)
qox_compiler_file(qox_crtend crtend.o)
qox_compiler_file(qox_libstdcxx libstdc++.a)
qox_compiler_file(qox_libgcc libgcc.a)

# The C++ header folders are those of the compiler's search list that hold
# C++ headers; the C library's folders (/usr/include, the multiarch one) and
# the compiler's own C headers are left out and given again below in musl's
# order.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${qox_musl_cxx_flags} -xc++ -E -v /dev/null
                OUTPUT_QUIET ERROR_VARIABLE qox_search)
string(REGEX MATCH "#include <\\.\\.\\.> search starts here:\n(.*)End of search list" qox_search "${qox_search}")
string(STRIP "${CMAKE_MATCH_1}" qox_search)
string(REGEX REPLACE "\n *" ";" qox_search "${qox_search}")
set(qox_cxx_include_flags)
foreach(dir ${qox_search})
  if(dir MATCHES "/c\\+\\+/")
    list(APPEND qox_cxx_include_flags "SHELL:-isystem ${dir}")
  endif()
endforeach()
if(NOT qox_cxx_include_flags)
  message(FATAL_ERROR "The compiler's C++ header folders were not found (${CMAKE_CXX_COMPILER} -E -v)")
endif()

add_library(qox_musl INTERFACE)
# The C++ headers' configuration is that of a glibc system: musl-include/
# adapts it and is searched first. The folders go in as options: as include
# folders CMake would drop those it knows as the compiler's own, and reorder
# the rest. The module is linked at a fixed address (see below), so its code
# need not be position independent.
target_compile_options(qox_musl INTERFACE -nostdinc "SHELL:-isystem ${CMAKE_CURRENT_LIST_DIR}/musl-include"
                                          ${qox_cxx_include_flags} "SHELL:-isystem ${QOX_MUSL_INCLUDE}"
                                          "SHELL:-isystem ${qox_gcc_include}" -fno-pie)

function(qox_musl_link_module target)
  # Start files around the objects, in the order the compiler driver uses for
  # a static program, and nothing from the host's C library. A fixed address:
  # a static PIE would carry its relocations and position-independent code
  # (larger, most of all on i386) and is not what `file` and the test run
  # call statically linked.
  target_link_options(${target} PRIVATE -static -no-pie -nostdlib ${QOX_MUSL_LIB}/crt1.o ${QOX_MUSL_LIB}/crti.o
                      ${qox_crtbegin})
  target_link_libraries(${target} PRIVATE -Wl,--start-group ${qox_libstdcxx} ${qox_libgcc} ${QOX_MUSL_LIB}/libc.a
                        -Wl,--end-group ${qox_crtend} ${QOX_MUSL_LIB}/crtn.o)
endfunction()
