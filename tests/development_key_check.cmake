# Configures the project without VORLIA_DEVELOPMENT_BUILD in each build type
# (none named too) and checks that each refuses the development manifest key,
# which is also the default key: a build a player could receive never trusts it.
#   cmake -DSOURCE=<tree> -P development_key_check.cmake
# The configure stops at the key check, before any package is looked for.
set(temporary "$ENV{TMPDIR}")
if(NOT temporary)
  set(temporary /tmp)
endif()
string(RANDOM LENGTH 12 suffix)
set(scratch "${temporary}/vorlia-development-key-${suffix}")
# One scratch folder for all: the compiler checks before the key check are
# kept from the first configure.
foreach(build_type "" Release RelWithDebInfo Debug MinSizeRel release)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${scratch} -G Ninja -DCMAKE_BUILD_TYPE=${build_type}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(status EQUAL 0 OR NOT out MATCHES "would trust the development manifest key")
    file(REMOVE_RECURSE ${scratch})
    message(FATAL_ERROR "the build type \"${build_type}\" did not refuse the development key:\n${out}")
  endif()
endforeach()
file(REMOVE_RECURSE ${scratch})
message("the development key is refused by every build type without VORLIA_DEVELOPMENT_BUILD")
