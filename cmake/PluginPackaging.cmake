# Turns the Ostrafelwinder module target (host/CMakeLists.txt) into the
# platform's plug-in and leaves it under ${OSTRA_DIST_DIR}:
#   Windows: windows/Ostrafelwinder.aex, a DLL carrying the PiPL resource.
#   macOS:   macos/Ostrafelwinder.plugin/, a bundle with Info.plist, PkgInfo,
#            the code in MacOS/ and the PiPL in Resources/Ostrafelwinder.rsrc.
# Included from host/CMakeLists.txt, after the target is defined.

set(_ostra_pack_dir ${PROJECT_SOURCE_DIR}/packaging)

if(WIN32)
  # The PiPL goes in as resource type "PiPL", id 16000, language 1033; the
  # script includes the body that pipl_gen writes into OSTRA_PIPL_DIR.
  enable_language(RC)
  target_sources(Ostrafelwinder PRIVATE ${OSTRA_PIPL_RC})
  set_source_files_properties(${OSTRA_PIPL_RC} PROPERTIES OBJECT_DEPENDS ${OSTRA_PIPL_WIN_BIN})
  target_include_directories(Ostrafelwinder PRIVATE ${OSTRA_PIPL_DIR})
  add_dependencies(Ostrafelwinder ostra_pipl_files)
  # The export table is spelled out so that exactly the two entry points are
  # exported, undecorated, whatever else a static runtime marks for export.
  target_sources(Ostrafelwinder PRIVATE ${_ostra_pack_dir}/windows/Ostrafelwinder.def)
  set_target_properties(Ostrafelwinder PROPERTIES
    SUFFIX ".aex"
    LIBRARY_OUTPUT_DIRECTORY ${OSTRA_DIST_DIR}/windows
    RUNTIME_OUTPUT_DIRECTORY ${OSTRA_DIST_DIR}/windows)

elseif(APPLE)
  set(OSTRA_BUNDLE_NAME Ostrafelwinder)
  set(OSTRA_BUNDLE_IDENTIFIER "org.ostrafelwinder.effect" CACHE STRING
      "CFBundleIdentifier of the macOS plug-in bundle")
  set(OSTRA_BUNDLE_VERSION ${PROJECT_VERSION})
  set(_ostra_bundle ${OSTRA_DIST_DIR}/macos/${OSTRA_BUNDLE_NAME}.plugin)
  configure_file(${_ostra_pack_dir}/macos/Info.plist.in
                 ${CMAKE_CURRENT_BINARY_DIR}/bundle/Info.plist @ONLY)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/bundle/PkgInfo.tmp "eFKTFXTC")
  configure_file(${CMAKE_CURRENT_BINARY_DIR}/bundle/PkgInfo.tmp
                 ${CMAKE_CURRENT_BINARY_DIR}/bundle/PkgInfo COPYONLY)
  add_dependencies(Ostrafelwinder ostra_pipl_files)

  if(OSTRA_ZIG_MACOS)
    # Cross build with zig: its linker makes a dylib, not an MH_BUNDLE, and
    # takes no exported-symbols list. The module is built as a dylib placed
    # where the bundle's executable goes; hidden visibility keeps every symbol
    # but the two entry points local, and zig's static libc++ would otherwise
    # export the replaceable operator new/delete, so the module carries its
    # own, hidden ones (packaging/macos/new_delete.cpp).
    target_sources(Ostrafelwinder PRIVATE ${_ostra_pack_dir}/macos/new_delete.cpp)
    set_source_files_properties(${_ostra_pack_dir}/macos/new_delete.cpp PROPERTIES
      COMPILE_OPTIONS "-fvisibility=hidden;-fvisibility-global-new-delete=force-hidden")
    set_target_properties(Ostrafelwinder PROPERTIES
      SUFFIX ""
      LIBRARY_OUTPUT_DIRECTORY ${_ostra_bundle}/Contents/MacOS)
    target_link_options(Ostrafelwinder PRIVATE
      -Wl,-install_name,@rpath/${OSTRA_BUNDLE_NAME}.plugin/Contents/MacOS/${OSTRA_BUNDLE_NAME})
    add_custom_command(TARGET Ostrafelwinder POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_ostra_bundle}/Contents/Resources
      COMMAND ${CMAKE_COMMAND} -E copy_if_different
              ${CMAKE_CURRENT_BINARY_DIR}/bundle/Info.plist
              ${CMAKE_CURRENT_BINARY_DIR}/bundle/PkgInfo ${_ostra_bundle}/Contents/
      COMMAND ${CMAKE_COMMAND} -E copy_if_different
              ${OSTRA_PIPL_RSRC} ${_ostra_bundle}/Contents/Resources/${OSTRA_BUNDLE_NAME}.rsrc
      VERBATIM)
  else()
    # Native build with Apple's tools: CMake's own bundle support.
    target_sources(Ostrafelwinder PRIVATE ${OSTRA_PIPL_RSRC})
    set_source_files_properties(${OSTRA_PIPL_RSRC} PROPERTIES
      GENERATED TRUE MACOSX_PACKAGE_LOCATION Resources)
    set_target_properties(Ostrafelwinder PROPERTIES
      BUNDLE TRUE
      BUNDLE_EXTENSION plugin
      MACOSX_BUNDLE_INFO_PLIST ${CMAKE_CURRENT_BINARY_DIR}/bundle/Info.plist
      LIBRARY_OUTPUT_DIRECTORY ${OSTRA_DIST_DIR}/macos)
    target_link_options(Ostrafelwinder PRIVATE
      -Wl,-exported_symbols_list,${_ostra_pack_dir}/macos/exports.txt)
    add_custom_command(TARGET Ostrafelwinder POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different
              ${CMAKE_CURRENT_BINARY_DIR}/bundle/PkgInfo $<TARGET_BUNDLE_CONTENT_DIR:Ostrafelwinder>/
      VERBATIM)
  endif()
