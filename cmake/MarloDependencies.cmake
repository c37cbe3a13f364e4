# Finds the libraries that the module and its tests use and exposes each as an imported
# target: marlo::uv, marlo::zlib, marlo::crypto, fmt::fmt.
find_package(PkgConfig REQUIRED)
pkg_check_modules(MARLO_UV REQUIRED IMPORTED_TARGET libuv)
add_library(marlo::uv ALIAS PkgConfig::MARLO_UV)

find_package(ZLIB REQUIRED)
add_library(marlo::zlib ALIAS ZLIB::ZLIB)

find_package(fmt REQUIRED)

# BoringSSL's libcrypto as Debian ships it for Android tools: headers and library live in
# "android" folders of the system prefix, and the library is found at run time by run path.
find_path(MARLO_BORINGSSL_INCLUDE_DIR openssl/evp.h PATHS /usr/include/android NO_DEFAULT_PATH REQUIRED)
find_library(MARLO_BORINGSSL_CRYPTO crypto PATHS /usr/lib/x86_64-linux-gnu/android NO_DEFAULT_PATH REQUIRED)
add_library(marlo_boringssl_crypto SHARED IMPORTED GLOBAL)
set_target_properties(marlo_boringssl_crypto PROPERTIES
  IMPORTED_LOCATION "${MARLO_BORINGSSL_CRYPTO}"
  IMPORTED_NO_SONAME OFF
  INTERFACE_INCLUDE_DIRECTORIES "${MARLO_BORINGSSL_INCLUDE_DIR}")
get_filename_component(MARLO_BORINGSSL_LIB_DIR "${MARLO_BORINGSSL_CRYPTO}" DIRECTORY)
target_link_options(marlo_boringssl_crypto INTERFACE "-Wl,-rpath,${MARLO_BORINGSSL_LIB_DIR}")
add_library(marlo::crypto ALIAS marlo_boringssl_crypto)

find_package(Threads REQUIRED)
