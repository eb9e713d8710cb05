# Checks the include rules the layout depends on, by reading the sources' #include lines and
# following our own headers through every level:
#  - the problem session, the scan and the privacy filter take state in and give effects out;
#    they own no socket, so nothing they include (at any depth) comes from core/connection;
#  - platform.h and ports.h include no port's header, so a new port reaches only its callers;
#  - a port header, with everything it includes, uses only the standard library and our own
#    base and platform headers: no nlohmann/json, Boost, OpenSSL, fmt, GTK or any other
#    library's header reaches the files that include a port.
# Run as: cmake -DROOT=<source tree> -P cmake/CheckIncludes.cmake (ctest runs it).
cmake_minimum_required(VERSION 3.25)
if(NOT ROOT)
  message(FATAL_ERROR "pass -DROOT=<source tree>")
endif()

# Our public headers by include name ("mendly/<lib>/..."), from every library's include folder.
file(GLOB include_roots LIST_DIRECTORIES true "${ROOT}/desktop/*/include" "${ROOT}/tools/*/include"
  "${ROOT}/desktop/*/testing/include")
set(known_headers "")
foreach(dir IN LISTS include_roots)
  file(GLOB_RECURSE headers RELATIVE "${dir}" "${dir}/mendly/*.h")
  foreach(name IN LISTS headers)
    string(MAKE_C_IDENTIFIER "${name}" key)
    set("path_${key}" "${dir}/${name}")
  endforeach()
endforeach()

# direct_includes(<file> <out quoted> <out angled>)
function(direct_includes file out_quoted out_angled)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  set(quoted "")
  set(angled "")
  foreach(line IN LISTS lines)
    if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
      list(APPEND quoted "${CMAKE_MATCH_1}")
    elseif(line MATCHES "#[ \t]*include[ \t]*<([^>]+)>")
      list(APPEND angled "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out_quoted} "${quoted}" PARENT_SCOPE)
  set(${out_angled} "${angled}" PARENT_SCOPE)
endfunction()

# resolve(<including file> <name> <out path>): our header the name stands for, or empty.
function(resolve from name out)
  string(MAKE_C_IDENTIFIER "${name}" key)
  if(DEFINED "path_${key}")
    set(${out} "${path_${key}}" PARENT_SCOPE)
    return()
  endif()
  get_filename_component(dir "${from}" DIRECTORY)
  if(EXISTS "${dir}/${name}")
    get_filename_component(found "${dir}/${name}" ABSOLUTE)
    set(${out} "${found}" PARENT_SCOPE)
    return()
  endif()
  # A library's private headers are included by their path below its src folder.
  if(from MATCHES "^(.*/(desktop|tools)/[^/]+)/")
    if(EXISTS "${CMAKE_MATCH_1}/src/${name}")
      set(${out} "${CMAKE_MATCH_1}/src/${name}" PARENT_SCOPE)
      return()
    endif()
  endif()
  set(${out} "" PARENT_SCOPE)
endfunction()

# walk(<file> <out chains>): every include reachable from the file, each as
# "<included name> (via a -> b -> ...)", our own headers followed to their end.
function(walk start out_quoted out_angled)
  set(queue "${start}")
  set(seen "${start}")
  set(all_quoted "")
  set(all_angled "")
  while(queue)
    list(POP_FRONT queue file)
    string(MAKE_C_IDENTIFIER "${file}" fkey)
    set(via "${via_${fkey}}")
    if(NOT via)
      string(REPLACE "${ROOT}/" "" via "${file}")
    endif()
    direct_includes("${file}" quoted angled)
    foreach(name IN LISTS angled)
      list(APPEND all_angled "<${name}> (in ${via})")
    endforeach()
    foreach(name IN LISTS quoted)
      list(APPEND all_quoted "${name} (in ${via})")
      resolve("${file}" "${name}" path)
      if(path AND NOT path IN_LIST seen)
        list(APPEND seen "${path}")
        list(APPEND queue "${path}")
        string(MAKE_C_IDENTIFIER "${path}" pkey)
        set("via_${pkey}" "${via} -> ${name}")
      endif()
    endforeach()
  endwhile()
  set(${out_quoted} "${all_quoted}" PARENT_SCOPE)
  set(${out_angled} "${all_angled}" PARENT_SCOPE)
endfunction()

set(faults "")

# 1. The session, the scan and the privacy filter see no part of the connection.
set(app "${ROOT}/desktop/app")
file(GLOB_RECURSE session_files
  "${app}/src/core/session/*" "${app}/src/core/scan/*" "${app}/src/core/redact/*"
  "${app}/include/mendly/app/core/session/*" "${app}/include/mendly/app/core/scan/*"
  "${app}/include/mendly/app/core/redact/*")
foreach(file IN LISTS session_files)
  walk("${file}" quoted angled)
  foreach(entry IN LISTS quoted)
    if(entry MATCHES "^(mendly/app/)?core/connection/")
      list(APPEND faults "includes the connection: ${entry}")
    endif()
  endforeach()
endforeach()

# 2. platform.h and ports.h include no port.
set(platform_headers "${ROOT}/desktop/platform/include/mendly/platform")
foreach(name platform.h ports.h)
  direct_includes("${platform_headers}/${name}" quoted angled)
  foreach(included IN LISTS quoted)
    if(NOT included STREQUAL "mendly/platform/ports.h")
      list(APPEND faults "includes a port's header: ${included} (in desktop/platform/include/mendly/platform/${name})")
    endif()
  endforeach()
endforeach()

# 3. A port header and everything it includes: the standard library, base and platform only.
file(GLOB port_headers "${platform_headers}/*.h")
foreach(file IN LISTS port_headers)
  walk("${file}" quoted angled)
  foreach(entry IN LISTS angled)
    # The standard library's headers have no extension and no folder.
    if(NOT entry MATCHES "^<[a-z_0-9]+> ")
      list(APPEND faults "a port header reaches another library's header: ${entry}")
    endif()
  endforeach()
  foreach(entry IN LISTS quoted)
    if(NOT entry MATCHES "^mendly/(base|platform)/")
      list(APPEND faults "a port header reaches a header outside base and platform: ${entry}")
    endif()
  endforeach()
endforeach()

if(faults)
  list(REMOVE_DUPLICATES faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "include rules broken:\n  ${text}")
endif()
message(STATUS "include rules hold")
