# The fake CUDA driver: built as libcuda.so.1 in its own folder, which the device suite puts on
# its library path so that the driver is found exactly as on a machine with one.
add_library(vesk_fake_cuda SHARED ${CMAKE_CURRENT_LIST_DIR}/fake_cuda.cpp)
set_target_properties(vesk_fake_cuda PROPERTIES
  OUTPUT_NAME cuda
  SOVERSION 1
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fake_cuda)
if(TEST test_gpu_device)
  add_dependencies(${test_gpu_device_PROGRAM} vesk_fake_cuda)
  set_tests_properties(test_gpu_device PROPERTIES
    ENVIRONMENT "VANTREL_HOST_PROFILE_NS=1,1,1;LD_LIBRARY_PATH=${CMAKE_BINARY_DIR}/fake_cuda")
endif()
# The Python module's own tests load it the same way, in a child interpreter: the probe module
# is built for those tests only, so building the module alone (the example) leaves the fake out.
if(TARGET vesk_py_probe)
  add_dependencies(vesk_py_probe vesk_fake_cuda)
else()
  add_dependencies(vesk_py vesk_fake_cuda)
endif()
