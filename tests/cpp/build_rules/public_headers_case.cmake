# Runs orvane_check_public_headers on a made-up include folder, as configuring runs it on
# include/orvane; CASE names the fault planted in it ("clean" plants none).
include(${SOURCE_DIR}/cmake/public_headers.cmake)
set(dir ${WORK_DIR}/${CASE}/orvane)
file(REMOVE_RECURSE ${WORK_DIR}/${CASE})
file(MAKE_DIRECTORY ${dir})
file(WRITE ${dir}/a.hpp "#pragma once\n#include \"orvane/b.hpp\"\n#include <orvane/export.hpp>\n"
                        "#include <opencv2/core.hpp>\n#include <vector>\n")
file(WRITE ${dir}/b.hpp "#pragma once\n  #  include \"orvane/export.hpp\"\n")
if(CASE STREQUAL "internal")
  file(APPEND ${dir}/a.hpp "#include \"engine/template_tracker.hpp\"\n")
elseif(CASE STREQUAL "unlisted_include")
  file(APPEND ${dir}/b.hpp "#include <orvane/detail.hpp>\n")
elseif(CASE STREQUAL "unlisted_header")
  file(WRITE ${dir}/c.hpp "#pragma once\n")
elseif(CASE STREQUAL "nested")
  file(APPEND ${dir}/a.hpp "#include \"orvane/detail/b.hpp\"\n")
endif()
orvane_check_public_headers(${dir} "a.hpp;b.hpp" "export.hpp")