endif()

# One zip per platform in ${OSTRA_DIST_DIR}: the plug-in, the OpenFX bundle
# (ofx/CMakeLists.txt) and a short readme (packaging/<platform>/README.txt)
# in a folder named after the package.
#   _ostra_zip(PACKAGE README ITEM NAME_IN_ZIP copy|copy_directory)
function(_ostra_zip package readme item name how)
  set(stage ${CMAKE_CURRENT_BINARY_DIR}/zip)
  set(zip ${OSTRA_DIST_DIR}/${package}.zip)
  set(ofx_commands)
  set(ofx_depends)
  if(TARGET Ostrafelwinder_ofx)
    set(ofx_commands COMMAND ${CMAKE_COMMAND} -E copy_directory ${OSTRA_OFX_BUNDLE}
                             ${stage}/${package}/Ostrafelwinder.ofx.bundle)
    set(ofx_depends Ostrafelwinder_ofx)
  endif()
  add_custom_command(OUTPUT ${zip}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}/${package}
    COMMAND ${CMAKE_COMMAND} -E ${how} ${item} ${stage}/${package}/${name}
    ${ofx_commands}
    COMMAND ${CMAKE_COMMAND} -E copy ${readme} ${stage}/${package}/README.txt
    COMMAND ${CMAKE_COMMAND} -E rm -f ${zip}
    COMMAND ${CMAKE_COMMAND} -E chdir ${stage}
            ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip --mtime=2000-01-01 ${package}
    DEPENDS Ostrafelwinder ${ofx_depends} ${readme}
    COMMENT "Packing ${package}.zip"
    VERBATIM)
  add_custom_target(ostra_zip ALL DEPENDS ${zip})
endfunction()

if(WIN32)
  _ostra_zip(Ostrafelwinder-windows-x64 ${_ostra_pack_dir}/windows/README.txt
             $<TARGET_FILE:Ostrafelwinder> Ostrafelwinder.aex copy)
elseif(APPLE)
  if(OSTRA_ZIG_MACOS)
    set(_ostra_bundle_dir ${_ostra_bundle})
  else()
    set(_ostra_bundle_dir $<TARGET_BUNDLE_DIR:Ostrafelwinder>)
  endif()
  _ostra_zip(Ostrafelwinder-macos-arm64 ${_ostra_pack_dir}/macos/README.txt
             ${_ostra_bundle_dir} Ostrafelwinder.plugin copy_directory)
endif()

# The command-line host ships beside the Windows plug-in. fxhost/ is added
# after host/, so its output directory is set once the whole tree is read.
if(WIN32)
  function(_ostra_place_fxhost)
    if(TARGET fxhost)
      set_target_properties(fxhost PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${OSTRA_DIST_DIR}/windows)
    endif()
  endfunction()
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _ostra_place_fxhost)
endif()
