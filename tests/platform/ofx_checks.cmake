# Checks of the Windows and macOS OpenFX bundles (ofx/), included at the end
# of this folder's CMakeLists.txt in the cross builds: the bundle's layout
# and Info.plist, the binary's exports, the zip; on Windows the tests' own
# OpenFX host built for Windows (tests/ofx/host) renders through the bundle
# under Wine, byte for byte as the Linux host and bundle do.
if(NOT TARGET Ostrafelwinder_ofx)
  return()
endif()
set(_ofx_check ${CMAKE_CURRENT_SOURCE_DIR}/check_ofx_bundle.py)

if(WIN32)
  set(_ofx_platform windows)
  set(_ofx_zip ${OSTRA_DIST_DIR}/Ostrafelwinder-windows-x64.zip)
  set(_ofx_tools --readobj ${OSTRA_LLVM_READOBJ})
  add_test(NAME windows.ofx_binary
    COMMAND ${OSTRA_PYTHON3} ${_check}/check_pe.py
            --objdump ${OSTRA_PE_OBJDUMP} --readobj ${OSTRA_LLVM_READOBJ}
            $<TARGET_FILE:Ostrafelwinder_ofx>)
elseif(APPLE)
  set(_ofx_platform macos)
  set(_ofx_zip ${OSTRA_DIST_DIR}/Ostrafelwinder-macos-arm64.zip)
  set(_ofx_tools --objdump ${OSTRA_LLVM_OBJDUMP} --nm ${OSTRA_LLVM_NM})
else()
  return()
endif()
foreach(check bundle exports zip)
  add_test(NAME ${_ofx_platform}.ofx_${check}
    COMMAND ${OSTRA_PYTHON3} ${_ofx_check} ${check} --platform ${_ofx_platform}
            --version ${PROJECT_VERSION} --zip ${_ofx_zip} ${_ofx_tools} ${OSTRA_OFX_BUNDLE})
endforeach()

if(WIN32 AND TARGET ofxhost AND TARGET fxhost)
  set(_ofx_args --wine ${wine} --ofxhost-exe $<TARGET_FILE:ofxhost> --bundle ${OSTRA_OFX_BUNDLE}
      --linux-ofxhost ${OSTRA_NATIVE_BUILD_DIR}/tests/ofx/host/ofxhost
      --linux-bundle ${OSTRA_LINUX_DIST_DIR}/Ostrafelwinder.ofx.bundle)
  add_test(NAME windows.ofx_describe
    COMMAND ${OSTRA_PYTHON3} ${_check}/check_wine_ofx.py describe ${_ofx_args})
  set_tests_properties(windows.ofx_describe PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300)
  # The demo scene at every depth; a preview in tiles on the host's threads
  # from images whose rows go down; the Source's alpha as the mask, Smooth.
  set(_ofx_demo --source background.png --sprite sprite.png --matte matte.png
      --set "PNG Count=500" --set "PNG Size=26" --set "Random Seed=7"
      --set "Max Rotation (deg)=180")
  set(ofx_scene_demo_8 ${_ofx_demo} --depth 8)
  set(ofx_scene_demo_16 ${_ofx_demo} --depth 16)
  set(ofx_scene_demo_32 ${_ofx_demo} --depth 32)
  set(ofx_scene_preview_tiles ${_ofx_demo} --depth 16 --downsample 2 --tiles 3 --threads 4
      --negative-row-bytes --padding 8)
  set(ofx_scene_smooth_own_alpha --source background.png --sprite sprite.png --set "Sampling=1"
      --set "PNG Count=60" --set "Global Scale=1.5" --depth 32 --threads 3)
  foreach(scene demo_8 demo_16 demo_32 preview_tiles smooth_own_alpha)
    add_test(NAME windows.ofx_render.${scene}
      COMMAND ${OSTRA_PYTHON3} ${_check}/check_wine_ofx.py render ${_ofx_args}
              --scene-dir ${PROJECT_SOURCE_DIR}/examples --work ${CMAKE_CURRENT_BINARY_DIR}
              -- ${ofx_scene_${scene}})
    set_tests_properties(windows.ofx_render.${scene} PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300)
  endforeach()
endif()
