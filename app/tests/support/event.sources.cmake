target_sources(quav_test_support PRIVATE ${CMAKE_CURRENT_LIST_DIR}/event.cpp)
