# Run by the front end's build: stops it, with the way out, when a lock file changed since
# scripts/setup last installed it (the build would otherwise run on the packages of another lock).
foreach(dir "${WEB_DIR}/toolchain" "${WEB_DIR}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${dir}/package-lock.json"
                          "${dir}/node_modules/.mendly-installed-lock" RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "${dir}/package-lock.json changed since its packages were installed: run scripts/setup")
  endif()
endforeach()
