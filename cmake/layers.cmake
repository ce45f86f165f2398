# The layers of src/, each an object library. A layer's include root holds only a link to its own
# folder, so "engine/x.hpp" resolves only in the engine layer and in the layers that link it.
#
# orvane_layer_include_root(layer out): sets `out` to the layer's include root (made on first use).
# orvane_add_layer(layer [below]): the layer's target orvane_<layer> from the .cpp files of its
# folder, seeing the public headers and the roots of `below` and of every layer before it.
# ORVANE_LAYERS and ORVANE_LAYER_OBJECTS collect the layers in order and their objects.
set(ORVANE_LAYERS "" CACHE INTERNAL "")
set(ORVANE_LAYER_OBJECTS "" CACHE INTERNAL "")

function(orvane_layer_include_root layer out)
  set(root ${PROJECT_BINARY_DIR}/layers/${layer})
  if(NOT EXISTS ${root}/${layer})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${layer} ${root}/${layer} SYMBOLIC)
  endif()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

function(orvane_add_layer layer)
  set(below ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${layer}/*.cpp)
  add_library(orvane_${layer} OBJECT ${sources})
  orvane_layer_include_root(${layer} root)
  target_include_directories(orvane_${layer} PUBLIC $<BUILD_INTERFACE:${root}>)
  if(below)
    target_link_libraries(orvane_${layer} PUBLIC orvane_${below})
  else()
    target_link_libraries(orvane_${layer} PUBLIC orvane_layer_base)
  endif()
  target_compile_options(orvane_${layer} PRIVATE ${ORVANE_WARNINGS})
  target_compile_definitions(orvane_${layer} PRIVATE ORVANE_BUILDING)
  set_target_properties(orvane_${layer} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    DEFINE_SYMBOL ORVANE_BUILDING)
  set(ORVANE_LAYERS ${ORVANE_LAYERS} ${layer} CACHE INTERNAL "")
  set(ORVANE_LAYER_OBJECTS ${ORVANE_LAYER_OBJECTS} $<TARGET_OBJECTS:orvane_${layer}> CACHE INTERNAL "")
endfunction()
