# The dialogs' preview background beside the plug-in module: the built-in sample scene's first
# frame, as Kelvo.rla (colour, alpha and depth: what an RLA written by OpenImageIO keeps by name)
# and as Kelvo.exr (every G-buffer channel, object ids among them), which the previews prefer.
find_program(KELVO_OIIOTOOL oiiotool)
set(_bg_dir ${CMAKE_CURRENT_BINARY_DIR}/preview_background)
if(KELVO_OIIOTOOL)
  set(_bg_rla_cmd COMMAND ${KELVO_OIIOTOOL} ${_bg_dir}/sample.0001.exr -ch R,G,B,A,Z -o ${KELVO_PLUGIN_DIR}/Kelvo.rla)
  set(_bg_outputs ${KELVO_PLUGIN_DIR}/Kelvo.exr ${KELVO_PLUGIN_DIR}/Kelvo.rla)
else()
  message(STATUS "oiiotool not found: the preview background is made as Kelvo.exr only")
  set(_bg_rla_cmd)
  set(_bg_outputs ${KELVO_PLUGIN_DIR}/Kelvo.exr)
endif()
add_custom_command(OUTPUT ${_bg_outputs}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_bg_dir} ${KELVO_PLUGIN_DIR}
  COMMAND $<TARGET_FILE:kelvo> sample -q --frames 1 -o ${_bg_dir}
  COMMAND ${CMAKE_COMMAND} -E copy ${_bg_dir}/sample.0001.exr ${KELVO_PLUGIN_DIR}/Kelvo.exr
  ${_bg_rla_cmd}
  DEPENDS kelvo
  COMMENT "Rendering the preview background (Kelvo.rla, Kelvo.exr)"
  VERBATIM)
add_custom_target(KelvoPreviewBackground ALL DEPENDS ${_bg_outputs})
