# Third-party libraries: Debian packages, plus what scripts/install-deps unpacked into ULMAREN_DEPS_DIR.
find_package(Threads REQUIRED)
find_package(TBB REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(PNG REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(Freetype REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)

if(NOT EXISTS "${ULMAREN_DEPS_DIR}/onnxruntime/lib/libonnxruntime.so.1")
  message(FATAL_ERROR "ONNX Runtime not found in ${ULMAREN_DEPS_DIR}: run scripts/install-deps first")
endif()

# ONNX Runtime: shared library from the npm package, C headers from the Debian 13 package.
add_library(onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(onnxruntime PROPERTIES
  IMPORTED_LOCATION "${ULMAREN_DEPS_DIR}/onnxruntime/lib/libonnxruntime.so.1"
  IMPORTED_SONAME "libonnxruntime.so.1"
  INTERFACE_INCLUDE_DIRECTORIES "${ULMAREN_DEPS_DIR}/onnxruntime/include")
# The program and the tests find the library through their rpath, without environment variables.
set(CMAKE_BUILD_RPATH "${ULMAREN_DEPS_DIR}/onnxruntime/lib")

# Header-only packages.
add_library(asio INTERFACE)
# Asio picks its aligned allocator by a libstdc++ macro that is only defined once a standard header
# has been included, so translation units could disagree (malloc in one, operator delete in another).
target_compile_definitions(asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED ASIO_DISABLE_STD_ALIGNED_ALLOC)
target_link_libraries(asio INTERFACE Threads::Threads)
add_library(stb INTERFACE)
target_include_directories(stb SYSTEM INTERFACE /usr/include/stb)

# BLAKE3 reference C implementation with its x86-64 SIMD back-ends.
set(_b3 "${ULMAREN_DEPS_DIR}/blake3")
add_library(blake3 STATIC
  "${_b3}/blake3.c" "${_b3}/blake3_dispatch.c" "${_b3}/blake3_portable.c"
  "${_b3}/blake3_sse2_x86-64_unix.S" "${_b3}/blake3_sse41_x86-64_unix.S"
  "${_b3}/blake3_avx2_x86-64_unix.S" "${_b3}/blake3_avx512_x86-64_unix.S")
target_include_directories(blake3 SYSTEM PUBLIC "${_b3}")
set_target_properties(blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)

# Models shipped by install-deps; tests and benchmarks read them from here.
set(ULMAREN_MODELS_DIR "${ULMAREN_DEPS_DIR}/models")
