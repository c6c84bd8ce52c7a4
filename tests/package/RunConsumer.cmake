# Installs the project from its build folder into a fresh prefix, builds the program in this
# folder against that prefix alone, and runs it on a generated database.
#
#   cmake -DBUILD_DIR=... -DROOT_SOURCE_DIR=... -DCONSUMER_SOURCE_DIR=... -DWORK_DIR=...
#         -DMKDB=... -DGENERATOR=... -DCXX_COMPILER=... [-DCONFIG=...]
#         [-DDESIGNER_PLUGIN=<built plugin> -DDESIGNER_PLUGIN_DIR=<its install folder>]
#         -P RunConsumer.cmake
cmake_minimum_required(VERSION 3.21)

foreach(variable BUILD_DIR ROOT_SOURCE_DIR CONSUMER_SOURCE_DIR WORK_DIR MKDB GENERATOR CXX_COMPILER)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "RunConsumer.cmake needs -D${variable}=...")
    endif()
endforeach()
if(NOT CONFIG)
    set(CONFIG RelWithDebInfo)
endif()

# Runs a command and stops the script with its output when it fails.
function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
                    ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        list(JOIN ARGN " " command)
        message(FATAL_ERROR "${command}\nfailed (${result}):\n${output}")
    endif()
    set(output "${output}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
set(build ${WORK_DIR}/build)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# The libraries, headers and package files.
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --config ${CONFIG}
    --component VeskDBGrid_Development)

# The installed package must stand on its own: nothing in it may point back into the project.
file(GLOB_RECURSE package_files ${prefix}/*.cmake)
if(NOT package_files)
    message(FATAL_ERROR "the install wrote no CMake package files into ${prefix}")
endif()
foreach(file IN LISTS package_files)
    file(READ ${file} content)
    foreach(folder ${ROOT_SOURCE_DIR} ${BUILD_DIR})
        string(FIND "${content}" "${folder}" at)
        if(NOT at EQUAL -1)
            message(FATAL_ERROR "${file} refers to ${folder}")
        endif()
    endforeach()
endforeach()

if(DESIGNER_PLUGIN AND NOT IS_ABSOLUTE "${DESIGNER_PLUGIN_DIR}")
    # The plugin is a component of its own; unless told otherwise it goes under the prefix too.
    run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --config ${CONFIG}
        --component VeskDBGrid_Designer)
    get_filename_component(plugin_name ${DESIGNER_PLUGIN} NAME)
    if(NOT EXISTS ${prefix}/${DESIGNER_PLUGIN_DIR}/${plugin_name})
        message(FATAL_ERROR "the Designer plugin was not installed into ${prefix}/${DESIGNER_PLUGIN_DIR}")
    endif()
endif()

# A plain install of everything writes only under its prefix: the manifest lists each file written.
set(full_prefix ${WORK_DIR}/full-prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${full_prefix} --config ${CONFIG})
file(STRINGS ${BUILD_DIR}/install_manifest.txt installed)
if(NOT installed)
    message(FATAL_ERROR "a plain install into ${full_prefix} wrote nothing")
endif()
foreach(file IN LISTS installed)
    string(FIND "${file}" "${full_prefix}/" at)
    if(NOT at EQUAL 0)
        message(FATAL_ERROR "a plain install into ${full_prefix} wrote ${file}, outside it")
    endif()
endforeach()

# Only the public headers are installed: the engines stay inside the libraries.
foreach(private DataEngine.h SqliteEngine.h JetEngine.h RecordCounter.h ConnectionString.h)
    file(GLOB_RECURSE found ${prefix}/*/${private})
    if(found)
        message(FATAL_ERROR "a private header was installed: ${found}")
    endif()
endforeach()

run(${CMAKE_COMMAND} -S ${CONSUMER_SOURCE_DIR} -B ${build} -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=${CONFIG}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    -DCMAKE_RUNTIME_OUTPUT_DIRECTORY=${prefix}/bin)
# The package found must be the one just installed, not one installed elsewhere before.
file(STRINGS ${build}/CMakeCache.txt package_dir REGEX "^VeskDBGrid_DIR:")
string(FIND "${package_dir}" "${prefix}/" at)
if(NOT at GREATER -1)
    message(FATAL_ERROR "the program found another VeskDBGrid package: ${package_dir}")
endif()
run(${CMAKE_COMMAND} --build ${build} --config ${CONFIG} -j2)

set(records 20)
run(${MKDB} --rows ${records} ${WORK_DIR}/db.mdb)

set(program ${prefix}/bin/grid-consumer)
if(NOT EXISTS ${program})
    set(program ${prefix}/bin/${CONFIG}/grid-consumer)
endif()
set(ENV{QT_QPA_PLATFORM} offscreen)
run(${program} ${WORK_DIR}/db.mdb ${records})
message(STATUS "${output}")
# An Access file, read by the helper program the installed library finds in the prefix on its
# own: no variable points to it, and the build tree's copies are not where it looks.
unset(ENV{VESK_JET_READER})
run(${program} ${ROOT_SOURCE_DIR}/tests/data/jet-main/main-V2003-100.mdb 100)
message(STATUS "${output}")
