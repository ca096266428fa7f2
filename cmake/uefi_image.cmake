# Firmware images: PE/COFF files that a UEFI or PI loader accepts, built with clang and lld-link
# from the module sources and the module runtime, with no firmware framework.
#
#   vyr_firmware_image(NAME TYPE <dxe|app|smm|pei> SOURCES ... [RESOURCES FILE.res ...])
#       -> ${PROJECT_BINARY_DIR}/efi/NAME.efi
#
# RESOURCES are Win32 resource files that lld-link turns into the image's .rsrc section (the
# resource data directory); a UEFI loader publishes a resource of type "HII" as the image's HII
# package list.
#
# Each source is compiled by its own custom command with a depfile, so editing a header rebuilds
# exactly the objects that include it. The runtime sources (common/) are compiled once per
# architecture into a static library (vyr_firmware_runtime, called from common/CMakeLists.txt);
# an image links its own objects and pulls from that library only what it references.
#
# Image types:
#   dxe  x64 PE32+, subsystem EFI boot-service driver (11).
#   app  x64 PE32+, subsystem EFI application (10).
#   smm  x64 PE32+, subsystem EFI boot-service driver (11). The SMM core loads an SMM driver
#        into SMRAM itself and takes nothing from the subsystem; the only loader that does is the
#        DXE core, when a driver is also of the combined SMM/DXE file type, and to it the driver
#        is a boot-service driver. The runtime-driver subsystem (12) would only make the DXE core
#        keep that copy in runtime memory, reserved for nothing after ExitBootServices.
#   pei  IA32 PE32, subsystem EFI boot-service driver (11); the PEI core does not look at the
#        subsystem. PEI images link the PEI form of the runtime instead of the x64 one.
#
# Layout decisions:
#   - Every image is an executable (no /dll) entered at _ModuleEntryPoint, with DYNAMIC_BASE and
#     a .reloc section: loaders place images wherever memory is free and apply the relocations.
#     The preferred bases are lld-link's defaults (x64 0x140000000, IA32 0x400000).
#   - x64: 4 KiB section alignment, 512-byte file alignment (lld-link's defaults), so the DXE
#     core can give each section its own page protection.
#   - IA32 PEI: 32-byte section and file alignment. A module that executes in place from flash
#     runs from its file image, so sections must sit at the same offsets in the file as in
#     memory; 32 bytes keeps the flash footprint small.
#   - Every image carries a base-relocation directory. lld-link leaves .reloc out of an image that
#     happens to hold no absolute address, and a tool that rebases images (for instance to place
#     an execute-in-place module in flash) may take a missing directory to mean the image cannot
#     move. The runtime library therefore holds gImageRelocationAnchor, a pointer to the image's
#     own base that every link keeps (/include), which always needs one relocation.
#   - IA32 images do not claim NX compatibility: with 32-byte sections a loader could not give
#     code and data different page protections.
#   - /opt:ref with per-function sections drops everything an image does not reach.
#   - /Brepro: the timestamp field is a content hash, so identical inputs give identical images.
#
# All images are appended to the GLOBAL property VYR_FIRMWARE_IMAGES (full paths); the type of
# an image is in the GLOBAL property VYR_FIRMWARE_IMAGE_TYPE_<NAME>. Target `firmware` builds
# every image; they are also part of ALL.

if(NOT VYR_FIRMWARE)
  function(vyr_firmware_runtime)
  endfunction()
  function(vyr_firmware_image NAME)
  endfunction()
  return()
endif()

find_program(VYR_FW_CLANGXX NAMES clang++-14 clang++ REQUIRED)
find_program(VYR_FW_LLD_LINK NAMES lld-link-14 lld-link REQUIRED)

set(VYR_FW_DIR ${PROJECT_BINARY_DIR}/efi)

