# The regression-answer test reads its stored answers from tests/data.
if(TARGET regression_answers_test)
  target_compile_definitions(regression_answers_test PRIVATE
    NORVANE_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data")
endif()
if(TARGET adaptive_regression_answers_test)
  target_compile_definitions(adaptive_regression_answers_test PRIVATE
    NORVANE_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data")
endif()
