# brv_add_layer(NAME): static library brv_NAME from src/NAME/*.cpp.
function(brv_add_layer NAME)
  file(GLOB _srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${NAME}/*.cpp)
  add_library(brv_${NAME} STATIC ${_srcs} ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  target_include_directories(brv_${NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(brv_${NAME} PUBLIC PkgConfig::CURL PkgConfig::PCRE2
                        pugixml::pugixml fmt::fmt Threads::Threads)
endfunction()

# brv_add_tests(NAME): one GoogleTest executable from tests/NAME/*.cpp.
function(brv_add_tests NAME)
  file(GLOB _srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${NAME}/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  add_executable(${NAME}_tests ${_srcs})
  target_include_directories(${NAME}_tests PRIVATE ${PROJECT_SOURCE_DIR}/src
                             ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${NAME}_tests PRIVATE brv_core brv_testsupport
                        GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${NAME}_tests PRIVATE
    BRV_TEST_PEERS_DIR="${PROJECT_SOURCE_DIR}/tests/peers"
    BRV_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${NAME}_tests DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300)
endfunction()
