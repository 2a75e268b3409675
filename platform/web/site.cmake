# The site: a static folder any file server can serve. ZENOLITH.EXE is the WebAssembly module (the
# executable proper) with the music appended and its offset patched in, as on the PC; the page
# instantiates the module from the front of it, so it is fetched once.
set(ZENOLITH_SITE_DIR ${CMAKE_BINARY_DIR}/site)
set(web_page_dir ${PROJECT_SOURCE_DIR}/platform/web/page)
set(web_page_files index.html page.js sound_worklet.js)

set_target_properties(zenolith_proper PROPERTIES OUTPUT_NAME zenolith SUFFIX .js)
# ASYNCIFY instruments every function that might be on the stack when the program waits; libxmp's
# never are (it calls nothing of ours), only its indirect calls make them look so. Its functions
# by their name patterns (asyncify_remove.json, of libxmp 4.5.0) are left as they are: a fifth
# off the module's size.
target_link_options(zenolith_proper PRIVATE
  -sASYNCIFY -sASYNCIFY_IMPORTS=[page_sleep] -sASYNCIFY_STACK_SIZE=65536
  -sASYNCIFY_REMOVE=@${PROJECT_SOURCE_DIR}/platform/web/asyncify_remove.json
  -sALLOW_MEMORY_GROWTH=1 -sINVOKE_RUN=0 -sEXIT_RUNTIME=0 -sFORCE_FILESYSTEM=1 -sENVIRONMENT=web
  -sEXPORTED_RUNTIME_METHODS=[FS,ENV,callMain] -sINCOMING_MODULE_JS_API=[instantiateWasm,preRun,print,printErr,onRuntimeInitialized,onAbort])

set(site_outputs ${ZENOLITH_SITE_DIR}/ZENOLITH.EXE ${ZENOLITH_SITE_DIR}/ZENOLITH.DAT ${ZENOLITH_SITE_DIR}/zenolith.js)
set(copy_page)
foreach(file ${web_page_files})
  list(APPEND site_outputs ${ZENOLITH_SITE_DIR}/${file})
  list(APPEND copy_page COMMAND ${CMAKE_COMMAND} -E copy ${web_page_dir}/${file} ${ZENOLITH_SITE_DIR}/${file})
endforeach()
list(TRANSFORM web_page_files PREPEND ${web_page_dir}/ OUTPUT_VARIABLE web_page_sources)
add_custom_command(OUTPUT ${site_outputs}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZENOLITH_SITE_DIR}
  COMMAND ${ZENOLITH_NATIVE_BUILD}/tools/assemble_program/assemble_program $<TARGET_FILE_DIR:zenolith_proper>/zenolith.wasm
          ${ZENOLITH_NATIVE_GEN_DIR}/ZENOLITH.MOD ${ZENOLITH_SITE_DIR}/ZENOLITH.EXE
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:zenolith_proper> ${ZENOLITH_SITE_DIR}/zenolith.js
  COMMAND ${CMAKE_COMMAND} -E copy ${ZENOLITH_NATIVE_BUILD}/dist/ZENOLITH.DAT ${ZENOLITH_SITE_DIR}/ZENOLITH.DAT
  ${copy_page}
  DEPENDS zenolith_proper ${web_page_sources} ${ZENOLITH_NATIVE_GEN_DIR}/ZENOLITH.MOD ${ZENOLITH_NATIVE_BUILD}/dist/ZENOLITH.DAT
  VERBATIM)
add_custom_target(zenolith_site ALL DEPENDS ${site_outputs})