# The firmware targets have no C++ library. These wrappers give module code the freestanding
# headers it may use, over the compiler's own <stddef.h>, <stdint.h> and <stdarg.h>, which are
# correct for each target. System headers are kept out (-nostdlibinc).
set(VYR_FW_INCLUDE_DIR ${VYR_FW_DIR}/include)
file(CONFIGURE OUTPUT ${VYR_FW_INCLUDE_DIR}/cstddef @ONLY CONTENT [[
#pragma once
#include <stddef.h>
namespace std {
using ::max_align_t;
using ::ptrdiff_t;
using ::size_t;
using nullptr_t = decltype(nullptr);
enum class byte : unsigned char {};
} // namespace std
]])
file(CONFIGURE OUTPUT ${VYR_FW_INCLUDE_DIR}/cstdint @ONLY CONTENT [[
#pragma once
#include <stdint.h>
namespace std {
using ::int8_t;
using ::int16_t;
using ::int32_t;
using ::int64_t;
using ::uint8_t;
using ::uint16_t;
using ::uint32_t;
using ::uint64_t;
using ::intptr_t;
using ::uintptr_t;
using ::intmax_t;
using ::uintmax_t;
} // namespace std
]])
file(CONFIGURE OUTPUT ${VYR_FW_INCLUDE_DIR}/cstdarg @ONLY CONTENT [[
#pragma once
#include <stdarg.h>
namespace std {
using ::va_list;
} // namespace std
]])

# Linked into every image; see gImageRelocationAnchor above.
file(CONFIGURE OUTPUT ${VYR_FW_DIR}/relocation_anchor.cpp @ONLY CONTENT [[
// The image's own base address (defined by the linker): an absolute address, so the image always
// carries a base-relocation directory.
extern "C" const char __ImageBase;
extern "C" const void* const gImageRelocationAnchor = &__ImageBase;
]])

set(VYR_FW_CXXFLAGS -std=c++20 -ffreestanding -nostdlibinc -fno-exceptions -fno-rtti
    -fno-threadsafe-statics -fshort-wchar -mno-stack-arg-probe -Os -ffunction-sections
    -fdata-sections -DVYR_FIRMWARE -Wall -Wextra -Werror
    # Nothing runs static constructors or destructors in an image: refuse to need them.
    -Wglobal-constructors -Wexit-time-destructors
    -isystem ${VYR_FW_INCLUDE_DIR} -I${PROJECT_SOURCE_DIR})
set(VYR_FW_CXXFLAGS_x64 --target=x86_64-unknown-windows -mno-red-zone)
# PEI code may run before anything has enabled SSE (CR4.OSFXSR), and i686 code generation would
# otherwise use SSE2 for wide moves.
set(VYR_FW_CXXFLAGS_ia32 --target=i686-unknown-windows -mgeneral-regs-only)

set(VYR_FW_LINKFLAGS /nologo /nodefaultlib /entry:_ModuleEntryPoint /opt:ref /Brepro
    /dynamicbase)
set(VYR_FW_LINKFLAGS_x64 /machine:x64 /include:gImageRelocationAnchor)
# /driver only tells lld-link that a section alignment below the page size is intended (without
# it, it warns that the image may not run); it changes nothing else in these images.
# IA32 C symbols carry a leading underscore, which /include does not add.
set(VYR_FW_LINKFLAGS_ia32 /machine:x86 /align:32 /filealign:32 /driver /nxcompat:no
    /include:_gImageRelocationAnchor)

set(VYR_FW_SUBSYSTEM_dxe efi_boot_service_driver)
set(VYR_FW_SUBSYSTEM_app efi_application)
set(VYR_FW_SUBSYSTEM_smm efi_boot_service_driver)
set(VYR_FW_SUBSYSTEM_pei efi_boot_service_driver)
set(VYR_FW_ARCH_dxe x64)
set(VYR_FW_ARCH_app x64)
set(VYR_FW_ARCH_smm x64)
set(VYR_FW_ARCH_pei ia32)

add_custom_target(firmware)

