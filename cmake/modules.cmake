# vyr_module(NAME TYPE <dxe|app|smm|pei> SOURCES ... [LIBS ...] [HII STRINGS.json])
#
# Builds one firmware module three ways from the same sources:
#   NAME_lib   static library for unit tests (one module per test binary, so globals stay apart)
#   NAME       host shared object that the simulator loads like an image, with its own globals
#   NAME.efi   the UEFI image (see uefi_image.cmake), when the firmware build is on
#
# LIBS are static libraries of module code shared between modules (such as vyr_address_map): the
# host builds link them, and the image compiles the sources named by their VYR_FIRMWARE_SOURCES
# property.
#
# HII names a string source (see tools/hii_compiler.cpp): its package list goes into the image's
# resource section, where a UEFI loader finds it, and beside the host build as NAME.hii, which the
# simulator publishes on the module's image handle the same way.
#
# Module code is freestanding: no exceptions, RTTI, static constructors or standard library.
set(VYR_MODULE_HOST_FLAGS -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-asynchronous-unwind-tables -fvisibility=hidden -fvisibility-inlines-hidden)

function(vyr_module_code TARGET)
  target_compile_options(${TARGET} PRIVATE ${VYR_MODULE_HOST_FLAGS})
  target_include_directories(${TARGET} PUBLIC ${PROJECT_SOURCE_DIR})
  set_target_properties(${TARGET} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

function(vyr_module NAME)
  cmake_parse_arguments(ARG "" "TYPE;HII" "SOURCES;LIBS" ${ARGN})
  add_library(${NAME}_objs OBJECT ${ARG_SOURCES})
  vyr_module_code(${NAME}_objs)

  # PEI modules carry the PEI form of the runtime; the others the DXE form.
  if(ARG_TYPE STREQUAL "pei")
    set(runtime vyr_pei_common)
    set(exports -Wl,--undefined=_ModuleEntryPoint -Wl,--undefined=HostSetHwHooks
                -Wl,--undefined=HostSetPeiServices)
  elseif(ARG_TYPE STREQUAL "smm")
    # SMM drivers add the SMM pool helpers, and their host builds export HostSmmDriver, by which
    # the simulator starts them in SMM.
    set(runtime vyr_smm_common)
    set(exports -Wl,--undefined=_ModuleEntryPoint -Wl,--undefined=HostSetHwHooks
                -Wl,--undefined=HostSmmDriver)
  else()
    set(runtime vyr_common)
    set(exports -Wl,--undefined=_ModuleEntryPoint -Wl,--undefined=HostSetHwHooks)
  endif()

  add_library(${NAME}_lib STATIC $<TARGET_OBJECTS:${NAME}_objs>)
  target_link_libraries(${NAME}_lib PUBLIC ${runtime})
  target_include_directories(${NAME}_lib PUBLIC ${PROJECT_SOURCE_DIR})

  add_library(${NAME} MODULE $<TARGET_OBJECTS:${NAME}_objs>)
  set_target_properties(${NAME} PROPERTIES PREFIX "" OUTPUT_NAME ${NAME}
                        LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/modules)
  target_link_libraries(${NAME} PRIVATE ${runtime})
  target_link_options(${NAME} PRIVATE ${exports} -Wl,-Bsymbolic)
  if(NOT VYR_SANITIZE)
    target_link_options(${NAME} PRIVATE -Wl,--no-undefined)
  endif()
  set_property(GLOBAL APPEND PROPERTY VYR_HOST_MODULES ${NAME})

  set(firmware_sources ${ARG_SOURCES})
  foreach(lib ${ARG_LIBS})
    target_link_libraries(${NAME}_lib PUBLIC ${lib})
    target_link_libraries(${NAME} PRIVATE ${lib})
    get_target_property(lib_sources ${lib} VYR_FIRMWARE_SOURCES)
    list(APPEND firmware_sources ${lib_sources})
  endforeach()

  set(resources)
  if(ARG_HII)
    get_filename_component(hii_source ${ARG_HII} ABSOLUTE)
    set(hii_list ${PROJECT_BINARY_DIR}/modules/${NAME}.hii)
    set(resources ${PROJECT_BINARY_DIR}/efi/res/${NAME}.res)
    file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/efi/res ${PROJECT_BINARY_DIR}/modules)
    add_custom_command(
      OUTPUT ${hii_list} ${resources}
      COMMAND hii_compiler ${hii_source} --list ${hii_list} --res ${resources}
      DEPENDS hii_compiler ${hii_source}
      COMMENT "Generating the HII package list of ${NAME}"
      VERBATIM)
    add_custom_target(${NAME}_hii DEPENDS ${hii_list} ${resources})
    add_dependencies(${NAME} ${NAME}_hii)
  endif()

  if(VYR_FIRMWARE)
    vyr_firmware_image(${NAME} TYPE ${ARG_TYPE} SOURCES ${firmware_sources} RESOURCES ${resources})
    if(ARG_HII)
      add_dependencies(${NAME}_efi ${NAME}_hii)
    endif()
  endif()
endfunction()
