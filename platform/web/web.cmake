# The web build (configured with emcmake): the program compiled to WebAssembly with the web host.
# The build-time tools stay native: their outputs (fonts, title table, music, picture, the program
# assembler) come from a native build of the same sources, and libxmp from its source package
# built for WebAssembly (scripts/build_web.sh makes both).
set(ZENOLITH_NATIVE_BUILD "${PROJECT_SOURCE_DIR}/build" CACHE PATH "The native build whose build-time outputs the page takes")
set(ZENOLITH_WEB_XMP "${CMAKE_BINARY_DIR}/libxmp/install" CACHE PATH "Install prefix of libxmp built for WebAssembly")
set(ZENOLITH_NATIVE_GEN_DIR ${ZENOLITH_NATIVE_BUILD}/generated)
foreach(file ${ZENOLITH_NATIVE_GEN_DIR}/rom_font_8x8.cpp ${ZENOLITH_NATIVE_GEN_DIR}/text_font_8x16.cpp
             ${ZENOLITH_NATIVE_GEN_DIR}/title_table.cpp ${ZENOLITH_NATIVE_GEN_DIR}/ZENOLITH.MOD
             ${ZENOLITH_NATIVE_BUILD}/dist/ZENOLITH.DAT ${ZENOLITH_NATIVE_BUILD}/tools/assemble_program/assemble_program
             ${ZENOLITH_WEB_XMP}/lib/libxmp.a)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "The web build needs ${file}: build natively first (scripts/build_web.sh does it all)")
  endif()
endforeach()

add_library(PkgConfig::XMP STATIC IMPORTED)
# Built with hidden symbols, so its calls are not all kept as the module's exports.
set_target_properties(PkgConfig::XMP PROPERTIES IMPORTED_LOCATION ${ZENOLITH_WEB_XMP}/lib/libxmp.a
  INTERFACE_INCLUDE_DIRECTORIES ${ZENOLITH_WEB_XMP}/include INTERFACE_COMPILE_DEFINITIONS XMP_SYM_VISIBILITY)

add_library(zenolith_fonts STATIC ${ZENOLITH_NATIVE_GEN_DIR}/rom_font_8x8.cpp ${ZENOLITH_NATIVE_GEN_DIR}/text_font_8x16.cpp)

# The program's end is an exception.
add_compile_options(-fexceptions)
add_link_options(-fexceptions)