# Compiles SOURCES for ARCH (x64 or ia32) into OBJDIR; the object paths go to OUT_VAR.
function(_vyr_firmware_objects ARCH OBJDIR OUT_VAR)
  set(objects)
  foreach(src ${ARGN})
    get_filename_component(src ${src} ABSOLUTE)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
    if(rel MATCHES "^\\.\\./")
      get_filename_component(rel ${src} NAME)
    endif()
    set(obj ${OBJDIR}/${rel}.obj)
    get_filename_component(objdir ${obj} DIRECTORY)
    file(MAKE_DIRECTORY ${objdir})
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${VYR_FW_CLANGXX} ${VYR_FW_CXXFLAGS_${ARCH}} ${VYR_FW_CXXFLAGS} -MD -MF ${obj}.d
              -c ${src} -o ${obj}
      DEPENDS ${src}
      DEPFILE ${obj}.d
      COMMENT "Compiling ${ARCH} firmware object ${rel}"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  set(${OUT_VAR} ${objects} PARENT_SCOPE)
endfunction()

# vyr_firmware_runtime(ARCH SOURCES ...): the runtime library that images of ARCH link.
function(vyr_firmware_runtime ARCH)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  set(dir ${VYR_FW_DIR}/runtime/${ARCH})
  _vyr_firmware_objects(${ARCH} ${dir}/obj objects ${ARG_SOURCES}
                        ${VYR_FW_DIR}/relocation_anchor.cpp)
  set(lib ${dir}/vyr_runtime_${ARCH}.lib)
  add_custom_command(
    OUTPUT ${lib}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${lib}
    COMMAND ${VYR_FW_LLD_LINK} /lib /nologo /out:${lib} ${objects}
    DEPENDS ${objects}
    COMMENT "Archiving the ${ARCH} firmware runtime"
    VERBATIM)
  add_custom_target(vyr_firmware_runtime_${ARCH} DEPENDS ${lib})
  set_property(GLOBAL PROPERTY VYR_FIRMWARE_RUNTIME_${ARCH} ${lib})
endfunction()

function(vyr_firmware_image NAME)
  cmake_parse_arguments(ARG "" "TYPE" "SOURCES;RESOURCES" ${ARGN})
  set(arch ${VYR_FW_ARCH_${ARG_TYPE}})
  if(NOT arch)
    message(FATAL_ERROR "vyr_firmware_image(${NAME}): unknown TYPE '${ARG_TYPE}'")
  endif()
  if(NOT TARGET vyr_firmware_runtime_${arch})
    message(FATAL_ERROR "vyr_firmware_image(${NAME}): the ${arch} firmware runtime is not "
                        "defined yet (common/ must be added before any module)")
  endif()
  get_property(runtime GLOBAL PROPERTY VYR_FIRMWARE_RUNTIME_${arch})

  _vyr_firmware_objects(${arch} ${VYR_FW_DIR}/obj/${NAME} objects ${ARG_SOURCES})
  set(image ${VYR_FW_DIR}/${NAME}.efi)
  add_custom_command(
    OUTPUT ${image}
    COMMAND ${VYR_FW_LLD_LINK} ${VYR_FW_LINKFLAGS} ${VYR_FW_LINKFLAGS_${arch}}
            /subsystem:${VYR_FW_SUBSYSTEM_${ARG_TYPE}} /out:${image} ${objects} ${ARG_RESOURCES}
            ${runtime}
    DEPENDS ${objects} ${runtime} ${ARG_RESOURCES}
    COMMENT "Linking firmware image ${NAME}.efi"
    VERBATIM)
  add_custom_target(${NAME}_efi ALL DEPENDS ${image})
  add_dependencies(${NAME}_efi vyr_firmware_runtime_${arch})
  add_dependencies(firmware ${NAME}_efi)

  set_property(GLOBAL APPEND PROPERTY VYR_FIRMWARE_IMAGES ${image})
  set_property(GLOBAL PROPERTY VYR_FIRMWARE_IMAGE_TYPE_${NAME} ${ARG_TYPE})
endfunction()
