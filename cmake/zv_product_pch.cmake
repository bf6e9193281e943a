# ZV_PRODUCT_PCH: the simulator and zvsmi compile against precompiled
# standard and outside headers (nlohmann-json in the simulator, RapidJSON in
# zvsmi). Parsing nlohmann/json.hpp again in every simulator source is a large
# share of the cold build of what scripts/demo.sh runs, so the demo turns this
# on. (The common library's sources include little of either: loading a
# precompiled header costs them more than it saves.) Off by default: the test
# builds compile each source with its own includes only, which keeps a
# missing include visible.
#
# Included at the end of the top-level CMakeLists.txt, once the targets exist.
option(ZV_PRODUCT_PCH "Product targets of the demo compile against precompiled standard and outside headers" OFF)

if(ZV_PRODUCT_PCH)
  set(zv_pch_std <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstdio> <cstdlib>
      <cstring> <deque> <functional> <map> <memory> <mutex> <optional> <set> <sstream> <string> <thread>
      <unordered_map> <utility> <vector>)
  foreach(target zvsim zvsim_host)
    if(TARGET ${target})
      target_precompile_headers(${target} PRIVATE ${zv_pch_std} <nlohmann/json.hpp>)
    endif()
  endforeach()
  if(TARGET zvsmi_core)
    target_precompile_headers(zvsmi_core PRIVATE ${zv_pch_std} <rapidjson/document.h>)
  endif()
endif()
