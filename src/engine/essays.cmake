target_sources(kelvara_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/essay_folders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/essay_sync.cpp
  ${CMAKE_CURRENT_LIST_DIR}/diary_sync.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_pass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/item_rows.cpp)
